// The sum-up read (index group 0xF080) of 1000 4-byte values by handle against 1000 single reads
// by handle (0xF005), both served in-process from the indication to the answer copied into a
// message buffer as a port would, beside a plain memcpy of the same 1000 values; in alternating
// blocks of the same run. Prints the server's cost per value beside the target (a sum-up value
// within 100 ns) and the heap allocations per request.
#include <benchmark/benchmark.h>
#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>
#include <oxqel/watch.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_report.h"

namespace {

oxqel::bench::Report report;

constexpr uint32_t kGroup = 0x4020;
constexpr uint32_t kValues = 1000;
constexpr int kRounds = 200;  // blocks of each kind per benchmark iteration

using Clock = std::chrono::steady_clock;

// A server over one mapped group whose answers are copied into a reused message buffer.
class BenchServer : public CQelWatchServerR3 {
public:
    BenchServer() : values_(kValues * 4), message_(64 * 1024) {
        for (uint32_t i = 0; i < kValues * 4; ++i) values_[i] = static_cast<uint8_t>(i);
        AllowClientDownloads(1);  // the table comes from the client, on this node
    }
    RovNetId_ QelGetOwnNetId() override { return client_.netId; }
    void QelGetTime(int64_t& time) override { time = 0; }
    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs,
                                        uint32_t& length) override {
        if (iGroup != kGroup || iOffs >= values_.size()) return nullptr;
        length = std::min<uint32_t>(length, static_cast<uint32_t>(values_.size() - iOffs));
        return values_.data() + iOffs;
    }
    int QelRequest(RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    int QelForward(RovAddr_&, RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override {
        return 0;
    }
    int QelResponse(RovAddr_&, uint32_t, uint16_t, uint32_t len, const void* data) override {
        std::memcpy(message_.data(), data, len);
        std::memcpy(&lastResult, data, 4);
        benchmark::ClobberMemory();
        return 0;
    }
    void Indicate(uint16_t command, std::vector<uint8_t>& payload) {
        QelIndication(client_, 1, command, static_cast<uint32_t>(payload.size()), payload.data());
    }
    const uint8_t* Values() const { return values_.data(); }

    uint32_t lastResult = 0;

private:
    RovAddr_ client_{RovNetId_{{10, 1, 2, 3, 1, 1}}, 33000};
    std::vector<uint8_t> values_;
    std::vector<uint8_t> message_;
};

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

void BM_SumUpRead1000(benchmark::State& state) {
    BenchServer server;
    oxqel::SymbolTableBuilder b;
    char name[32];
    for (uint32_t i = 0; i < kValues; ++i) {
        std::snprintf(name, sizeof name, "MAIN.V%04u", i);
        b.Symbol(name, "DINT", kGroup, 4 * i);
    }
    oxqel::SymbolTableBuilder::Result table = b.Build();
    std::vector<uint8_t> download(12);
    Put(download, 0, oxqel::kQelIgSymDownload);
    Put(download, 8, static_cast<uint32_t>(table.block.size()));
    download.insert(download.end(), table.block.begin(), table.block.end());
    server.Indicate(oxqel::kQelCmdWrite, download);
    if (server.lastResult != 0) return state.SkipWithError("download refused");

    // The handles, in table order: 0x01000000 + i.
    std::vector<uint8_t> sumUp(16 + 12 * kValues);
    Put(sumUp, 0, oxqel::kQelIgSumUpRead);
    Put(sumUp, 4, 0);
    Put(sumUp, 8, 4 * kValues);
    Put(sumUp, 12, 12 * kValues);
    std::vector<std::vector<uint8_t>> singles(kValues, std::vector<uint8_t>(12));
    for (uint32_t i = 0; i < kValues; ++i) {
        Put(sumUp, 16 + 12 * i, oxqel::kQelIgSymValueByHandle);
        Put(sumUp, 16 + 12 * i + 4, 0x01000000 + i);
        Put(sumUp, 16 + 12 * i + 8, 4);
        Put(singles[i], 0, oxqel::kQelIgSymValueByHandle);
        Put(singles[i], 4, 0x01000000 + i);
        Put(singles[i], 8, 4);
    }
    std::vector<uint8_t> copy(4 * kValues);

    double sumUpNs = 0, singleNs = 0, copyNs = 0;
    uint64_t sumUpAllocs = 0, singleAllocs = 0, requests = 0;
    oxqel::bench::Runs sumUpRuns;  // ns per value, one per iteration
    for (auto _ : state) {
        const double sumUp0 = sumUpNs;
        for (int round = 0; round < kRounds; ++round) {
            auto t0 = Clock::now();
            const uint8_t* values = server.Values();
            for (uint32_t i = 0; i < kValues; ++i) std::memcpy(&copy[4 * i], values + 4 * i, 4);
            benchmark::ClobberMemory();
            auto t1 = Clock::now();
            uint64_t a = oxqel::bench::AllocationCount();
            server.Indicate(oxqel::kQelCmdReadWrite, sumUp);
            sumUpAllocs += oxqel::bench::AllocationCount() - a;
            if (server.lastResult != 0) return state.SkipWithError("sum-up refused");
            auto t2 = Clock::now();
            a = oxqel::bench::AllocationCount();
            for (uint32_t i = 0; i < kValues; ++i) server.Indicate(oxqel::kQelCmdRead, singles[i]);
            singleAllocs += oxqel::bench::AllocationCount() - a;
            auto t3 = Clock::now();
            copyNs += Ns(t1 - t0);
            sumUpNs += Ns(t2 - t1);
            singleNs += Ns(t3 - t2);
            ++requests;
        }
        sumUpRuns.Add((sumUpNs - sumUp0) / (static_cast<double>(kRounds) * kValues));
    }
    const double values = static_cast<double>(requests) * kValues;
    state.counters["sumup_ns/value"] = sumUpNs / values;
    state.counters["single_ns/value"] = singleNs / values;
    state.counters["memcpy_ns/value"] = copyNs / values;
    state.counters["sumup_allocs/request"] = static_cast<double>(sumUpAllocs) / requests;
    state.counters["single_allocs/read"] = static_cast<double>(singleAllocs) / values;
    report.Bound("sum-up read of 1000 values, per value", sumUpRuns, "ns",
                 oxqel::bench::Report::Rule::kAtMost, 100);
    report.Note("single reads " + std::to_string(singleNs / values) + " ns per value, memcpy " +
                std::to_string(copyNs / values) + " ns per value");
}
BENCHMARK(BM_SumUpRead1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return oxqel::bench::RunAndReport(argc, argv, report); }
