// What a CQelSync keeps for itself behind its header: the renewal's callback and cancel flag,
// and the gate of its deliveries.
#pragma once

#include <oxqel/sync.h>

#include <atomic>

#include "router/delivery_gate.h"

namespace oxqel {

struct SyncState {
    std::atomic<QelNotificationRenewedCallback> renewed{nullptr};
    std::atomic<bool> renewCancelled{false};
    DeliveryGate gate;
};

}  // namespace oxqel
