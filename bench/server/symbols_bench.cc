// The symbol table's hot paths against the baselines a careful engineer would write instead,
// each pair measured in alternating blocks of the same run:
//   download: a 100 000-symbol table built by the builder, installed through index group 0xF00D,
//             beside copying its bytes and sorting pointers to its entries by name once;
//   static:   the handle of a symbol name, beside std::map<std::string, uint32_t>::find of the
//             same names;
//   member:   the handle of a member or element name (made and released again), beside the map
//             lookup of the same names.
// Each prints its ratio beside its target and the heap allocations per operation.
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_report.h"
#include "mixed_table.h"

namespace {

constexpr uint32_t kSymbols = 100000;
constexpr uint32_t kGroup = 0x4020;
constexpr int kRounds = 8;  // alternating blocks per benchmark iteration

using Clock = std::chrono::steady_clock;

// A server that maps nothing and sends nothing, counting its symbol data blocks.
class BenchServer : public oxqel::bench::CountingSymbols<CQelWatchServerR3> {
public:
    BenchServer() { AllowClientDownloads(1); }  // the tables come from the client, on this node
    // The table goes while this class's allocator still serves it.
    ~BenchServer() override { QelClearSymbols(); }
    RovNetId_ QelGetOwnNetId() override { return client.netId; }
    void QelGetTime(int64_t& time) override { time = 0; }
    int QelRequest(RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    int QelForward(RovAddr_&, RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override {
        return 0;
    }
    int QelResponse(RovAddr_&, uint32_t, uint16_t, uint32_t len, const void* data) override {
        if (len >= 4) std::memcpy(&lastResult, data, 4);
        return 0;
    }
    void Indicate(uint16_t command, std::vector<uint8_t>& payload) {
        QelIndication(client, 1, command, static_cast<uint32_t>(payload.size()), payload.data());
    }

    RovAddr_ client{RovNetId_{{10, 1, 2, 3, 1, 1}}, 33000};
    uint32_t lastResult = 0;
};

struct Table {
    std::vector<uint8_t> block;        // the write indication's payload: its head, then the table
    std::vector<std::string> names;    // every symbol, in a shuffled order
    std::vector<std::string> members;  // a member or element name of every structure and array
};

const Table& TheTable() {
    static const Table table = [] {
        oxqel::bench::MixedTable mixed = oxqel::bench::BuildMixedTable(kSymbols, kGroup, 1000);
        Table t;
        uint8_t head[12];
        oxqel::le::Store32(head, oxqel::kQelIgSymDownload);
        oxqel::le::Store32(head + 4, 0);
        oxqel::le::Store32(head + 8, static_cast<uint32_t>(mixed.block.size()));
        t.block.reserve(sizeof head + mixed.block.size());
        t.block.assign(head, head + sizeof head);
        t.block.insert(t.block.end(), mixed.block.begin(), mixed.block.end());
        t.names = std::move(mixed.names);
        t.members = std::move(mixed.members);
        return t;
    }();
    return table;
}

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

oxqel::bench::Report report;

// The baseline of a download: the entries copied once and pointers to them sorted by name.
uint64_t CopyAndSort(const std::vector<uint8_t>& payload, std::vector<uint8_t>& copy,
                     std::vector<const char*>& names) {
    const uint8_t* block = payload.data() + 12;
    const size_t size = payload.size() - 12;
    copy.resize(size);
    std::memcpy(copy.data(), block, size);
    uint32_t nSymbols = 0;
    uint32_t nSymSize = 0;
    std::memcpy(&nSymbols, copy.data(), 4);
    std::memcpy(&nSymSize, copy.data() + 4, 4);
    names.clear();
    const uint8_t* p = copy.data() + 24;
    for (uint32_t i = 0; i < nSymbols; ++i) {
        uint32_t length = 0;
        std::memcpy(&length, p, 4);
        names.push_back(reinterpret_cast<const char*>(p) + 30);
        p += length & 0xFFFF;
    }
    std::sort(names.begin(), names.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return names.size();
}

void BM_Download100k(benchmark::State& state) {
    const Table& t = TheTable();
    std::vector<uint8_t> payload = t.block;
    BenchServer server;
    std::vector<uint8_t> copy;
    std::vector<const char*> names;
    names.reserve(kSymbols);
    double ours = 0;
    double baseline = 0;
    uint64_t allocs = 0;
    int downloads = 0;
    oxqel::bench::Runs oursRuns, baselineRuns;  // one per iteration, in milliseconds
    for (auto _ : state) {
        const double ours0 = ours, baseline0 = baseline;
        for (int round = 0; round < kRounds; ++round) {
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(CopyAndSort(payload, copy, names));
            auto t1 = Clock::now();
            const uint64_t a0 = oxqel::bench::AllocationCount();
            server.Indicate(oxqel::kQelCmdWrite, payload);
            auto t2 = Clock::now();
            allocs += oxqel::bench::AllocationCount() - a0;
            if (server.lastResult != 0) return state.SkipWithError("download refused");
            baseline += Ns(t1 - t0);
            ours += Ns(t2 - t1);
            ++downloads;
        }
        oursRuns.Add((ours - ours0) / kRounds / 1e6);
        baselineRuns.Add((baseline - baseline0) / kRounds / 1e6);
    }
    ours /= downloads;
    baseline /= downloads;
    state.counters["ours_ms"] = ours / 1e6;
    state.counters["copy_sort_ms"] = baseline / 1e6;
    state.counters["ratio"] = ours / baseline;
    state.counters["block_MiB"] = static_cast<double>(t.block.size()) / (1 << 20);
    state.counters["table_MiB"] = static_cast<double>(server.last) / (1 << 20);
    state.counters["peak_tables_MiB"] = static_cast<double>(server.peak) / (1 << 20);
    state.counters["allocs/op"] = static_cast<double>(allocs) / downloads;
    report.Target("download of 100 000 symbols / copying and sorting them", oursRuns, baselineRuns,
                  "ms", oxqel::bench::Report::Rule::kAtMost, 2.0);
}
BENCHMARK(BM_Download100k)->Iterations(3)->Unit(benchmark::kMillisecond);

// Lookups of names through the server beside the map, in alternating blocks over all names.
template <typename Ours>
void Lookups(benchmark::State& state, const std::vector<std::string>& names, Ours ours,
             const char* what, double target) {
    std::map<std::string, uint32_t> map;
    for (size_t i = 0; i < names.size(); ++i) map.emplace(names[i], static_cast<uint32_t>(i));
    double oursNs = 0;
    double mapNs = 0;
    uint64_t allocs = 0;
    uint64_t lookups = 0;
    uint64_t sink = 0;
    oxqel::bench::Runs oursRuns, mapRuns;  // ns per lookup, one per iteration
    for (auto _ : state) {
        const double ours0 = oursNs, map0 = mapNs;
        const uint64_t lookups0 = lookups;
        for (int round = 0; round < kRounds; ++round) {
            auto t0 = Clock::now();
            for (const std::string& n : names) sink += map.find(n)->second;
            auto t1 = Clock::now();
            const uint64_t a0 = oxqel::bench::AllocationCount();
            for (const std::string& n : names) sink += ours(n);
            auto t2 = Clock::now();
            allocs += oxqel::bench::AllocationCount() - a0;
            mapNs += Ns(t1 - t0);
            oursNs += Ns(t2 - t1);
            lookups += names.size();
        }
        const auto n = static_cast<double>(lookups - lookups0);
        oursRuns.Add((oursNs - ours0) / n);
        mapRuns.Add((mapNs - map0) / n);
    }
    benchmark::DoNotOptimize(sink);
    oursNs /= static_cast<double>(lookups);
    mapNs /= static_cast<double>(lookups);
    state.counters["ours_ns"] = oursNs;
    state.counters["map_ns"] = mapNs;
    state.counters["ratio"] = oursNs / mapNs;
    state.counters["allocs/op"] = static_cast<double>(allocs) / static_cast<double>(lookups);
    report.Target(std::string(what) + " handle / std::map<std::string, uint32_t>::find", oursRuns,
                  mapRuns, "ns", oxqel::bench::Report::Rule::kAtMost, target);
}

// A server holding the table; false when the download was refused.
bool Loaded(BenchServer& server) {
    std::vector<uint8_t> payload = TheTable().block;
    server.Indicate(oxqel::kQelCmdWrite, payload);
    return server.lastResult == 0;
}

void BM_HandleByStaticName(benchmark::State& state) {
    BenchServer server;
    if (!Loaded(server)) return state.SkipWithError("download refused");
    Lookups(
        state, TheTable().names,
        [&](const std::string& n) {
            uint32_t error = oxqel::kQelErrSymbolNotFound;
            return server.QelSearchSymbol(n.data(), static_cast<unsigned>(n.size()), error);
        },
        "static", 1.5);
}
BENCHMARK(BM_HandleByStaticName)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_HandleByMemberName(benchmark::State& state) {
    BenchServer server;
    if (!Loaded(server)) return state.SkipWithError("download refused");
    Lookups(
        state, TheTable().members,
        [&](const std::string& n) {
            uint32_t error = oxqel::kQelErrSymbolNotFound;
            const uint32_t h =
                server.QelSearchSymbol(n.data(), static_cast<unsigned>(n.size()), error);
            (void)server.QelReleaseHandle(h);
            return h;
        },
        "member", 3.0);
}
BENCHMARK(BM_HandleByMemberName)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return oxqel::bench::RunAndReport(argc, argv, report); }
