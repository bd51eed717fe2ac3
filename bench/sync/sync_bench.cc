// A 4-byte QelSyncReadReq from a client to the test device in another process through oxrouter,
// beside, in the same run:
//   relay  the least a blocking client with a receive thread can cost on one hop: the router
//          benchmarks' epoll relay, a client whose receive thread hands each answer to the
//          waiting caller, and an echo answering with a frame of the read answer's size
//          (the round trip is held to within 1.3 x this one);
//   port   a plain user-mode port through oxrouter whose receive thread does the same.
// Also reads per second with several calling threads on one client, and notification items
// per second.
#include <oxqel/config.h>
#include <oxqel/sync.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/event.h"
#include "device_setup.h"
#include "relay_read_client.h"
#include "sync/test_device_protocol.h"

namespace {

namespace dev = oxqel::test::device;

std::string self;

// The router and one device, the relay and its echo, for the whole run.
struct Setup {
    oxqel::bench::DeviceSetup peers{self, QEL_TEST_DEVICE_PATH, {}};
    bool ok = peers.ok();
    std::string relayPath = peers.RelayPath();
    RovAddr_ deviceAddr = peers.DeviceAddr();
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(value));
    return text;
}

using oxqel::bench::Percentiles;

Percentiles gRelay, gPort, gClient;

// Round trips of the relay, the port and the client, taking turns so that all see the same
// machine state; p50 and p99 in nanoseconds.
void BM_RoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router, device or relay did not start");
        return;
    }
    oxqel::bench::RelayReadClient relay;
    if (!relay.Connect(s.relayPath, 0)) {
        state.SkipWithError("relay connect failed");
        return;
    }
    oxqel::bench::PortReader port;
    CQelSync client;
    uint8_t value[4];
    oxqel::bench::TimedOp relayRead{[&] { return relay.Read(value); }, {}};
    oxqel::bench::TimedOp portRead{[&] { return port.Read(s.deviceAddr, dev::kIgMemory, 0, value); }, {}};
    oxqel::bench::TimedOp clientRead{
        [&] { return client.QelSyncReadReq(s.deviceAddr, dev::kIgMemory, 0, 4, value) == 0; }, {}};
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&relayRead, &portRead, &clientRead}, 100)) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    gRelay = oxqel::bench::Measure(relayRead.ns);
    gPort = oxqel::bench::Measure(portRead.ns);
    gClient = oxqel::bench::Measure(clientRead.ns);
    state.counters["relay_p50_us"] = gRelay.p50 / 1000;
    state.counters["relay_p99_us"] = gRelay.p99 / 1000;
    state.counters["port_p50_us"] = gPort.p50 / 1000;
    state.counters["port_p99_us"] = gPort.p99 / 1000;
    state.counters["client_p50_us"] = gClient.p50 / 1000;
    state.counters["client_p99_us"] = gClient.p99 / 1000;
    state.counters["ratio_p50"] = gClient.p50 / gRelay.p50;
    state.counters["ratio_p99"] = gClient.p99 / gRelay.p99;
}
BENCHMARK(BM_RoundTrip)->Iterations(100)->Unit(benchmark::kMillisecond);

// Reads per second with 1, 4 and 16 threads calling one client.
CQelSync& SharedClient() {
    static auto client = std::make_unique<CQelSync>();
    return *client;
}

void BM_ReadsPerSecond(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or device did not start");
        return;
    }
    CQelSync& client = SharedClient();
    RovAddr_ addr = s.deviceAddr;
    uint8_t value[4];
    for (auto _ : state) {
        const int32_t result = client.QelSyncReadReq(addr, dev::kIgMemory, 0, 4, value);
        if (result != 0) {
            state.SkipWithError(("read failed: 0x" + Hex(result)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadsPerSecond)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

std::atomic<uint64_t> gItems{0};
void CountItem(RovAddr_*, QelNotificationHeader*, uint32_t) {
    gItems.fetch_add(1, std::memory_order_relaxed);
}

// Notification items delivered to a callback: each command has the device send one stream of
// 10 blocks of 100 items.
void BM_NotificationItems(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or device did not start");
        return;
    }
    CQelSync client;
    QelNotificationAttrib attrib{4, QELTRANS_SERVERONCHANGE, 0, 100, {}};
    uint32_t handle = 0;
    if (client.QelSyncAddDeviceNotificationReq(s.deviceAddr, dev::kIgMemory, 0, &attrib,
                                               &CountItem, 0, &handle) != 0) {
        state.SkipWithError("registration failed");
        return;
    }
    constexpr uint32_t kBlocks = 10, kPerBlock = 100;
    std::vector<uint8_t> command(16 + 4 * kPerBlock);
    oxqel::le::Store32(command.data(), kBlocks);
    oxqel::le::Store64(command.data() + 4, 0);
    oxqel::le::Store32(command.data() + 12, kPerBlock);
    for (uint32_t i = 0; i < kPerBlock; ++i) oxqel::le::Store32(command.data() + 16 + 4 * i, handle);
    gItems = 0;
    for (auto _ : state) {
        if (client.QelSyncWriteReq(s.deviceAddr, dev::kIgControl, dev::kSendNotifications,
                                   static_cast<uint32_t>(command.size()), command.data()) != 0) {
            state.SkipWithError("command failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(gItems.load()));
    (void)client.QelSyncDelDeviceNotificationReq(s.deviceAddr, handle);
}
BENCHMARK(BM_NotificationItems)->UseRealTime();

void PrintRoundTrip(const char* what, double client, double relay, double port) {
    const double ratio = client / relay;
    std::printf("round trip %s: client %.1f us, relay %.1f us, port %.1f us; client / relay %.2f "
                "(target <= 1.30: %s), client / port %.2f\n",
                what, client / 1000, relay / 1000, port / 1000, ratio,
                ratio <= 1.3 ? "met" : "missed", client / port);
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (const int peer = oxqel::bench::RunRelayPeer(argc, argv); peer >= 0) return peer;
    benchmark::Initialize(&argc, argv);
    // Started here: the fixture's children die with the thread that started them, and the
    // threads of a multi-threaded benchmark end after each of its runs.
    (void)TheSetup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRelay.p50 > 0 && gPort.p50 > 0) {
        PrintRoundTrip("p50", gClient.p50, gRelay.p50, gPort.p50);
        PrintRoundTrip("p99", gClient.p99, gRelay.p99, gPort.p99);
    }
    return 0;
}
