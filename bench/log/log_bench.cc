// Building a log message with three arguments: by hand with Add, and through a report with a
// format text. Beside them, the floor of filling the message's 304-byte buffer, and formatting
// the same text on the sending side, which the log message avoids.
#include <benchmark/benchmark.h>
#include <oxqel/log.h>
#include <oxqel/strings.h>

#include <cstdio>
#include <cstring>

#include "alloc_counter.h"

namespace {

class Sink : public CQelLog {
protected:
    uint32_t QelLogMessage(CQelLogMessage& msg) override {
        benchmark::DoNotOptimize(msg.GetDataSize());
        return 0;
    }
};

void BM_LogMessageAddThree(benchmark::State& state) {
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        CQelLogMessage msg(0x14, 7);
        msg.Add(5);
        msg.Add("abc");
        msg.Add(2.5);
        benchmark::DoNotOptimize(msg.GetDataSize());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogMessageAddThree);

void BM_ReportLogThreeArgs(benchmark::State& state) {
    Sink sink;
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        uint32_t result = sink.QelReportLog(0x14, 7, "%d items in %s at %f", 5, "abc", 2.5);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ReportLogThreeArgs);

void BM_ReportLogFormatFirstThreeArgs(benchmark::State& state) {
    Sink sink;
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        uint32_t result = sink.QelReportLog(0x14, "%d items in %s at %f", 5, "abc", 2.5);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ReportLogFormatFirstThreeArgs);

// Baseline: zeroing a 304-byte buffer and writing 16 bytes into it.
void BM_BaselineFillBuffer(benchmark::State& state) {
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        unsigned char buffer[oxqel::kLogMessageBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer + 48, "\x05\0\0\0abc\0\0\0\0\0\0\0\x04\x40", 16);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BaselineFillBuffer);

// Baseline: formatting the text on the sending side instead.
void BM_BaselineSnprintf(benchmark::State& state) {
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        char text[256];
        int n = std::snprintf(text, sizeof text, "%d items in %s at %f", 5, "abc", 2.5);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_BaselineSnprintf);

// Baseline: formatting into a string object, which allocates; it also shows the counter at work.
void BM_BaselineCStringFormat(benchmark::State& state) {
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        CStringA text;
        text.Format("%d items in %s at %f and a tail long enough to leave the inline buffer", 5,
                    "abc", 2.5);
        benchmark::DoNotOptimize(text.GetString());
    }
}
BENCHMARK(BM_BaselineCStringFormat);

}  // namespace

BENCHMARK_MAIN();
