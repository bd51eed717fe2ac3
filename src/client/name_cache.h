// What the client knows of the names it used: each name's handle and what it stands for, kept
// until the server's table changes (a new symbol version, a server that is not the one the
// handles came from). Names are compared as the server compares them: a-z as A-Z.
//
// Threading: every operation takes the cache's lock; the entries are immutable and shared.
#pragma once

#include <oxqel/value.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oxqel/internal/base_types.h"

namespace oxqel {

// A type as the names of one request share it: its name, and the base type it is, if any.
struct TypeInfo {
    std::string name;
    std::optional<BaseType> base;  // no table needed for it
};

struct NameInfo {
    std::string_view key;            // the name in upper case, as it is kept (in its batch)
    uint64_t hash = 0;               // NameHash(key)
    const TypeInfo* type = nullptr;  // in its batch
    // The server's entry of a member, element or dereference (in its batch); none for a whole
    // symbol.
    const SymbolInfo* entry = nullptr;
    uint32_t handle = 0;
    uint32_t size = 0;
    bool property = false;  // computed by the server when read by handle: no sum-up serves it
    uint8_t Version() const { return static_cast<uint8_t>(handle >> 24); }
};

// The names asked in one request, their keys and the types they share: one block for thousands
// of names, kept as long as any of them is. An info without a type is of a name that failed.
struct NameBatch {
    std::vector<NameInfo> infos;
    std::string keys;
    // Deques: the infos point into them as they grow.
    std::deque<TypeInfo> types;
    std::deque<SymbolInfo> entries;
};

std::string NameKey(std::string_view name);
// Writes NameKey(name) at out; the end of what it wrote.
char* PutNameKey(std::string_view name, char* out);
// A hash of a name and an equality that take a-z as A-Z, without making the upper-case name.
uint64_t NameHash(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

class NameCache {
public:
    // What is kept for each name (null where nothing is), under one taking of the lock.
    std::vector<std::shared_ptr<const NameInfo>> FindAll(
        const std::vector<std::string>& names) const;
    // What is kept for one name, or null.
    std::shared_ptr<const NameInfo> Find(std::string_view name) const;
    // Whether anything is kept for each name.
    std::vector<bool> Knows(const std::vector<std::string>& names) const;
    // Keeps the infos of batch that have a type, under one taking of the lock. Where one is kept
    // under the key already (another thread kept one meanwhile), that one stays: it is added to
    // *before with the place of the info in the batch, and the info's handle (the same number,
    // when the server counts grants of one handle) to *surplus, to be released.
    void KeepAll(const std::shared_ptr<const NameBatch>& batch,
                 std::vector<std::pair<size_t, std::shared_ptr<const NameInfo>>>* before,
                 std::vector<uint32_t>* surplus);
    // Forgets name when it still holds this handle.
    void Forget(std::string_view name, uint32_t handle);
    // Forgets everything; the handles that were held (for release when they may still be valid).
    std::vector<uint32_t> Clear();
    bool Empty() const;
    // Counts every Forget and Clear, so that what was made from earlier answers can tell it is
    // still good.
    uint64_t Epoch() const;

private:
    // An open-addressed table probed linearly: thousands of names taken at once cost no
    // allocation each, and a look-up reads neighbouring slots instead of chasing nodes. The
    // infos are held by their batches, each kept once with the count of its names here, so that
    // keeping a name costs no count of references of its own.
    struct Slot {
        const NameInfo* info = nullptr;  // none: the slot is free
        uint32_t hash = 0;               // the low half of its hash, where its probe starts
        uint32_t batch = 0;              // its place in batches_
    };
    struct Held {
        std::shared_ptr<const NameBatch> batch;  // none: the place is free
        size_t names = 0;
    };
    // The slot holding name, else the free slot where it would go.
    size_t Place(std::string_view name, uint64_t hash) const;
    // Room for count names in all, at most three quarters of the slots.
    void Reserve(size_t count);
    std::shared_ptr<const NameInfo> Shared(const Slot& s) const {
        return std::shared_ptr<const NameInfo>(batches_[s.batch].batch, s.info);
    }

    mutable std::mutex lock_;
    uint64_t epoch_ = 0;
    std::vector<Slot> slots_;  // none, or a power of two of them
    size_t used_ = 0;
    std::vector<Held> batches_;
    std::vector<uint32_t> freeBatches_;  // places in batches_ free again
};

}  // namespace oxqel
