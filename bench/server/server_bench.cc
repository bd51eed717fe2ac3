// The symbol and watch server end to end: a blocking client in this process, the end-to-end
// tests' server (CQelR3, with its table) in another, through oxrouter. Beside it, measured in the
// same run and in turns, the relay of the router benchmark with a client whose receive thread
// hands each answer to the waiting caller and an echo that answers with frames of the read
// answer's size:
//   a 4-byte read by handle (p50, p99), held to within 1.2 x the relay's round trip;
//   a 4-byte read by name, shown beside the same relay;
//   as a second reference, a plain user-mode port reading by handle (the router's hop without
//   the blocking client);
//   a combined read of 100 values by handle against 100 single reads, held to 50 x faster;
//   notification items per second reaching the client's callback from 1000 cyclic watches
//   sampled 2000 times a second, held to at least 1 000 000;
//   the same with cycles of 100, 50, 20 and 10 us, up to far more offered than the server and
//   the router deliver: what arrives at the shortest is the capacity, held to at least
//   5 000 000. These watches send their stream when it is full, at the latest after 100 ms
//   (their maximum delay). A stream the router refuses for the client's full mailbox goes back
//   to the server, which holds it against the watch that asked for the send and drops the
//   client at the thousandth: a client that cannot keep up with watches that ask to send at
//   every cycle (a delay of 0) loses them all within milliseconds of overload, and then nothing
//   arrives. A full stream asks for nothing, so here the router sheds what the client cannot
//   take, and the watches stay (the report says how many streams it refused and how many
//   watches are left).
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/driver_control.h>
#include <oxqel/sync.h>
#include <oxqel/watch.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_setup.h"
#include "oxqel/internal/router_wire.h"
#include "server/server_process_protocol.h"
#include "sync/relay_read_client.h"

namespace {

namespace proc = oxqel::test::serverproc;
using oxqel::bench::TimedOp;

// The server's task period while notifications are measured: 2000 cycles a second; 10 ms
// otherwise.
constexpr uint32_t kFastCycleUs = 500;
// Cycles down to far shorter than the server's sampling and the delivery can keep: what arrives
// at the shortest is the capacity.
constexpr uint32_t kFloodCyclesUs[] = {100, 50, 20, 10};
constexpr int kFloods = 4;
// The flooding watches' maximum delay, in 100 ns units.
constexpr uint32_t kFloodMaxDelay = 1000000;
constexpr uint32_t kCycleUs = 10000;

std::string self;

std::string ValueName(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "MAIN.V%03u", i);
    return name;
}

// The router and the server, the relay and its echo, and the handles of MAIN.V000 to
// MAIN.V099, for the whole run.
struct Setup {
    oxqel::bench::DeviceSetup peers{self, QEL_SERVER_PROCESS_PATH, {"r3"}};
    RovAddr_ server = peers.DeviceAddr();
    std::vector<uint32_t> handles;
    bool ok = false;

    Setup() {
        if (!peers.ok()) return;
        CQelSync client;
        for (uint32_t i = 0; i < proc::kValues; ++i) {
            const std::string name = ValueName(i);
            uint32_t handle = 0;
            if (client.QelSyncReadWriteReq(server, oxqel::kQelIgSymHandleByName, 0, 4, &handle,
                                           static_cast<uint32_t>(name.size() + 1),
                                           name.c_str()) != 0) {
                return;
            }
            handles.push_back(handle);
        }
        ok = true;
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

oxqel::bench::Latency gRelay, gPort, gByHandle, gByName, gCombined, gSingles;
oxqel::bench::Runs gItemsPerSecond, gFlood[kFloods];
// Each benchmark's iterations are split into this many runs of consecutive iterations.
constexpr int kRuns = 5;

void BM_ReadRoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    oxqel::bench::RelayReadClient relay;
    if (!s.ok || !relay.Connect(s.peers.RelayPath(), 0)) {
        state.SkipWithError("router, server or relay did not start");
        return;
    }
    oxqel::bench::PortReader port;
    CQelSync client;
    uint8_t value[4];
    static const char kName[] = "MAIN.V000";
    TimedOp relayRead{[&] { return relay.Read(value); }, {}};
    TimedOp portRead{
        [&] { return port.Read(s.server, oxqel::kQelIgSymValueByHandle, s.handles[0], value); },
        {}};
    TimedOp byHandle{[&] {
                         return client.QelSyncReadReq(s.server, oxqel::kQelIgSymValueByHandle,
                                                      s.handles[0], 4, value) == 0;
                     },
                     {}};
    TimedOp byName{[&] {
                       return client.QelSyncReadWriteReq(s.server, oxqel::kQelIgSymValueByName, 0,
                                                         4, value, sizeof kName, kName) == 0;
                   },
                   {}};
    int64_t iteration = 0;
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&relayRead, &portRead, &byHandle, &byName}, 100)) {
            state.SkipWithError("a read failed");
            break;
        }
        if (++iteration % (state.max_iterations / kRuns) != 0) continue;
        gRelay.AddRun(relayRead.ns);
        gPort.AddRun(portRead.ns);
        gByHandle.AddRun(byHandle.ns);
        gByName.AddRun(byName.ns);
        for (TimedOp* op : {&relayRead, &portRead, &byHandle, &byName}) op->ns.clear();
    }
    oxqel::bench::ShowLatency(state, "relay_", gRelay);
    oxqel::bench::ShowLatency(state, "port_", gPort);
    oxqel::bench::ShowLatency(state, "handle_", gByHandle);
    oxqel::bench::ShowLatency(state, "name_", gByName);
}
BENCHMARK(BM_ReadRoundTrip)->Iterations(100)->Unit(benchmark::kMillisecond);

