// A symbol server with a table of 1 000 000 symbols built by the table builder, and 100 000
// on-change watches, each figure beside a baseline measured in the same run:
//   Download   the table written by a blocking client to a CQelR3 server of this process through
//              oxrouter (index group 0xF00D), beside a plain copy of its bytes (target 1 s);
//              the server's memory for the table beside the table's bytes (target 2 x);
//   Upload     the same client reading the table back (its sizes, its symbols, its datatypes),
//              beside a plain copy of those bytes (target 2 s);
//   NameToHandle
//              the handle of a symbol name in the server (QelSearchSymbol), each lookup timed
//              alone, p50 beside std::unordered_map<std::string, uint32_t>::find of the same
//              names (target 2 us);
//   OnChange/from-100-clients, OnChange/from-one-client
//              QelUpdateWatches of a task with 100 000 on-change watches of 4 bytes, 100 of them
//              changing each cycle, p50 per cycle beside a plain loop that compares each value
//              with its copy and builds the same items (target 2 ms).
// Three runs each, in turns with the baseline.
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>
#include <oxqel/sync.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_report.h"
#include "mixed_table.h"
#include "routerd/router_fixture.h"
#include "task_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using oxqel::bench::Report;
using oxqel::bench::Runs;

constexpr uint32_t kSymbols = 1000000;
constexpr uint32_t kGroup = oxqel::bench::kTaskGroup;
constexpr RovNetId_ kNodeId = {{10, 9, 8, 7, 1, 3}};
constexpr int kRuns = 3;
constexpr size_t kLookupsPerRun = 200000;
constexpr uint32_t kWatches = 100000;
constexpr uint32_t kChangesPerCycle = 100;
constexpr int kCyclesPerRun = 50;
constexpr uint32_t kTimeBase = 10000;
constexpr uint32_t kStreamBytes = 4096 + 25;
constexpr auto kTaskOnChange = static_cast<nQelTransMode>(6);

Report report;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

double Median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const oxqel::bench::MixedTable& TheTable() {
    static const oxqel::bench::MixedTable table =
        oxqel::bench::BuildMixedTable(kSymbols, kGroup, 0);
    return table;
}

// The server, a port of this process, counting the memory its tables take.
class TableServer final : public oxqel::bench::CountingSymbols<CQelR3> {
public:
    TableServer() : CountingSymbols(0, 0, "large-tables") {
        AllowClientDownloads(1);  // the table comes from the client, on this node
        (void)RovConnect(0xFFFF, 4096, 80);
    }
    ~TableServer() override {
        (void)RovDisconnect();
        QelClearSymbols();
    }
};

// The router, the server and its client, for the whole run.
struct Setup {
    oxqel::test::TempFolder folder;
    oxqel::test::RouterProcess router{folder.Path()};
    bool ok = OrxRegWriteLocalMachineId(kNodeId) == 1 && router.Start();
    TableServer server;
    CQelSync client;
    RovAddr_ addr = server.RovGetAddr();
    Setup() {
        ok = ok && server.RovPortConnected() == 1 && client.RovPortConnected() == 1;
        if (ok) (void)client.QelSyncSetTimeout(30000);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

Runs gDownload, gDownloadCopy, gMemory, gUpload, gUploadCopy, gLookup, gMap;

void BM_Download(benchmark::State& state) {
    Setup& s = TheSetup();
    const oxqel::bench::MixedTable& t = TheTable();
    if (!s.ok) return state.SkipWithError("router, server or client did not start");
    std::vector<uint8_t> copy(t.block.size());
    const auto size = static_cast<uint32_t>(t.block.size());
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), t.block.data(), t.block.size());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const int32_t r =
            s.client.QelSyncWriteReq(s.addr, oxqel::kQelIgSymDownload, 0, size, t.block.data());
        const auto t2 = Clock::now();
        if (r != 0) return state.SkipWithError(("download refused: " + std::to_string(r)).c_str());
        gDownloadCopy.Add(Ms(t1 - t0));
        gDownload.Add(Ms(t2 - t1));
        gMemory.Add(static_cast<double>(s.server.live) / static_cast<double>(t.block.size()));
    }
    state.counters["table_MiB"] = static_cast<double>(t.block.size()) / (1 << 20);
    state.counters["server_MiB"] = static_cast<double>(s.server.live) / (1 << 20);
}
BENCHMARK(BM_Download)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// The whole table as a client takes it: its sizes, then its symbols and its datatypes.
void BM_Upload(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok || s.server.live == 0) return state.SkipWithError("no table held");
    std::vector<uint8_t> symbols, types, copy;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        uint8_t info[8] = {};
        uint32_t n = 0;
        int32_t r =
            s.client.QelSyncReadReq(s.addr, oxqel::kQelIgSymUploadInfo, 0, sizeof info, info, n);
        const uint32_t symbolBytes = oxqel::le::Load32(info + 4);
        symbols.resize(symbolBytes);
        if (r == 0)
            r = s.client.QelSyncReadReq(s.addr, oxqel::kQelIgSymUpload, 0, symbolBytes,
                                        symbols.data(), n);
        uint8_t info2[64] = {};
        if (r == 0)
            r = s.client.QelSyncReadReq(s.addr, oxqel::kQelIgSymUploadInfo2, 0, sizeof info2, info2,
                                        n);
        types.resize(oxqel::le::Load32(info2 + 12));
        if (r == 0 && !types.empty()) {
            r = s.client.QelSyncReadReq(s.addr, oxqel::kQelIgDatatypeUpload, 0,
                                        static_cast<uint32_t>(types.size()), types.data(), n);
        }
        const auto t1 = Clock::now();
        if (r != 0) return state.SkipWithError(("upload failed: " + std::to_string(r)).c_str());
        copy.resize(symbols.size() + types.size());
        std::memcpy(copy.data(), symbols.data(), symbols.size());
        std::memcpy(copy.data() + symbols.size(), types.data(), types.size());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        gUpload.Add(Ms(t1 - t0));
        gUploadCopy.Add(Ms(t2 - t1));
    }
    state.counters["uploaded_MiB"] = static_cast<double>(symbols.size() + types.size()) / (1 << 20);
}
BENCHMARK(BM_Upload)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

