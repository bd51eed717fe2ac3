// The typed client against the benchmark server in another process through oxrouter, each figure
// beside its baseline measured in the same run, in turns or alternating blocks so that both meet
// the same moments of a shared machine:
//   ReadByName
//       Client::Read of one name with its handle kept, beside a CQelSync read by that handle;
//   ReadManyNames
//       Client::Read of 1000 names (handles kept), beside one hand-built sum-up request of the
//       same handles, and beside 1000 single reads by handle;
//   Handles
//       handles for 10 000 names taken by a fresh client (Client::Prepare), beside one
//       hand-built combined read-write (0xF082) of the requests the client sends: each name's
//       handle with the type it stands for (0xF003 with room for the extended answer), which the
//       client needs to decode, sent on a new port as the client's is (the first large answer a
//       port takes costs it more than later ones: its receive buffer grows); and, for the
//       record, beside the same request on a port that sent it before, and beside one that asks
//       bare 4-byte handles. Each of them starts with the free memory of the heap given back, so
//       that none runs in pages another one just freed;
//   OxqelRead
//       the oxqel program reading 100 names, beside oxqel reading one (wall time of each run);
//   WatchValues
//       decoded values per second reaching a Watch callback from 1000 cyclic watches that the
//       server samples as fast as its task can run (up to 50 000 times a second: more than can
//       be delivered), beside the undecoded items per second a bare CQelSync callback takes from
//       the same registrations.
// The closing lines give every target and whether it is met.
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/client.h>
#include <oxqel/sync.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "client_bench_server.h"
#include "device_setup.h"
#include "platform/free_memory.h"

namespace {

namespace cb = oxqel::bench::client;
using oxqel::kQelIgCombinedReadWrite;
using oxqel::kQelIgSumUpReadWithLengths;
using oxqel::kQelIgSymHandleByName;
using oxqel::kQelIgSymValueByHandle;
using oxqel::bench::Latency;
using oxqel::bench::Now;
using oxqel::bench::Report;
using oxqel::bench::TimedOp;

std::string self;
Report report;
// Each figure's samples, taken in turns with its baseline's, make this many runs.
constexpr size_t kRuns = 5;

struct Setup {
    oxqel::bench::DeviceSetup peers{self, CLIENT_BENCH_SERVER_PATH, {}};
    bool ok = peers.ok();
    RovAddr_ server = peers.DeviceAddr();
    std::string target = std::to_string(server.port);
    Setup() {
        if (ok) peers.StopRelay();  // this program compares with its own baselines
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

std::vector<std::string> Names(uint32_t count) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(cb::ValueName(i));
    return names;
}

std::unique_ptr<oxqel::Client> OpenClient(const Setup& s) {
    auto client = oxqel::Client::Open({s.target, 5000, "clientbench"});
    return client.ok() ? std::move(*client) : nullptr;
}

// The handles of names in one hand-built combined read-write of 0xF003 requests: 4-byte
// answers, or with room for the extended answer (handle, size, type tag and type name, as the
// client asks them); false when it failed.
constexpr uint32_t kExtendedRoom = 14 + 80 + 1;
bool HandRolledHandles(CQelSync& sync, RovAddr_ server, const std::vector<std::string>& names,
                       std::vector<uint32_t>* handles, uint32_t room = 4) {
    const size_t n = names.size();
    size_t writeBytes = 16 * n;
    for (const std::string& name : names) writeBytes += name.size();
    std::vector<uint8_t> request(writeBytes), answer(8 * n + room * n);
    size_t at = 16 * n;
    for (size_t i = 0; i < n; ++i) {
        oxqel::le::Store32(&request[16 * i], kQelIgSymHandleByName);
        oxqel::le::Store32(&request[16 * i + 4], 0);
        oxqel::le::Store32(&request[16 * i + 8], room);
        oxqel::le::Store32(&request[16 * i + 12], static_cast<uint32_t>(names[i].size()));
        std::memcpy(&request[at], names[i].data(), names[i].size());
        at += names[i].size();
    }
    uint32_t got = 0;
    if (sync.QelSyncReadWriteReq(server, kQelIgCombinedReadWrite, static_cast<uint32_t>(n),
                                 static_cast<uint32_t>(answer.size()), answer.data(),
                                 static_cast<uint32_t>(request.size()), request.data(), got) != 0) {
        return false;
    }
    handles->resize(n);
    size_t pos = 8 * n;
    for (size_t i = 0; i < n; ++i) {
        if (oxqel::le::Load32(&answer[8 * i]) != 0 || pos + 4 > got) return false;
        (*handles)[i] = oxqel::le::Load32(&answer[pos]);
        pos += oxqel::le::Load32(&answer[8 * i + 4]);
    }
    return true;
}

// One hand-built sum-up read (0xF083) of 4-byte values by handle.
bool HandRolledSumUp(CQelSync& sync, RovAddr_ server, const std::vector<uint32_t>& handles,
                     std::vector<uint8_t>* answer) {
    const size_t n = handles.size();
    std::vector<uint8_t> request(12 * n);
    for (size_t i = 0; i < n; ++i) {
        oxqel::le::Store32(&request[12 * i], kQelIgSymValueByHandle);
        oxqel::le::Store32(&request[12 * i + 4], handles[i]);
        oxqel::le::Store32(&request[12 * i + 8], 4);
    }
    answer->resize(12 * n);
    uint32_t got = 0;
    return sync.QelSyncReadWriteReq(server, kQelIgSumUpReadWithLengths, static_cast<uint32_t>(n),
                                    static_cast<uint32_t>(answer->size()), answer->data(),
                                    static_cast<uint32_t>(request.size()), request.data(),
                                    got) == 0 &&
           got == answer->size();
}

Latency gByName, gByHandle;

void BM_ReadByName(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or server did not start");
    auto client = OpenClient(s);
    CQelSync sync(0, 1, "syncbench");
    std::vector<uint32_t> handle;
    if (!client || !HandRolledHandles(sync, s.server, {cb::ValueName(0)}, &handle)) {
        return state.SkipWithError("no client or no handle");
    }
    const std::string name = cb::ValueName(0);
    if (!client->Read(name).ok()) return state.SkipWithError("read by name failed");
    uint8_t value[4];
    RovAddr_ server = s.server;
    TimedOp byName{[&] { return client->Read(name).ok(); }, {}};
    TimedOp byHandle{[&] {
                         return sync.QelSyncReadReq(server, kQelIgSymValueByHandle, handle[0], 4,
                                                    value) == 0;
                     },
                     {}};
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&byName, &byHandle}, 200))
            return state.SkipWithError("a read failed");
    }
    gByName.AddRuns(byName.ns, kRuns);
    gByHandle.AddRuns(byHandle.ns, kRuns);
    oxqel::bench::ShowLatency(state, "by_name_", gByName);
    oxqel::bench::ShowLatency(state, "by_handle_", gByHandle);
}
BENCHMARK(BM_ReadByName)->Name("ReadByName")->Iterations(50)->Unit(benchmark::kMillisecond);

