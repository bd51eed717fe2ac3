/*
 * Maps a server address and a handle to the target that receives the items. A record of the pool
 * is linked either in one hash chain or in the free list: inserting a new key moves it from the
 * head of the free list to the end of its chain, and removing it moves it back to the tail.
 * Lookups walk only the chain that ChainOf picks.
 */
#include "services/qel_notification_table.h"

#include <new>

#include "platform/byte_order.h"

namespace oxqel {

std::unique_ptr<NotificationTable> NotificationTable::Create() {
    return std::unique_ptr<NotificationTable>(new (std::nothrow) NotificationTable);
}

NotificationTable::NotificationTable() : records_{} {
    // Every record free, in ascending order.
    for (size_t i = 0; i < kCapacity; ++i) {
        records_[i].nextFree = i + 1 < kCapacity ? &records_[i + 1] : nullptr;
    }
    freeHead_ = &records_[0];
    freeTail_ = &records_[kCapacity - 1];
}

uint32_t NotificationTable::ChainOf(const RovAddr_& server, uint32_t handle) {
    // For net id 1.2.3.4.1.1, port 100 and handle 5 the sum is 67305985 + 257 + 100 + 5 =
    // 67306347, which gives chain 6.
    const uint32_t sum = le::Load32(server.netId.octets) + le::Load16(server.netId.octets + 4) +
                         uint32_t{server.port} + handle;
    return sum % kChains;
}

NotificationTable::Record* NotificationTable::FindRecord(const RovAddr_& server,
                                                         uint32_t handle) const {
    for (Record* r = chains_[ChainOf(server, handle)]; r != nullptr; r = r->nextInChain) {
        if (r->handle == handle && r->server == server) return r;
    }
    return nullptr;
}

bool NotificationTable::Insert(const RovAddr_& server, uint32_t handle,
                               const NotificationTarget& target) {
    // Looked up before the free list is touched, so a known key can get a new target even when the
    // table is full.
    if (Record* r = FindRecord(server, handle)) {
        r->target = target;
        return true;
    }
    Record* r = freeHead_;
    if (r == nullptr) return false;
    freeHead_ = r->nextFree;
    // The tail must go with the last free record. Otherwise Remove would append to a record in use
    // and leave the head null, and the freed record would be lost.
    if (freeHead_ == nullptr) freeTail_ = nullptr;
    *r = Record{nullptr, nullptr, server, handle, target};
    Record** link = &chains_[ChainOf(server, handle)];
    while (*link != nullptr) link = &(*link)->nextInChain;
    *link = r;
    ++count_;
    return true;
}

bool NotificationTable::Remove(const RovAddr_& server, uint32_t handle) {
    // Walking the links rather than the records lets the first record of a chain be unlinked like
    // any other.
    for (Record** link = &chains_[ChainOf(server, handle)]; *link != nullptr;
         link = &(*link)->nextInChain) {
        Record* r = *link;
        if (r->handle != handle || r->server != server) continue;
        *link = r->nextInChain;
        r->nextInChain = nullptr;
        r->nextFree = nullptr;
        if (freeTail_ != nullptr) freeTail_->nextFree = r;
        else freeHead_ = r;
        freeTail_ = r;
        --count_;
        return true;
    }
    return false;
}

bool NotificationTable::Find(const RovAddr_& server, uint32_t handle,
                             NotificationTarget* target) const {
    const Record* r = FindRecord(server, handle);
    if (r == nullptr) return false;
    *target = r->target;
    return true;
}

size_t NotificationTable::NextFreeIndex() const {
    return freeHead_ != nullptr ? static_cast<size_t>(freeHead_ - records_) : kCapacity;
}

}  // namespace oxqel