void BM_NameToHandle(benchmark::State& state) {
    Setup& s = TheSetup();
    const oxqel::bench::MixedTable& t = TheTable();
    if (!s.ok || s.server.live == 0) return state.SkipWithError("no table held");
    std::unordered_map<std::string, uint32_t> map;
    map.reserve(t.names.size());
    for (size_t i = 0; i < t.names.size(); ++i) map.emplace(t.names[i], static_cast<uint32_t>(i));
    std::vector<double> ours(kLookupsPerRun), theirs(kLookupsPerRun);
    uint64_t sink = 0;
    size_t next = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kLookupsPerRun; ++i, ++next) {
            const std::string& name = t.names[next % t.names.size()];
            const auto t0 = Clock::now();
            sink += map.find(name)->second;
            const auto t1 = Clock::now();
            uint32_t error = 0;
            const uint32_t handle =
                s.server.QelSearchSymbol(name.data(), static_cast<unsigned>(name.size()), error);
            const auto t2 = Clock::now();
            if (error != 0) return state.SkipWithError("a name was not found");
            sink += handle;
            theirs[i] = Ns(t1 - t0);
            ours[i] = Ns(t2 - t1);
        }
        gLookup.Add(Median(ours));
        gMap.Add(Median(theirs));
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_NameToHandle)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

using oxqel::bench::Sink;
using oxqel::bench::TaskServer;

// The careful plain loop: per client its watches (handle, offset, copy) and one stream buffer
// of the server's size, items of the changed values, a send when it is full and at the end.
class PlainOnChange {
public:
    PlainOnChange(const std::vector<uint8_t>& values, Sink& sink, uint32_t clients)
        : values_(values), sink_(sink), clients_(clients) {
        for (Client& c : clients_) c.stream.resize(kStreamBytes);
        for (uint32_t i = 0; i < kWatches; ++i) {
            Watch w{i + 1, 4 * i, {}};
            std::memcpy(w.previous, values.data() + w.offset, 4);
            clients_[i % clients].watches.push_back(w);
        }
    }
    void Update(int64_t time) {
        for (Client& c : clients_) {
            uint8_t* stream = c.stream.data();
            uint32_t fill = 24;  // stream head, block head
            uint32_t items = 0;
            for (Watch& w : c.watches) {
                const uint8_t* value = values_.data() + w.offset;
                if (std::memcmp(value, w.previous, 4) == 0) continue;
                std::memcpy(w.previous, value, 4);
                if (fill + 12 > kStreamBytes) {
                    Send(stream, time, fill, items);
                    fill = 24;
                    items = 0;
                }
                oxqel::le::Store32(stream + fill, w.handle);
                oxqel::le::Store32(stream + fill + 4, 4);
                std::memcpy(stream + fill + 8, value, 4);
                fill += 12;
                ++items;
            }
            if (items != 0) Send(stream, time, fill, items);
        }
    }

private:
    struct Watch {
        uint32_t handle;
        uint32_t offset;
        uint8_t previous[4];
    };
    struct Client {
        std::vector<uint8_t> stream;
        std::vector<Watch> watches;
    };
    void Send(uint8_t* stream, int64_t time, uint32_t fill, uint32_t items) {
        oxqel::le::Store32(stream, fill - 4);
        oxqel::le::Store32(stream + 4, 1);
        std::memcpy(stream + 8, &time, 8);
        oxqel::le::Store32(stream + 16, items);
        sink_.Send(fill, stream);
    }

