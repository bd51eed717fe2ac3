// The process's allocator entry points, counted, then passed to the C library's own allocator.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
// The glibc names of the real allocator; calling plain malloc from the wrappers would land back in
// them and recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {
// Relaxed order is enough because the total guards no other data.
std::atomic<uint64_t> allocations{0};
}

// Counts before allocating, so a request that fails counts too.
extern "C" void* malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

uint64_t oxqel::bench::AllocationCount() { return allocations.load(std::memory_order_relaxed); }
