// What the client knows of the names it used: each name's handle and what it stands for, kept
// until the server's table changes (a new symbol version, a server that is not the one the
// handles came from). Names are kept by their upper-case form, as the server compares them.
//
// Threading: every operation takes the cache's lock; the entries are immutable and shared.
#pragma once

#include <oxqel/value.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "oxqel/internal/base_types.h"

namespace oxqel {

struct NameInfo {
    uint32_t handle = 0;
    std::string type;
    uint32_t size = 0;
    bool property = false;  // computed by the server when read by handle: no sum-up serves it
    std::optional<BaseType> base;  // the type when it is a base type: no table needed
    // The server's entry of a member, element or dereference; none for a whole symbol.
    std::shared_ptr<const SymbolInfo> entry;
    uint8_t Version() const { return static_cast<uint8_t>(handle >> 24); }
};

std::string NameKey(std::string_view name);

class NameCache {
public:
    std::shared_ptr<const NameInfo> Find(const std::string& key) const;
    // Find for many keys under one taking of the lock.
    std::vector<std::shared_ptr<const NameInfo>> FindAll(const std::vector<std::string>& keys) const;
    // Keeps info under key; when another thread kept one meanwhile, that one stays and the new
    // handle (the same number, when the server counts grants of one handle) is returned in
    // *surplus, to be released; else *surplus is 0.
    std::shared_ptr<const NameInfo> Keep(const std::string& key, std::shared_ptr<const NameInfo> info,
                                         uint32_t* surplus);
    // Keep for many, under one taking of the lock: what is kept for each, in their order, and the
    // surplus handles in *surplus.
    std::vector<std::shared_ptr<const NameInfo>> KeepAll(
        std::vector<std::pair<std::string, std::shared_ptr<const NameInfo>>> infos, std::vector<uint32_t>* surplus);
    // Forgets key when it still holds this handle.
    void Forget(const std::string& key, uint32_t handle);
    // Forgets everything; the handles that were held (for release when they may still be valid).
    std::vector<uint32_t> Clear();
    bool Empty() const;
    // Counts every Forget and Clear, so that what was made from earlier answers can tell it is
    // still good.
    uint64_t Epoch() const;

private:
    mutable std::mutex lock_;
    uint64_t epoch_ = 0;
    // The map's nodes come from a pool of its own (under lock_): thousands of names taken at
    // once cost no call of the heap each.
    std::pmr::unsynchronized_pool_resource pool_;
    std::pmr::unordered_map<std::string, std::shared_ptr<const NameInfo>> names_{&pool_};
};

}  // namespace oxqel
