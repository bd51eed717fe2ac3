// Counts heap allocations of the whole process, for benchmarks that report allocations per
// operation. The counter replaces the C allocator's entry points, through which operator new
// allocates too.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace oxqel::bench {

// Allocations (malloc, calloc, realloc and so operator new) since the process started.
uint64_t AllocationCount();

// Measures the allocations of a benchmark's timed loop and reports them per iteration as the
// counter "allocs/op".
class AllocationsPerOp {
public:
    explicit AllocationsPerOp(benchmark::State& state) : state_(state), start_(AllocationCount()) {}
    ~AllocationsPerOp() {
        state_.counters["allocs/op"] = benchmark::Counter(
            static_cast<double>(AllocationCount() - start_), benchmark::Counter::kAvgIterations);
    }
    AllocationsPerOp(const AllocationsPerOp&) = delete;
    AllocationsPerOp& operator=(const AllocationsPerOp&) = delete;

private:
    benchmark::State& state_;
    uint64_t start_;
};

}  // namespace oxqel::bench
