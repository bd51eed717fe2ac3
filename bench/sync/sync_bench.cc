// A 4-byte QelSyncReadReq from a client to the test device in another process through oxrouter,
// beside the least a blocking client with a receive thread can cost on the same path: a plain
// user-mode port whose receive thread hands each answer to the waiting caller. Also reads per
// second with several calling threads on one client, and notification items per second.
#include <oxqel/config.h>
#include <oxqel/sync.h>

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/event.h"
#include "routerd/router_fixture.h"
#include "sync/test_device_protocol.h"

namespace {

namespace dev = oxqel::test::device;
using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;

constexpr RovNetId_ kNodeId = {{10, 9, 8, 7, 1, 1}};

// The router and one device for the whole run.
struct Setup {
    TempFolder folder;
    std::unique_ptr<RouterProcess> router;
    ChildProcess device;
    RovAddr_ deviceAddr;
    bool ok = false;

    Setup() {
        router = std::make_unique<RouterProcess>(folder.Path());
        if (!OrxRegWriteLocalMachineId(kNodeId) || !router->Start()) return;
        const std::string out = folder.Path() + "/device.out";
        if (!device.Start(QEL_TEST_DEVICE_PATH, {}, out)) return;
        for (int i = 0; i < 5000; ++i) {
            const std::string text = ReadFile(out);
            if (text.rfind("ready ", 0) == 0 && text.back() == '\n') {
                deviceAddr = RovAddr_(kNodeId, static_cast<unsigned short>(std::stoul(text.substr(6))));
                ok = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~Setup() {
        device.Signal(SIGTERM);
        (void)device.Wait(10000);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The baseline: a user-mode port that sends a prepared read request and waits on an event that
// its receive thread sets once it has copied the answer.
class BaselinePort : public CRovR3Port {
public:
    BaselinePort() : CRovR3Port(0, 0, "baseline", 0) { (void)RovConnect(0xFFFF, 4096, 80); }
    ~BaselinePort() override { (void)RovDisconnect(); }

    bool Read(const RovAddr_& target, uint8_t* out) {
        alignas(8) uint8_t request[44];
        auto* cmd = reinterpret_cast<RovCmd*>(request);
        RovMakeHead(cmd->head, oxqel::kQelCmdRead, 12, target, 1, 0, ROVSTATE_QEL);
        oxqel::le::Store32(cmd->Data(), dev::kIgMemory);
        oxqel::le::Store32(cmd->Data() + 4, 0);
        oxqel::le::Store32(cmd->Data() + 8, 4);
        if (RovSend(cmd) == 0) return false;
        if (answered_.Wait(5000) != oxqel::WaitResult::kFirst) return false;
        std::memcpy(out, answer_, 4);
        return true;
    }

    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.length >= 12) std::memcpy(answer_, cmd->Data() + 8, 4);
        (void)answered_.Set();
    }

private:
    oxqel::Event answered_{oxqel::EventReset::kAuto};
    uint8_t answer_[4] = {};
};

struct Percentiles {
    double p50 = 0, p99 = 0;
};

Percentiles Measure(std::vector<double>& ns) {
    std::sort(ns.begin(), ns.end());
    if (ns.empty()) return {};
    return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

double Now() {
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Percentiles gBaseline, gClient;

// Round trips of the baseline and of the client, alternating in blocks so that both see the
// same machine state; p50 and p99 in nanoseconds.
void BM_RoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or device did not start");
        return;
    }
    BaselinePort baseline;
    CQelSync client;
    std::vector<double> base, sync;
    uint8_t value[4];
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            double t = Now();
            if (!baseline.Read(s.deviceAddr, value)) state.SkipWithError("baseline read failed");
            base.push_back(Now() - t);
            t = Now();
            if (client.QelSyncReadReq(s.deviceAddr, dev::kIgMemory, 0, 4, value) != 0) {
                state.SkipWithError("read failed");
            }
            sync.push_back(Now() - t);
        }
    }
    gBaseline = Measure(base);
    gClient = Measure(sync);
    state.counters["baseline_p50_us"] = gBaseline.p50 / 1000;
    state.counters["baseline_p99_us"] = gBaseline.p99 / 1000;
    state.counters["client_p50_us"] = gClient.p50 / 1000;
    state.counters["client_p99_us"] = gClient.p99 / 1000;
    state.counters["ratio_p50"] = gClient.p50 / gBaseline.p50;
    state.counters["ratio_p99"] = gClient.p99 / gBaseline.p99;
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
        if (client.QelSyncReadReq(addr, dev::kIgMemory, 0, 4, value) != 0) {
            state.SkipWithError("read failed");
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gBaseline.p50 > 0) {
        std::printf("round trip p50: client %.1f us, baseline %.1f us, ratio %.2f (target 1.30)\n",
                    gClient.p50 / 1000, gBaseline.p50 / 1000, gClient.p50 / gBaseline.p50);
        std::printf("round trip p99: client %.1f us, baseline %.1f us, ratio %.2f\n",
                    gClient.p99 / 1000, gBaseline.p99 / 1000, gClient.p99 / gBaseline.p99);
    }
    return 0;
}