Latency gMany, gSumUp, gSingles;
constexpr uint32_t kManyNames = 1000;

void BM_ReadManyNames(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or server did not start");
    auto client = OpenClient(s);
    CQelSync sync(0, 1, "syncbench");
    const std::vector<std::string> names = Names(kManyNames);
    std::vector<uint32_t> handles;
    if (!client || !HandRolledHandles(sync, s.server, names, &handles))
        return state.SkipWithError("no handles");
    auto ok = [](const std::vector<oxqel::ReadResult>& r) {
        return std::all_of(r.begin(), r.end(), [](const oxqel::ReadResult& x) { return x.ok(); });
    };
    if (!ok(client->Read(names))) return state.SkipWithError("read of many names failed");
    RovAddr_ server = s.server;
    std::vector<uint8_t> answer;
    uint8_t value[4];
    TimedOp many{[&] { return ok(client->Read(names)); }, {}};
    TimedOp sumUp{[&] { return HandRolledSumUp(sync, server, handles, &answer); }, {}};
    TimedOp singles{
        [&] {
            for (uint32_t h : handles) {
                if (sync.QelSyncReadReq(server, kQelIgSymValueByHandle, h, 4, value) != 0)
                    return false;
            }
            return true;
        },
        {}};
    // The two of one request each take turns by themselves, so that the thousand round trips of
    // the singles leave neither of them colder than the other.
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&many, &sumUp}, 20) ||
            !oxqel::bench::TakeTurns({&singles}, 1)) {
            return state.SkipWithError("a read failed");
        }
    }
    gMany.AddRuns(many.ns, kRuns);
    gSumUp.AddRuns(sumUp.ns, kRuns);
    gSingles.AddRuns(singles.ns, kRuns);
    oxqel::bench::ShowLatency(state, "client_", gMany);
    oxqel::bench::ShowLatency(state, "sum_up_", gSumUp);
    oxqel::bench::ShowLatency(state, "singles_", gSingles);
}
BENCHMARK(BM_ReadManyNames)
    ->Name("ReadManyNames/1000")
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

