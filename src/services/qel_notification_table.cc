#include "services/qel_notification_table.h"

#include <oxqel/byte_order.h>

#include <cstdlib>
#include <new>

namespace oxqel {

std::unique_ptr<NotificationTable> NotificationTable::Create() {
    auto* pool = static_cast<Record*>(std::malloc(sizeof(Record) * kCapacity));
    if (pool == nullptr) return nullptr;
    auto* table = new (std::nothrow) NotificationTable(pool);
    if (table == nullptr) std::free(pool);
    return std::unique_ptr<NotificationTable>(table);
}

void NotificationTable::FreeStorage::operator()(Record* records) const { std::free(records); }

NotificationTable::NotificationTable(Record* pool) : records_(pool) {}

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

void NotificationTable::Link(Record* r) {
    Record** link = &chains_[ChainOf(r->server, r->handle)];
    while (*link != nullptr) link = &(*link)->nextInChain;
    *link = r;
}

void NotificationTable::Unlink(Record* r) {
    for (Record** link = &chains_[ChainOf(r->server, r->handle)]; *link != nullptr;
         link = &(*link)->nextInChain) {
        if (*link != r) continue;
        *link = r->nextInChain;
        r->nextInChain = nullptr;
        return;
    }
}

bool NotificationTable::Insert(const RovAddr_& server, uint32_t handle,
                               const NotificationTarget& target,
                               const NotificationRegistration& registration) {
    if (Record* r = FindRecord(server, handle)) {
        r->target = target;
        r->registration = registration;
        r->stale = false;
        return true;
    }
    Record* r = nullptr;
    if (fresh_ < kCapacity) {
        r = &records_[fresh_++];
    } else {
        r = freeHead_;
        if (r == nullptr) return false;
        freeHead_ = r->nextFree;
        if (freeHead_ == nullptr) freeTail_ = nullptr;
    }
    new (r) Record{nullptr, nullptr, server, handle, target, registration, false};
    Link(r);
    ++count_;
    return true;
}

NotificationTable::Record* NotificationTable::FindStale(const RovAddr_& server, uint32_t handle) {
    for (size_t i = 0; i < fresh_; ++i) {
        Record& r = records_[i];
        if (r.stale && r.handle == handle && r.server == server) return &r;
    }
    return nullptr;
}

bool NotificationTable::Remove(const RovAddr_& server, uint32_t handle) {
    Record* r = FindRecord(server, handle);
    if (r != nullptr) {
        Unlink(r);
    } else if ((r = FindStale(server, handle)) == nullptr) {
        return false;
    }
    r->stale = false;
    r->nextFree = nullptr;
    if (freeTail_ != nullptr)
        freeTail_->nextFree = r;
    else
        freeHead_ = r;
    freeTail_ = r;
    --count_;
    return true;
}

void NotificationTable::MarkAllStale() {
    for (Record*& head : chains_) {
        for (Record* r = head; r != nullptr;) {
            Record* next = r->nextInChain;
            r->nextInChain = nullptr;
            r->stale = true;
            r = next;
        }
        head = nullptr;
    }
}

bool NotificationTable::NextStale(size_t* index, NotificationRenewal* out) const {
    for (; *index < fresh_; ++*index) {
        const Record& r = records_[*index];
        if (!r.stale) continue;
        *out = {r.server, r.handle, r.target, r.registration};
        ++*index;
        return true;
    }
    return false;
}

bool NotificationTable::Rekey(const RovAddr_& server, uint32_t handle, const RovAddr_& newServer,
                              uint32_t newHandle) {
    Record* r = FindStale(server, handle);
    if (r == nullptr) r = FindRecord(server, handle);
    if (r == nullptr) return false;
    if (Record* existing = FindRecord(newServer, newHandle); existing != nullptr && existing != r) {
        return Remove(server, handle);  // the key is another record's already
    }
    if (r->stale) {
        r->stale = false;
    } else {
        Unlink(r);
    }
    r->server = newServer;
    r->handle = newHandle;
    Link(r);
    return true;
}

bool NotificationTable::Find(const RovAddr_& server, uint32_t handle,
                             NotificationTarget* target) const {
    const Record* r = FindRecord(server, handle);
    if (r == nullptr) return false;
    *target = r->target;
    return true;
}

size_t NotificationTable::NextFreeIndex() const {
    if (fresh_ < kCapacity) return fresh_;
    return freeHead_ != nullptr ? static_cast<size_t>(freeHead_ - records_.get()) : kCapacity;
}

}  // namespace oxqel
