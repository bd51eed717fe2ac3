// A map from a 32-bit invoke id to a non-owning pointer, with the id counter of the calls that
// wait in it: the waiting-call maps of the blocking client and of the synchronous port. 17
// buckets; entries come from blocks of 10 that are kept until the map dies, so after the first
// calls no insertion allocates. Not locked: the owner serialises every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

namespace oxqel {

template <typename T>
class InvokeIdMap {
public:
    static constexpr uint32_t kBuckets = 17;
    static constexpr size_t kBlockEntries = 10;

    // What ChooseId does with the counter once it has found a free id.
    enum class Counter {
        kAdvance,  // one past the chosen id
        kKeep,     // the chosen id itself
    };

    explicit InvokeIdMap(uint32_t firstId) : nextInvokeId(firstId) {}
    ~InvokeIdMap() {
        while (blocks_ != nullptr) delete std::exchange(blocks_, blocks_->next);
    }
    InvokeIdMap(const InvokeIdMap&) = delete;
    InvokeIdMap& operator=(const InvokeIdMap&) = delete;

    size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }

    // The value entered under id, or null.
    T* Lookup(uint32_t id) const {
        for (const Entry* e = buckets_[id % kBuckets]; e != nullptr; e = e->next) {
            if (e->id == id) return e->value;
        }
        return nullptr;
    }
    bool Contains(uint32_t id) const { return Lookup(id) != nullptr; }

    // Enters value under id, replacing what was there. False only when no entry could be
    // allocated; the map is then unchanged.
    [[nodiscard]] bool Insert(uint32_t id, T* value) {
        Entry** bucket = &buckets_[id % kBuckets];
        for (Entry* e = *bucket; e != nullptr; e = e->next) {
            if (e->id == id) {
                e->value = value;
                return true;
            }
        }
        Entry* e = TakeFree();
        if (e == nullptr) return false;
        *e = Entry{*bucket, id, value};
        *bucket = e;
        ++count_;
        return true;
    }

    // Removes id; false when it was not there.
    bool Remove(uint32_t id) {
        for (Entry** link = &buckets_[id % kBuckets]; *link != nullptr; link = &(*link)->next) {
            Entry* e = *link;
            if (e->id != id) continue;
            *link = e->next;
            e->next = free_;
            free_ = e;
            --count_;
            return true;
        }
        return false;
    }

    // Calls f(id, value) for every entry, in no particular order; f must not change the map.
    template <typename F>
    void ForEach(F&& f) const {
        for (const Entry* head : buckets_) {
            for (const Entry* e = head; e != nullptr; e = e->next) f(e->id, e->value);
        }
    }

    // The first id from nextInvokeId on that is not in the map, counting up and wrapping from
    // 2^32 - 1 to 0; none when the search comes back to where it started.
    std::optional<uint32_t> ChooseId(Counter counter) {
        uint32_t id = nextInvokeId;
        if (count_ != 0) {
            const uint32_t start = id;
            while (Contains(id)) {
                if (++id == start) return std::nullopt;
            }
        }
        nextInvokeId = counter == Counter::kAdvance ? id + 1 : id;
        return id;
    }

    uint32_t nextInvokeId;

private:
    struct Entry {
        Entry* next;
        uint32_t id;
        T* value;
    };

    struct Block {
        Block* next;
        Entry entries[kBlockEntries];
    };

    Entry* TakeFree() {
        if (free_ == nullptr) {
            Block* block = new (std::nothrow) Block;
            if (block == nullptr) return nullptr;
            block->next = blocks_;
            blocks_ = block;
            for (Entry& e : block->entries) {
                e.next = free_;
                free_ = &e;
            }
        }
        Entry* e = free_;
        free_ = e->next;
        return e;
    }

    Entry* buckets_[kBuckets] = {};
    Entry* free_ = nullptr;
    size_t count_ = 0;
    Block* blocks_ = nullptr;
};

}  // namespace oxqel
