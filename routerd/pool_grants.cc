/*
 * Numbers pool grants from a counter and keeps each live number with its port in one map, which
 * decides who may release it.
 */
#include "pool_grants.h"

#include <new>

namespace oxqel::router {

// After 4294967295 the counter wraps to 0, which is skipped because it means failure; numbers
// still held are skipped too.
uint32_t PoolGrants::Grant(uint16_t port) {
    while (next_ == 0 || owner_.count(next_)) ++next_;
    try {
        owner_.emplace(next_, port);
    } catch (const std::bad_alloc&) {
        // The counter has not moved, so the next call tries the same number.
        return 0;
    }
    return next_++;
}

bool PoolGrants::Release(uint16_t port, uint32_t number) {
    auto it = owner_.find(number);
    if (it == owner_.end() || it->second != port) return false;
    owner_.erase(it);
    return true;
}

void PoolGrants::DropPort(uint16_t port) {
    std::erase_if(owner_, [port](const auto& entry) { return entry.second == port; });
}

}  // namespace oxqel::router
