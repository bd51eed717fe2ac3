// CQelSync on the receive thread: the confirmation handlers, which fill the waiting call and
// wake it, and the delivery of notification items to callbacks and notification objects.
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/mutex.h"
#include "services/notification_stream.h"
#include "services/qel_notification_table.h"
#include "services/qel_pending_request.h"
#include "services/sync_calls.h"

namespace {

constexpr uint32_t kLockMs = 5000;

// The lock for one confirmation: not had within 5000 ms, or missing because the client was
// built without it, the confirmation is dropped.
class HandlerLock {
public:
    explicit HandlerLock(oxqel::Mutex* mutex) {
        if (mutex != nullptr) lock_.emplace(*mutex, kLockMs);
    }
    explicit operator bool() const { return lock_ && *lock_; }

    // Wakes the caller of p, whose record is filled, after letting go of the lock: neither the
    // caller nor the next confirmation waits for the wake-up's system call under it.
    void Signal(oxqel::QelPendingRequest* p) {
        oxqel::Event* event = p->event;
        p->handoff.store(oxqel::QelPendingRequest::kSignalling, std::memory_order_relaxed);
        lock_.reset();
        (void)event->Set();
        p->handoff.store(oxqel::QelPendingRequest::kSignalled, std::memory_order_release);
    }

private:
    std::optional<oxqel::MutexLock> lock_;
};

// Read and ReadWrite: the count becomes the smaller of the buffer and what came; copy when told.
void StoreData(oxqel::QelPendingRequest& p, uint32_t len, const void* data, bool copy) {
    // With a buffer of 8 and 4 bytes received the count becomes 4; with a buffer of 4 and 10
    // received it is also 4, and the rest is dropped. The count is set even when nothing is
    // copied.
    const uint32_t n = std::min(p.length, len);
    p.length = n;
    if (copy && n != 0 && data != nullptr && p.data != nullptr) std::memcpy(p.data, data, n);
}

}  // namespace

using oxqel::QelPendingRequest;

QelPendingRequest* oxqel::SyncCalls::PendingFor(CQelSync& sync, uint32_t id, uint16_t commandId) {
    QelPendingRequest* p = sync.map ? sync.map->Lookup(id) : nullptr;
    return p != nullptr && p->commandId == commandId ? p : nullptr;
}

void CQelSync::QelReadDeviceInfoCon(RovAddr_&, uint32_t id, uint32_t result, char* deviceName,
                                    QelVersion version) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p = oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdReadDeviceInfo);
    if (p == nullptr) return;
    p->result = result;
    if (result == 0) {
        if (deviceName != nullptr && p->name != nullptr) {
            std::memcpy(*p->name, deviceName, oxqel::kQelDeviceNameSize);
        }
        if (p->version != nullptr) *p->version = version;
    }
    lock.Signal(p);
}

void CQelSync::QelWriteControlCon(RovAddr_&, uint32_t id, uint32_t result) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p = oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdWriteControl);
    if (p == nullptr) return;
    p->result = result;
    lock.Signal(p);
}

void CQelSync::QelReadStateCon(RovAddr_&, uint32_t id, uint32_t result, uint16_t qelState,
                               uint16_t deviceState) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p = oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdReadState);
    if (p == nullptr) return;
    p->result = result;
    if (result == 0) {
        if (p->qelState != nullptr) *p->qelState = qelState;
        if (p->deviceState != nullptr) *p->deviceState = deviceState;
    }
    lock.Signal(p);
}

void CQelSync::QelWriteCon(RovAddr_&, uint32_t id, uint32_t result) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p = oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdWrite);
    if (p == nullptr) return;
    p->result = result;
    lock.Signal(p);
}

void CQelSync::QelReadCon(RovAddr_&, uint32_t id, uint32_t result, uint32_t len, void* data) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p = oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdRead);
    if (p == nullptr) return;
    p->result = result;
    StoreData(*p, len, data, result == 0);
    lock.Signal(p);
}

void CQelSync::QelReadWriteCon(RovAddr_&, uint32_t id, uint32_t result, uint32_t len, void* data) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p = oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdReadWrite);
    if (p == nullptr) return;
    p->result = result;
    StoreData(*p, len, data, true);  // whatever the result
    lock.Signal(p);
}

void CQelSync::QelAddDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result,
                                           uint32_t handle) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p =
        oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdAddDeviceNotification);
    if (p == nullptr) return;
    p->result = result;
    if (result == 0) {
        if (p->handle != nullptr) *p->handle = handle;
        // The server keeps its registration even when no record is free. A renewal moves its
        // record to the new handle; when the application deleted it meanwhile there is none.
        const bool recorded = !table ? false
                              : p->renewal
                                  ? table->Rekey(p->renewedServer, p->renewedHandle, addr, handle)
                                  : table->Insert(addr, handle, p->target, p->registration);
        if (!recorded) {
            p->result = p->renewal ? oxqel::kQelErrNotificationHandleInvalid
                                   : oxqel::kQelErrNotificationTableFull;
        }
    }
    lock.Signal(p);
}

void CQelSync::QelDelDeviceNotificationCon(RovAddr_&, uint32_t id, uint32_t result) {
    HandlerLock lock(clientMutex.get());
    if (!lock) return;
    QelPendingRequest* p =
        oxqel::SyncCalls::PendingFor(*this, id, oxqel::kQelCmdDelDeviceNotification);
    if (p == nullptr) return;
    p->result = result;
    lock.Signal(p);
}

void CQelSync::QelDeviceNotificationInd(RovAddr_& addr, uint32_t, uint32_t len,
                                        QelNotificationStream* stream) {
    if (stream == nullptr) return;
    oxqel::ForEachNotificationItem(
        stream, len, [&](int64_t timeStamp, uint32_t handle, const uint8_t* data, uint32_t size) {
            oxqel::SyncCalls::Deliver(*this, addr, handle, timeStamp, size, data);
        });
}

void oxqel::SyncCalls::Deliver(CQelSync& sync, RovAddr_& server, uint32_t handle, int64_t timeStamp,
                               uint32_t size, const uint8_t* data) {
    oxqel::NotificationTarget target;
    {
        HandlerLock lock(sync.clientMutex.get());
        if (!lock || !sync.table || !sync.table->Find(server, handle, &target)) return;
    }
    // A fresh block per item: the header directly followed by a copy of the data.
    void* block = std::malloc(sizeof(QelNotificationHeader) + size);
    if (block == nullptr) return;
    auto* header = static_cast<QelNotificationHeader*>(block);
    header->handle = handle;
    header->timeStamp = timeStamp;
    header->size = size;
    if (size != 0) std::memcpy(header->Data(), data, size);
    RovAddr_ from = server;
    if (target.client != nullptr) {
        target.client->OnNotification(&from, header, target.user);
    } else if (target.callback != nullptr) {
        target.callback(&from, header, target.user);
    }
    std::free(block);
}

CQelNotificationClient::~CQelNotificationClient() = default;
