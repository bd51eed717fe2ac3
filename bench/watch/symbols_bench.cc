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
#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_report.h"

namespace {

constexpr uint32_t kSymbols = 100000;
constexpr uint32_t kGroup = 0x4020;
constexpr int kRounds = 8;  // alternating blocks per benchmark iteration

using Clock = std::chrono::steady_clock;

// A server that maps nothing and sends nothing; it keeps the size of its symbol data block.
class BenchServer : public CQelWatchServerR3 {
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
    void* QelAllocSymbols(uint32_t size) override {
        last = size;
        live += size;
        peak = std::max(peak, live);
        void* block = CQelWatchServerR3::QelAllocSymbols(size + 8);
        if (block == nullptr) return nullptr;
        std::memcpy(block, &size, 4);
        return static_cast<uint8_t*>(block) + 8;
    }
    void QelFreeSymbols(void* block) override {
        uint8_t* start = static_cast<uint8_t*>(block) - 8;
        uint32_t size = 0;
        std::memcpy(&size, start, 4);
        live -= size;
        CQelWatchServerR3::QelFreeSymbols(start);
    }
    void Indicate(uint16_t command, std::vector<uint8_t>& payload) {
        QelIndication(client, 1, command, static_cast<uint32_t>(payload.size()), payload.data());
    }

    RovAddr_ client{RovNetId_{{10, 1, 2, 3, 1, 1}}, 33000};
    uint32_t lastResult = 0;
    uint64_t last = 0;  // bytes of the latest symbol data block
    uint64_t live = 0;
    uint64_t peak = 0;  // of all blocks held at once: the old table lives until the new is in
};

struct Table {
    std::vector<uint8_t> block;
    std::vector<std::string> names;    // every symbol, in a shuffled order
    std::vector<std::string> members;  // a member or element name of every structure and array
};

const Table& TheTable() {
    static const Table table = [] {
        Table t;
        oxqel::SymbolTableBuilder b;
        b.Struct("ST_AXIS").Member("POS", "LREAL").Member("VEL", "LREAL").Member("ON", "BOOL");
        b.Array("ARR10", "INT", {{0, 9}});
        char name[32];
        uint32_t offs = 0;
        for (uint32_t i = 0; i < kSymbols; ++i) {
            const char kind = "SAV"[i % 3];
            std::snprintf(name, sizeof name, "MAIN.%c_%06u", kind, i);
            t.names.push_back(name);
            if (kind == 'S') {
                b.Symbol(name, "ST_AXIS", kGroup, offs);
                t.members.push_back(std::string(name) + ".POS");
                offs += 24;
            } else if (kind == 'A') {
                b.Symbol(name, "ARR10", kGroup, offs);
                t.members.push_back(std::string(name) + "[3]");
                offs += 20;
            } else {
                b.Symbol(name, "DINT", kGroup, offs);
                offs += 4;
            }
        }
        b.SetMaxDynSymbols(1000);
        oxqel::SymbolTableBuilder::Result r = b.Build();
        if (r.code != 0) std::fprintf(stderr, "table: %s\n", r.error.c_str());
        std::vector<uint8_t> payload(12);
        const uint32_t head[3] = {oxqel::kQelIgSymDownload, 0, static_cast<uint32_t>(r.block.size())};
        std::memcpy(payload.data(), head, 12);
        payload.insert(payload.end(), r.block.begin(), r.block.end());
        t.block = std::move(payload);
        std::mt19937 rng(7);
        std::shuffle(t.names.begin(), t.names.end(), rng);
        std::shuffle(t.members.begin(), t.members.end(), rng);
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
    report.Target("download of 100 000 symbols / copying and sorting them", oursRuns, baselineRuns, "ms",
                  oxqel::bench::Report::Rule::kAtMost, 2.0);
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
    report.Target(std::string(what) + " handle / std::map<std::string, uint32_t>::find", oursRuns, mapRuns, "ns",
                  oxqel::bench::Report::Rule::kAtMost, target);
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
    Lookups(state, TheTable().names, [&](const std::string& n) {
        uint32_t error = oxqel::kQelErrSymbolNotFound;
        return server.QelSearchSymbol(n.data(), static_cast<unsigned>(n.size()), error);
    }, "static", 1.5);
}
BENCHMARK(BM_HandleByStaticName)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_HandleByMemberName(benchmark::State& state) {
    BenchServer server;
    if (!Loaded(server)) return state.SkipWithError("download refused");
    Lookups(state, TheTable().members, [&](const std::string& n) {
        uint32_t error = oxqel::kQelErrSymbolNotFound;
        const uint32_t h = server.QelSearchSymbol(n.data(), static_cast<unsigned>(n.size()), error);
        (void)server.QelReleaseHandle(h);
        return h;
    }, "member", 3.0);
}
BENCHMARK(BM_HandleByMemberName)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return oxqel::bench::RunAndReport(argc, argv, report); }
