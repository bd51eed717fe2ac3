// The replaced global operator new and delete behind failing_allocation.h. Every form allocates
// with malloc and releases with free, so sanitizers see matching pairs.
#include "platform/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace oxqel::test {
namespace {

enum class Mode { kOff, kAfter, kOfSize };

// Thread locals with constant initial values can be read inside operator new without allocating,
// and a thread that gave no order keeps its own kOff.
thread_local Mode tMode = Mode::kOff;
thread_local size_t tCount = 0;  // allocations still to pass (kAfter) or the size (kOfSize)
thread_local size_t tRefused = 0;

// After FailAllocationsAfter(2) two requests count tCount down to 0 and pass. The third finds 0
// and is refused, and since a refusal leaves the 0 in place, so are those after it.
bool Refuse(size_t size) {
    bool refuse = false;
    if (tMode == Mode::kAfter) {
        if (tCount == 0)
            refuse = true;
        else
            --tCount;
    } else if (tMode == Mode::kOfSize) {
        // Compares the size as requested, before Allocate turns 0 into 1, and leaves tCount
        // unchanged so that the order stays in force.
        refuse = size == tCount;
    }
    if (refuse) ++tRefused;
    return refuse;
}

void* Allocate(size_t size) noexcept {
    if (Refuse(size)) return nullptr;
    // malloc(0) may return null, which the throwing operator new would take for a failure.
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void FailAllocationsAfter(size_t skip) {
    tMode = Mode::kAfter;
    tCount = skip;
    tRefused = 0;
}

void FailAllocationsOfSize(size_t size) {
    tMode = Mode::kOfSize;
    tCount = size;
    tRefused = 0;
}

// Leaves tRefused as it is, so the count can still be read after the order has ended.
void StopFailingAllocations() { tMode = Mode::kOff; }

size_t RefusedAllocations() { return tRefused; }

}  // namespace oxqel::test

using oxqel::test::Allocate;

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
