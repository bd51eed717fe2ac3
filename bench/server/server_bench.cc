// The symbol and watch server end to end: a blocking client in this process, the end-to-end
// tests' server (CQelR3) in another, through oxrouter, beside the relay of the router benchmark
// with a client whose receive thread hands each answer to the waiting caller and an echo that
// answers with frames of the read answer's size, measured in the same run, in turns:
//   a 4-byte read (p50, p99), held to within 1.2 x the relay's round trip;
//   notification items per second reaching the client's callback from 1000 cyclic watches
//   sampled 2000 times a second, held to at least 1 000 000.
#include <oxqel/config.h>
#include <oxqel/sync.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_setup.h"
#include "server/server_process_protocol.h"
#include "sync/relay_read_client.h"

namespace {

namespace proc = oxqel::test::serverproc;
using oxqel::bench::Now;
using oxqel::bench::Percentiles;

// The server's task period while notifications are measured: 2000 cycles a second; 10 ms
// otherwise.
constexpr uint32_t kFastCycleUs = 500;
constexpr uint32_t kCycleUs = 10000;

std::string self;

// The router and the server, the relay and its echo, for the whole run.
struct Setup {
    oxqel::bench::DeviceSetup peers{self, QEL_SERVER_PROCESS_PATH, {"r3"}};
    bool ok = peers.ok();
    std::string relayPath = peers.RelayPath();
    RovAddr_ serverAddr = peers.DeviceAddr();
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

Percentiles gRelay, gRead;

void BM_ReadRoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router, server or relay did not start");
        return;
    }
    oxqel::bench::RelayReadClient relay;
    if (!relay.Connect(s.relayPath, 0)) {
        state.SkipWithError("relay connect failed");
        return;
    }
    CQelSync client;
    std::vector<double> relayNs, readNs;
    uint8_t value[4];
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            double t = Now();
            if (!relay.Read(value)) state.SkipWithError("relay read failed");
            relayNs.push_back(Now() - t);
            t = Now();
            if (client.QelSyncReadReq(s.serverAddr, proc::kIgMemory, proc::kValueOffset, 4, value) != 0) {
                state.SkipWithError("read failed");
            }
            readNs.push_back(Now() - t);
        }
    }
    gRelay = oxqel::bench::Measure(relayNs);
    gRead = oxqel::bench::Measure(readNs);
    state.counters["relay_p50_us"] = gRelay.p50 / 1000;
    state.counters["relay_p99_us"] = gRelay.p99 / 1000;
    state.counters["read_p50_us"] = gRead.p50 / 1000;
    state.counters["read_p99_us"] = gRead.p99 / 1000;
}
BENCHMARK(BM_ReadRoundTrip)->Iterations(100)->Unit(benchmark::kMillisecond);

std::atomic<uint64_t> gItems{0};
void CountItem(RovAddr_*, QelNotificationHeader*, uint32_t) {
    gItems.fetch_add(1, std::memory_order_relaxed);
}
double gItemsPerSecond = 0;

// 1000 cyclic watches sampled at every cycle of the server's task, 2000 cycles a second; items
// counted at the callback over each iteration's 100 ms.
void BM_NotificationItems(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or server did not start");
        return;
    }
    constexpr int kWatches = 1000;
    CQelSync client;
    std::vector<uint32_t> handles;
    QelNotificationAttrib attrib{4, QELTRANS_SERVERCYCLE, 0, 1, {}};
    for (int i = 0; i < kWatches; ++i) {
        uint32_t handle = 0;
        if (client.QelSyncAddDeviceNotificationReq(s.serverAddr, proc::kIgMemory,
                                                   static_cast<uint32_t>(4 * (i % 64)), &attrib,
                                                   &CountItem, 0, &handle) != 0) {
            state.SkipWithError("registration failed");
            return;
        }
        handles.push_back(handle);
    }
    auto setCycle = [&](uint32_t us) {
        return client.QelSyncWriteReq(s.serverAddr, proc::kIgControl, proc::kSetCycle, 4, &us) == 0;
    };
    if (!setCycle(kFastCycleUs)) state.SkipWithError("the server's cycle could not be set");
    uint64_t counted = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = gItems.load();
        const double t = Now();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seconds += (Now() - t) / 1e9;
        counted += gItems.load() - before;
    }
    (void)setCycle(kCycleUs);
    gItemsPerSecond = seconds > 0 ? static_cast<double>(counted) / seconds : 0;
    state.counters["items_per_s"] = gItemsPerSecond;
    for (uint32_t handle : handles) (void)client.QelSyncDelDeviceNotificationReq(s.serverAddr, handle);
}
BENCHMARK(BM_NotificationItems)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintRatio(const char* what, double value, double relay, double target) {
    const double ratio = value / relay;
    std::printf("%s: %.1f us, relay %.1f us; ratio %.2f (target <= %.2f: %s)\n", what,
                value / 1000, relay / 1000, ratio, target, ratio <= target ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (const int peer = oxqel::bench::RunRelayPeer(argc, argv); peer >= 0) return peer;
    benchmark::Initialize(&argc, argv);
    (void)TheSetup();  // the fixture's children die with the thread that started them
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRelay.p50 > 0) {
        PrintRatio("read p50", gRead.p50, gRelay.p50, 1.2);
        PrintRatio("read p99", gRead.p99, gRelay.p99, 1.2);
    }
    if (gItemsPerSecond > 0) {
        std::printf("notification items: %.0f per second (target >= 1000000: %s)\n",
                    gItemsPerSecond, gItemsPerSecond >= 1e6 ? "met" : "missed");
    }
    return 0;
}
