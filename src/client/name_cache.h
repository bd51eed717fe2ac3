// What the client knows of the names it used: each name's handle and what it stands for, kept
// until the server's table changes (a new symbol version, a server that is not the one the
// handles came from). Names are kept by their upper-case form, as the server compares them.
//
// Threading: every operation takes the cache's lock; the entries are immutable and shared.
#pragma once

#include <oxqel/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oxqel {

struct NameInfo {
    uint32_t handle = 0;
    std::string type;
    uint32_t size = 0;
    bool property = false;  // computed by the server when read by handle: no sum-up serves it
    SymbolInfo symbol;      // what is known of its entry: name, type, size, and for a member or
                            // element its index group and offset
    uint8_t Version() const { return static_cast<uint8_t>(handle >> 24); }
};

std::string NameKey(std::string_view name);

class NameCache {
public:
    std::shared_ptr<const NameInfo> Find(const std::string& key) const;
    // Keeps info under key; when another thread kept one meanwhile, that one stays and the new
    // handle (the same number, when the server counts grants of one handle) is returned in
    // *surplus, to be released; else *surplus is 0.
    std::shared_ptr<const NameInfo> Keep(const std::string& key, std::shared_ptr<const NameInfo> info,
                                         uint32_t* surplus);
    // Forgets key when it still holds this handle.
    void Forget(const std::string& key, uint32_t handle);
    // Forgets everything; the handles that were held (for release when they may still be valid).
    std::vector<uint32_t> Clear();
    bool Empty() const;

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const NameInfo>> names_;
};

}  // namespace oxqel
