// CQelSyncProgress: the blocking client whose wait calls the application every interval.
#include <oxqel/sync.h>

#include "services/sync_wait.h"

CQelSyncProgress::CQelSyncProgress(unsigned short port, int connect, const char* name)
    : CQelSync(port, 0, name) {
    ConnectAsConstructed(connect);
}

// Stops the port while those members are still alive; the base destructor disconnects again.
CQelSyncProgress::~CQelSyncProgress() { (void)RovDisconnect(); }

void CQelSyncProgress::QelSyncSetProgress(QelSyncProgressCallback callback, uint32_t user,
                                          int32_t intervalMs) {
    // One lock for all three keeps a wait from pairing a new callback with an old user value.
    std::lock_guard lock(progressLock_);
    progressCallback = callback;
    progressUser = user;
    progressInterval = intervalMs;
}

int32_t CQelSyncProgress::SaveWaitForConfirmation(uint32_t invokeId, oxqel::Event* event) {
    QelSyncProgressCallback callback;
    uint32_t user;
    int32_t interval;
    {
        // Copied out so that the lock is free while waiting.
        std::lock_guard lock(progressLock_);
        callback = progressCallback;
        user = progressUser;
        interval = progressInterval;
    }
    // Also keeps a zero interval away from the division in WaitInSlices.
    if (interval < 1 || callback == nullptr) {
        return CQelSync::SaveWaitForConfirmation(invokeId, event);
    }
    return EndWait(invokeId, oxqel::WaitInSlices(*event, timeout, interval, callback, user));
}
