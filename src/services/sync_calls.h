// The blocking client's own work behind its calls: the frame that every QelSync…Req runs in (an
// invoke id and a map entry, the request, the wait and the hand-off from the confirmation's
// handler), the registration of notifications and their renewal after the router came back,
// and the delivery of notification items to the application. A friend of CQelSync.
#pragma once

#include <oxqel/sync.h>

#include <cstdint>

#include "router/device_handle.h"
#include "services/qel_pending_request.h"

namespace oxqel {

struct SyncCalls {
    // Sends with send(invokeId) and waits for the confirmation; the service's result, or the
    // client's own (see sync.h).
    template <typename Send>
    static int32_t Call(CQelSync& sync, QelPendingRequest& pending, uint16_t commandId, Send send);
    // Removes invokeId from the request map under the lock; false when the lock came only after
    // 5000 ms (the entry is removed all the same).
    static bool RemovePending(CQelSync& sync, uint32_t invokeId);
    // Waits until no confirmation handler touches pending any more (its entry is gone).
    static void AwaitHandoff(QelPendingRequest& pending);
    // The pending call of id for a confirmation of commandId, with the lock held; null when
    // none waits for it.
    static QelPendingRequest* PendingFor(CQelSync& sync, uint32_t id, uint16_t commandId);
    static int32_t AddNotification(CQelSync& sync, RovAddr_& addr, uint32_t indexGroup,
                                   uint32_t indexOffset, QelNotificationAttrib* attrib,
                                   QelNotificationCallback callback, CQelNotificationClient* client,
                                   uint32_t user, uint32_t* handle);
    // One item of a notification stream to the callback or object recorded for it.
    static void Deliver(CQelSync& sync, RovAddr_& server, uint32_t handle, int64_t timeStamp,
                        uint32_t size, const uint8_t* data);
    // The calls waiting for a confirmation (only those of the renewal when renewalsOnly) end
    // with result.
    static void FailPendingCalls(CQelSync& sync, uint32_t result, bool renewalsOnly);
    // One pass over the notifications still to renew; true when none is left.
    static bool RenewNotifications(CQelSync& sync);
    // A confirmation of a service the client's calls ask for (not of a notification): CQelSync's
    // handler of it only fills the waiting call, or drops a late one.
    static bool ClientAnswer(const uint8_t* message, uint32_t size, void* context);
    // Lets the waiting callers of a class derived from sync take the confirmations match accepts
    // off the port and handle them on their own threads, as CQelSync's own callers do: match must
    // leave out every message whose handler the class overrides. Called before the port connects.
    static void TakeOwnAnswers(CQelSync& sync, DeviceHandle::AnswerMatch match);
};

}  // namespace oxqel
