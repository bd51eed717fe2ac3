// Allocation that fails on demand, for the paths a program takes when memory runs out. A test
// program that links failing_allocation.cc gets a global operator new (all its plain and nothrow
// forms) that fails when told to; only allocations of the thread that gave the order fail, so
// other threads of the test run on.
#pragma once

#include <cstddef>

namespace oxqel::test {

// From now on the allocations after the next skip ones fail, every one of them, until
// StopFailingAllocations: memory that has run out stays out.
void FailAllocationsAfter(size_t skip);
// From now on every allocation of exactly size bytes fails.
void FailAllocationsOfSize(size_t size);
void StopFailingAllocations();
// The allocations refused since the last order.
size_t RefusedAllocations();

// Fails allocations for the life of a scope.
class FailingAllocations {
public:
    static FailingAllocations After(size_t skip) {
        FailAllocationsAfter(skip);
        return {};
    }
    static FailingAllocations OfSize(size_t size) {
        FailAllocationsOfSize(size);
        return {};
    }
    ~FailingAllocations() { StopFailingAllocations(); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

private:
    FailingAllocations() = default;
};

}  // namespace oxqel::test
