// What a CQelSync keeps for itself behind its header: the renewal's callback and cancel flag,
// the gate of its deliveries, and which answers its callers take off the port themselves.
#pragma once

#include <oxqel/sync.h>

#include <atomic>

#include "router/delivery_gate.h"
#include "router/device_handle.h"

namespace oxqel {

struct SyncState {
    std::atomic<QelNotificationRenewedCallback> renewed{nullptr};
    std::atomic<bool> renewCancelled{false};
    DeliveryGate gate;
    // For a class derived from CQelSync: the confirmations a waiting caller may take off the
    // port and handle on its own thread (SyncCalls::TakeOwnAnswers); null leaves them all to the
    // receive thread. CQelSync itself needs none: its own answer rule applies.
    DeviceHandle::AnswerMatch ownAnswers = nullptr;
};

}  // namespace oxqel