// 100 values by handle in one combined read, in turns with 100 single reads of the same values.
void BM_CombinedRead(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or server did not start");
        return;
    }
    CQelSync client;
    const uint32_t n = proc::kValues;
    std::vector<uint8_t> entries(12 * n), answer(12 * n);
    for (uint32_t i = 0; i < n; ++i) {
        oxqel::le::Store32(&entries[12 * i], oxqel::kQelIgSymValueByHandle);
        oxqel::le::Store32(&entries[12 * i + 4], s.handles[i]);
        oxqel::le::Store32(&entries[12 * i + 8], 4);
    }
    uint8_t value[4];
    TimedOp combined{[&] {
                         uint32_t count = 0;
                         return client.QelSyncReadWriteReq(s.server, oxqel::kQelIgCombinedRead, n,
                                                           static_cast<uint32_t>(answer.size()),
                                                           answer.data(),
                                                           static_cast<uint32_t>(entries.size()),
                                                           entries.data(), count) == 0 &&
                                count == answer.size() && oxqel::le::Load32(&answer[8 * n]) == 1000;
                     },
                     {}};
    TimedOp singles{[&] {
                        for (uint32_t i = 0; i < n; ++i) {
                            if (client.QelSyncReadReq(s.server, oxqel::kQelIgSymValueByHandle,
                                                      s.handles[i], 4, value) != 0) {
                                return false;
                            }
                        }
                        return true;
                    },
                    {}};
    int64_t iteration = 0;
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&combined, &singles}, 1)) {
            state.SkipWithError("a read failed");
            break;
        }
        if (++iteration % (state.max_iterations / kRuns) != 0) continue;
        gCombined.AddRun(combined.ns);
        gSingles.AddRun(singles.ns);
        combined.ns.clear();
        singles.ns.clear();
    }
    state.counters["combined_p50_us"] = gCombined.p50.Median();
    state.counters["singles_p50_us"] = gSingles.p50.Median();
}
BENCHMARK(BM_CombinedRead)->Iterations(100)->Unit(benchmark::kMillisecond);

// What happened beside a flood: the streams the router refused for the client's full mailbox,
// and the watches the server still held at its end.
struct FloodSide {
    int64_t refused = -1;
    uint32_t kept = 0;
} gFloodSide[kFloods];

// The router's count of messages refused for a full mailbox, or -1.
int64_t RouterRefusedFull() {
    CDrvControl router;
    if (router.OpenRouter(0) != 0) return -1;
    uint8_t out[oxqel::wire::kCtlStateSize];
    uint32_t done = 0;
    if (router.IoControl(static_cast<int>(oxqel::wire::kIoCtlState), nullptr, 0, out, sizeof out,
                         &done, nullptr) != 0 ||
        done < sizeof out) {
        return -1;
    }
    return oxqel::le::Load32(out + 36);
}

std::atomic<uint64_t> gItems{0};
void CountItem(RovAddr_*, QelNotificationHeader*, uint32_t) {
    gItems.fetch_add(1, std::memory_order_relaxed);
}