Latency gPrepare, gHandRolled, gHandRolledUsedPort, gBareHandles;

void BM_Handles(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or server did not start");
    CQelSync sync(0, 1, "syncbench");
    const std::vector<std::string> names = Names(cb::kValues);
    std::vector<double> prepareNs, handRolledNs, usedPortNs, bareNs;
    for (auto _ : state) {
        auto client = OpenClient(s);
        if (!client) return state.SkipWithError("no client");
        oxqel::platform::ReturnFreeMemory();
        double t = Now();
        const auto results = client->Prepare(names);
        prepareNs.push_back(Now() - t);
        for (const auto& r : results) {
            if (!r.ok()) return state.SkipWithError(r.message().c_str());
        }
        client.reset();  // gives the handles back
        std::vector<uint32_t> handles;
        {
            CQelSync fresh(0, 1, "handbench");
            oxqel::platform::ReturnFreeMemory();
            t = Now();
            if (!HandRolledHandles(fresh, s.server, names, &handles, kExtendedRoom)) {
                return state.SkipWithError("hand-built request failed");
            }
            handRolledNs.push_back(Now() - t);
        }
        oxqel::platform::ReturnFreeMemory();
        t = Now();
        if (!HandRolledHandles(sync, s.server, names, &handles, kExtendedRoom)) {
            return state.SkipWithError("hand-built request failed");
        }
        usedPortNs.push_back(Now() - t);
        oxqel::platform::ReturnFreeMemory();
        t = Now();
        if (!HandRolledHandles(sync, s.server, names, &handles))
            return state.SkipWithError("hand-built request failed");
        bareNs.push_back(Now() - t);
    }
    gPrepare.AddRuns(prepareNs, kRuns);
    gHandRolled.AddRuns(handRolledNs, kRuns);
    gHandRolledUsedPort.AddRuns(usedPortNs, kRuns);
    gBareHandles.AddRuns(bareNs, kRuns);
    oxqel::bench::ShowLatency(state, "client_", gPrepare);
    oxqel::bench::ShowLatency(state, "hand_built_", gHandRolled);
    oxqel::bench::ShowLatency(state, "hand_built_used_port_", gHandRolledUsedPort);
}
BENCHMARK(BM_Handles)->Name("Handles/10000")->Iterations(25)->Unit(benchmark::kMillisecond);

Latency gOxqelMany, gOxqelOne;

void BM_OxqelRead(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or server did not start");
    oxqel::test::TempFolder folder;
    std::vector<std::string> many = {"--port", s.target, "read"}, one = many;
    for (const std::string& name : Names(100)) many.push_back(name);
    one.push_back(cb::ValueName(0));
    auto run = [&](const std::vector<std::string>& args) {
        return oxqel::test::RunToEnd(folder.Path(), OXQEL_PATH, args) == 0;
    };
    TimedOp readMany{[&] { return run(many); }, {}};
    TimedOp readOne{[&] { return run(one); }, {}};
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&readMany, &readOne}, 5))
            return state.SkipWithError("oxqel read failed");
    }
    gOxqelMany.AddRuns(readMany.ns, kRuns);
    gOxqelOne.AddRuns(readOne.ns, kRuns);
    oxqel::bench::ShowLatency(state, "read_100_", gOxqelMany);
    oxqel::bench::ShowLatency(state, "read_1_", gOxqelOne);
}
BENCHMARK(BM_OxqelRead)->Name("OxqelRead/100-names")->Iterations(4)->Unit(benchmark::kMillisecond);

std::atomic<uint64_t> gBareItems{0};
void CountItem(RovAddr_*, QelNotificationHeader*, uint32_t) {
    gBareItems.fetch_add(1, std::memory_order_relaxed);
}

oxqel::bench::Runs gWatchValues, gBareItemsPerSecond;
constexpr uint32_t kWatched = 1000;
constexpr uint32_t kFastCycleUs = 20;  // as fast as the server's task can go

// Sets the server's task cycle.
bool SetCycle(CQelSync& sync, RovAddr_ server, uint32_t us) {
    uint8_t data[4];
    oxqel::le::Store32(data, us);
    return sync.QelSyncWriteReq(server, cb::kIgControl, 0, 4, data) == 0;
}