    const std::vector<uint8_t>& values_;
    Sink& sink_;
    std::vector<Client> clients_;
};

Runs gOnChange[2], gPlain[2];

// 100 000 task on-change watches from clients clients, sampled cycle by cycle in turns with the
// plain loop; a different hundred values change each cycle.
void OnChange(benchmark::State& state, uint32_t clients, int which) {
    std::vector<uint8_t> values(4 * kWatches);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 7);
    Sink sink;
    TaskServer server(values, sink, false);
    if (server.InitWatchServer(kTimeBase, 1) != 0)
        return state.SkipWithError("InitWatchServer failed");
    for (uint32_t i = 0; i < kWatches; ++i) {
        RovAddr_ addr(RovNetId_{{10, 0, static_cast<uint8_t>((i % clients) / 256),
                                 static_cast<uint8_t>(i % clients), 1, 1}},
                      33000);
        QelNotificationAttrib attrib{4, kTaskOnChange, 0, 0, {}};  // driven by task 0
        uint32_t handle = 0;
        if (server.QelAddWatch(addr, 0, kGroup, 4 * i, attrib, handle, 0, 0) != 0) {
            return state.SkipWithError("QelAddWatch failed");
        }
    }
    server.now += kTimeBase;
    (void)server.QelUpdateWatches(server.now, 0);  // the first values go out
    PlainOnChange plain(values, sink, clients);
    uint32_t round = 0;
    for (auto _ : state) {
        std::vector<double> ours, theirs;
        for (int cycle = 0; cycle < kCyclesPerRun; ++cycle, ++round) {
            for (uint32_t j = 0; j < kChangesPerCycle; ++j)
                ++values[4 * ((j * 997 + round * 13) % kWatches)];
            server.now += kTimeBase;
            const auto t0 = Clock::now();
            (void)server.QelUpdateWatches(server.now, 0);
            const auto t1 = Clock::now();
            plain.Update(server.now);
            const auto t2 = Clock::now();
            ours.push_back(Ms(t1 - t0));
            theirs.push_back(Ms(t2 - t1));
        }
        gOnChange[which].Add(Median(ours));
        gPlain[which].Add(Median(theirs));
    }
}
void BM_OnChangeFrom100Clients(benchmark::State& state) { OnChange(state, 100, 0); }
BENCHMARK(BM_OnChangeFrom100Clients)
    ->Name("OnChange/from-100-clients")
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);
void BM_OnChangeFromOneClient(benchmark::State& state) { OnChange(state, 1, 1); }
BENCHMARK(BM_OnChangeFromOneClient)
    ->Name("OnChange/from-one-client")
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

void Summarize() {
    using Rule = Report::Rule;
    report.Bound("download of 1 000 000 symbols through the router", gDownload, "ms", Rule::kAtMost,
                 1000);
    report.Compare("  beside a plain copy of its bytes", gDownload, gDownloadCopy, "ms");
    report.Bound("the server's memory for the table / the table's bytes", gMemory, "x",
                 Rule::kAtMost, 2);
    report.Bound("upload of the 1 000 000 symbols to a client through the router", gUpload, "ms",
                 Rule::kAtMost, 2000);
    report.Compare("  beside a plain copy of its bytes", gUpload, gUploadCopy, "ms");
    report.Bound("name -> handle in the server, p50", gLookup, "ns", Rule::kAtMost, 2000);
    report.Compare("  beside std::unordered_map<std::string, uint32_t>::find, p50", gLookup, gMap,
                   "ns");
    const char* from[2] = {"100 clients", "one client"};
    for (int i = 0; i < 2; ++i) {
        report.Bound(std::string("100 000 on-change watches from ") + from[i] +
                         ", one task cycle sampled, p50",
                     gOnChange[i], "ms", Rule::kAtMost, 2);
        report.Compare("  beside a plain loop comparing each value with its copy", gOnChange[i],
                       gPlain[i], "ms");
    }
    report.Print();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    return 0;
}
