// One blocking call waiting for its confirmation. The record lives in the frame of the waiting
// call and is entered in the client's request map for as long as the call waits; the
// confirmation handler fills it on the receive thread, under the client's mutex.
#pragma once

#include <oxqel/services.h>
#include <oxqel/sync.h>

#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "services/qel_notification_table.h"
#include "transport/invoke_id_map.h"

namespace oxqel {

struct QelPendingRequest {
    // What a confirmation handler has done with the record: it claims it under the client's
    // lock and wakes the caller after letting go of the lock; the call ends only once that is
    // done, as the record and the event live as long as the call.
    enum Handoff : uint32_t { kNone, kSignalling, kSignalled };

    Event* event = nullptr;  // signalled once the confirmation is stored; the caller thread's
    std::atomic<uint32_t> handoff{kNone};
    uint32_t result = 0;
    uint16_t commandId = 0;  // the service; a confirmation of another one is not for this call
    bool entered = false;    // the call got an invoke id and waited in the map

    // Read, ReadWrite: the caller's buffer; length holds its size until the confirmation
    // replaces it with the byte count received.
    void* data = nullptr;
    uint32_t length = 0;
    // ReadDeviceInfo.
    char (*name)[kQelDeviceNameSize] = nullptr;
    QelVersion* version = nullptr;
    // ReadState.
    uint16_t* qelState = nullptr;
    uint16_t* deviceState = nullptr;
    // AddDeviceNotification: where the handle goes, who receives the items and what the
    // notification was registered with.
    uint32_t* handle = nullptr;
    NotificationTarget target;
    NotificationRegistration registration;
    // A call of the renewal after a reconnection (CQelSync::RenewNotifications); for an
    // AddDeviceNotification, the record it renews is that of (renewedServer, renewedHandle),
    // which then takes the new handle instead of a record of its own.
    bool renewal = false;
    RovAddr_ renewedServer;
    uint32_t renewedHandle = 0;
};

}  // namespace oxqel

// The client's calls waiting for a confirmation, by invoke id; the counter starts at 1.
class CQelReqMap : public oxqel::InvokeIdMap<oxqel::QelPendingRequest> {
public:
    CQelReqMap() : InvokeIdMap(1) {}
};