void BM_WatchValues(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or server did not start");
    CQelSync control(0, 1, "benchcontrol");
    RovAddr_ server = s.server;
    const std::vector<std::string> names = Names(kWatched);
    std::vector<uint32_t> handles;
    if (!HandRolledHandles(control, server, names, &handles) ||
        !SetCycle(control, server, kFastCycleUs)) {
        return state.SkipWithError("no handles or no cycle");
    }
    constexpr auto kWindow = std::chrono::milliseconds(1000);
    std::vector<double> client, bare;
    for (auto _ : state) {
        {
            auto c = OpenClient(s);
            if (!c) return state.SkipWithError("no client");
            std::atomic<uint64_t> values{0};
            auto watch =
                c->Watch(names, oxqel::WatchOptions::Cycle(1), [&](const oxqel::WatchEvent& e) {
                    if (e.kind == oxqel::WatchEvent::Kind::kValue &&
                        e.value.kind() == oxqel::Value::Kind::kUInt) {
                        values.fetch_add(1, std::memory_order_relaxed);
                    }
                });
            if (!watch.ok()) return state.SkipWithError(watch.status().message().c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all flowing
            const uint64_t v0 = values;
            const double t0 = Now();
            std::this_thread::sleep_for(kWindow);
            client.push_back(static_cast<double>(values - v0) / ((Now() - t0) / 1e9));
        }
        {
            CQelSync sync(0, 1, "barebench");
            std::vector<uint32_t> ids;
            for (uint32_t h : handles) {
                QelNotificationAttrib a{4, QELTRANS_SERVERCYCLE, 0, 10000, {}};
                uint32_t id = 0;
                if (sync.QelSyncAddDeviceNotificationReq(server, kQelIgSymValueByHandle, h, &a,
                                                         &CountItem, 0, &id) != 0) {
                    return state.SkipWithError("bare registration failed");
                }
                ids.push_back(id);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const uint64_t i0 = gBareItems;
            const double t0 = Now();
            std::this_thread::sleep_for(kWindow);
            bare.push_back(static_cast<double>(gBareItems - i0) / ((Now() - t0) / 1e9));
            for (uint32_t id : ids) (void)sync.QelSyncDelDeviceNotificationReq(server, id);
        }
    }
    (void)SetCycle(control, server, 10000);
    gWatchValues = oxqel::bench::RunsOf(client);
    gBareItemsPerSecond = oxqel::bench::RunsOf(bare);
    state.counters["client_values_per_s"] = gWatchValues.Median();
    state.counters["bare_items_per_s"] = gBareItemsPerSecond.Median();
}
BENCHMARK(BM_WatchValues)
    ->Name("WatchValues/1000-watches")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Summarize() {
    using Rule = Report::Rule;
    report.Target("read by name with its handle kept p50, Client::Read / CQelSync read by handle",
                  gByName.p50, gByHandle.p50, "us", Rule::kAtMost, 1.1);
    report.Target("read of 1000 names p50, Client::Read / one hand-built sum-up", gMany.p50,
                  gSumUp.p50, "us", Rule::kAtMost, 1.5);
    report.Target("read of 1000 names p50, 1000 single reads / Client::Read", gSingles.p50,
                  gMany.p50, "us", Rule::kAtLeast, 100);
    report.Bound("handles for 10000 names p50, Client::Prepare", gPrepare.p50, "us", Rule::kAtMost,
                 50000);
    report.Target(
        "handles for 10000 names p50, Client::Prepare / one hand-built 0xF082 of the same "
        "requests, each on a new port",
        gPrepare.p50, gHandRolled.p50, "us", Rule::kAtMost, 1.5);
    report.Compare(
        "handles for 10000 names p50, Client::Prepare / the same hand-built 0xF082 on a port that "
        "sent it before",
        gPrepare.p50, gHandRolledUsedPort.p50, "us");
    report.Compare(
        "handles for 10000 names p50, Client::Prepare / one hand-built 0xF082 of bare 4-byte "
        "handles",
        gPrepare.p50, gBareHandles.p50, "us");
    report.Target("oxqel read wall time p50, 100 names / 1 name", gOxqelMany.p50, gOxqelOne.p50,
                  "us", Rule::kAtMost, 2);
    report.Bound("decoded values per second into a Watch callback, 1000 watches", gWatchValues,
                 "values/s", Rule::kAtLeast, 1e6);
    report.Compare("values per second, Watch callback / bare CQelSync callback (undecoded items)",
                   gWatchValues, gBareItemsPerSecond, "values/s");
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (const int peer = oxqel::bench::RunRelayPeer(argc, argv); peer >= 0) return peer;
    benchmark::Initialize(&argc, argv);
    // Started here: the setup's children die with the thread that started them.
    (void)TheSetup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    report.Print();
    return 0;
}
