// The blocking client's table of registered notifications: a fixed pool of 1024 records in 19
// hash chains and a free list, allocated once. Registering, finding and removing allocate
// nothing. Not locked: the client serialises every use under its mutex.
#pragma once

#include <oxqel/sync.h>
#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace oxqel {

// Who receives the items of one notification: the object when there is one, else the callback.
struct NotificationTarget {
    QelNotificationCallback callback = nullptr;
    CQelNotificationClient* client = nullptr;
    uint32_t user = 0;
};

// What a notification was registered with, so that it can be registered again.
struct NotificationRegistration {
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    QelNotificationAttrib attrib{};
};

// A recorded notification to be registered again with its server.
struct NotificationRenewal {
    RovAddr_ server;
    uint32_t handle = 0;
    NotificationTarget target;
    NotificationRegistration registration;
};

class NotificationTable {
public:
    static constexpr size_t kCapacity = 1024;
    static constexpr uint32_t kChains = 19;

    // Null when the pool cannot be allocated.
    static std::unique_ptr<NotificationTable> Create();
    NotificationTable(const NotificationTable&) = delete;
    NotificationTable& operator=(const NotificationTable&) = delete;

    // The chain of a key: the sum, wrapping at 32 bits, of the net id's first four bytes as one
    // little-endian number, its last two as one, the port and the handle, modulo 19.
    static uint32_t ChainOf(const RovAddr_& server, uint32_t handle);

    size_t Count() const { return count_; }
    bool Full() const { return count_ == kCapacity; }

    // Records (server, handle) → target. A key already recorded only gets the new target. False
    // when the free list is empty.
    [[nodiscard]] bool Insert(const RovAddr_& server, uint32_t handle,
                              const NotificationTarget& target,
                              const NotificationRegistration& registration = {});
    // Unlinks the record and appends it to the free list, so records are reused in the order
    // they were freed. False when the key is not recorded.
    bool Remove(const RovAddr_& server, uint32_t handle);
    // Copies the key's target to *target; false when the key is not recorded.
    bool Find(const RovAddr_& server, uint32_t handle, NotificationTarget* target) const;

    // Renewal after the client registered again with the router: every record is stale until
    // it is registered again (Rekey) or removed. A stale record is found by Remove and Rekey
    // under its old key, not by Find or Insert: its items are not delivered, and a new
    // registration that gets its old handle is another record.
    void MarkAllStale();
    // The first stale record from *index of the pool on, into *out; *index moves past it. False
    // when there is none.
    bool NextStale(size_t* index, NotificationRenewal* out) const;
    // The record (server, handle) takes the key (newServer, newHandle) and is no longer stale;
    // when another record has that key already, the record goes. False when (server, handle) is
    // not recorded.
    bool Rekey(const RovAddr_& server, uint32_t handle, const RovAddr_& newServer,
               uint32_t newHandle);

    // Index in the pool of the record the next insertion of a new key takes; kCapacity when the
    // free list is empty. Lets tests follow the reuse order.
    size_t NextFreeIndex() const;

private:
    struct Record {
        Record* nextInChain;
        Record* nextFree;
        RovAddr_ server;
        uint32_t handle;
        NotificationTarget target;
        NotificationRegistration registration;
        bool stale;
    };

    void Link(Record* r);
    void Unlink(Record* r);

    // Made in place as they are first taken, never destroyed one by one.
    static_assert(std::is_trivially_destructible_v<Record>);
    struct FreeStorage {
        void operator()(Record* records) const;
    };

    explicit NotificationTable(Record* pool);
    Record* FindRecord(const RovAddr_& server, uint32_t handle) const;
    Record* FindStale(const RovAddr_& server, uint32_t handle);

    // The pool, allocated once and not written before a record is first taken: a client that
    // registers few notifications keeps few of its pages. Records at fresh_ and after have never
    // been taken; they are the free list's head, in ascending order, before the freed records
    // from freeHead_ to freeTail_, in the order they were freed.
    std::unique_ptr<Record[], FreeStorage> records_;
    size_t fresh_ = 0;
    Record* freeHead_ = nullptr;
    Record* freeTail_ = nullptr;
    Record* chains_[kChains] = {};
    size_t count_ = 0;
};

}  // namespace oxqel