// 1000 cyclic watches, ten on each of the 100 values, sampled at every cycle of the server's
// task; items counted at the callback over each iteration's 100 ms. The server's cycle is set by
// another client: while the router holds all that the flooded client's mailbox takes, it drops
// the answers to that client's own calls.
void NotificationItems(benchmark::State& state, uint32_t cycleUs, uint32_t maxDelay,
                       oxqel::bench::Runs& arrived, FloodSide* side = nullptr) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or server did not start");
        return;
    }
    constexpr uint32_t kWatches = 1000;
    CQelSync client, control;
    std::vector<uint32_t> notifications;
    QelNotificationAttrib attrib{4, QELTRANS_SERVERCYCLE, maxDelay, 1, {}};
    for (uint32_t i = 0; i < kWatches; ++i) {
        uint32_t notification = 0;
        if (client.QelSyncAddDeviceNotificationReq(s.server, oxqel::kQelIgSymValueByHandle,
                                                   s.handles[i % proc::kValues], &attrib,
                                                   &CountItem, 0, &notification) != 0) {
            state.SkipWithError("registration failed");
            return;
        }
        notifications.push_back(notification);
    }
    auto setCycle = [&](uint32_t us) {
        return control.QelSyncWriteReq(s.server, proc::kIgControl, proc::kSetCycle, 4, &us) == 0;
    };
    const int64_t refusedBefore = RouterRefusedFull();
    if (!setCycle(cycleUs)) state.SkipWithError("the server's cycle could not be set");
    uint64_t counted = 0;
    double seconds = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        const uint64_t before = gItems.load();
        const double t = oxqel::bench::Now();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seconds += (oxqel::bench::Now() - t) / 1e9;
        counted += gItems.load() - before;
        if (++iteration % (state.max_iterations / kRuns) != 0) continue;
        arrived.Add(static_cast<double>(counted) / seconds);
        counted = 0;
        seconds = 0;
    }
    if (!setCycle(kCycleUs)) state.SkipWithError("the server's cycle could not be set back");
    const int64_t refusedAfter = RouterRefusedFull();
    state.counters["items_per_s"] = arrived.Median();
    // Once a read of the client's own is answered, its mailbox has room for the answers below.
    (void)client.QelSyncSetTimeout(100);
    uint8_t value[4];
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (client.QelSyncReadReq(s.server, oxqel::kQelIgSymValueByHandle, s.handles[0], 4,
                                  value) == 0)
            break;
    }
    (void)client.QelSyncSetTimeout(5000);
    uint32_t kept = 0;
    for (uint32_t n : notifications)
        kept += client.QelSyncDelDeviceNotificationReq(s.server, n) == 0;
    if (side != nullptr) {
        side->refused = refusedBefore >= 0 && refusedAfter >= 0 ? refusedAfter - refusedBefore : -1;
        side->kept = kept;
    }
}
void BM_NotificationItems(benchmark::State& state) {
    NotificationItems(state, kFastCycleUs, 0, gItemsPerSecond);
}
BENCHMARK(BM_NotificationItems)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same offering more and more, up to far more than can be delivered: what arrives.
void BM_NotificationCapacity(benchmark::State& state) {
    const auto i = static_cast<size_t>(state.range(0));
    NotificationItems(state, kFloodCyclesUs[i], kFloodMaxDelay, gFlood[i], &gFloodSide[i]);
}
BENCHMARK(BM_NotificationCapacity)
    ->DenseRange(0, kFloods - 1)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void Summarize() {
    using Rule = oxqel::bench::Report::Rule;
    oxqel::bench::Report report;
    report.Target("read by handle p50, client / relay with hand-off", gByHandle.p50, gRelay.p50,
                  "us", Rule::kAtMost, 1.2);
    report.Target("read by handle p99, client / relay with hand-off", gByHandle.p99, gRelay.p99,
                  "us", Rule::kAtMost, 1.2);
    report.Compare("read by name p50, client / relay with hand-off", gByName.p50, gRelay.p50, "us");
    report.Compare("read by name p99, client / relay with hand-off", gByName.p99, gRelay.p99, "us");
    report.Compare("plain port reading by handle p50 / relay with hand-off", gPort.p50, gRelay.p50,
                   "us");
    report.Compare("plain port reading by handle p99 / relay with hand-off", gPort.p99, gRelay.p99,
                   "us");
    report.Target("100 single reads / one combined read of the 100 values, p50", gSingles.p50,
                  gCombined.p50, "us", Rule::kAtLeast, 50);
    report.Bound(
        "notification items reaching a callback from 1000 cyclic watches sampled 2000 times a "
        "second "
        "(2 M/s offered)",
        gItemsPerSecond, "items/s", Rule::kAtLeast, 1e6);
    for (int i = 0; i < kFloods; ++i) {
        const std::string offered = std::to_string(1000 / kFloodCyclesUs[i]) + " M/s offered";
        if (i + 1 < kFloods) {
            report.Figure("notification items reaching one client, 1000 watches with a cycle of " +
                              std::to_string(kFloodCyclesUs[i]) + " us (" + offered + ")",
                          gFlood[i], "items/s");
        } else {
            report.Bound(
                "notification items reaching one client when far more is offered (1000 watches "
                "with a "
                "cycle of " +
                    std::to_string(kFloodCyclesUs[i]) + " us, " + offered + ")",
                gFlood[i], "items/s", Rule::kAtLeast, 5e6);
        }
        report.Note("  beside it: the router refused " + std::to_string(gFloodSide[i].refused) +
                    " streams for the client's full mailbox; the server held " +
                    std::to_string(gFloodSide[i].kept) + " of the 1000 watches at the end");
    }
    report.Print();
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (const int peer = oxqel::bench::RunRelayPeer(argc, argv); peer >= 0) return peer;
    benchmark::Initialize(&argc, argv);
    (void)TheSetup();  // the fixture's children die with the thread that started them
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    return 0;
}
