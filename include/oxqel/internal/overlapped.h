// The asynchronous-I/O record of a device operation, as every implementation of the router's
// device (the socket's device handle and the in-process runtime) completes it.
#pragma once

#include <oxqel/device_io.h>

#include <cstdint>

namespace oxqel {

// Ends a device operation that completed at once: the caller's byte count and, when the caller
// gave one, the record that tells the operation's status and byte count.
inline void CompleteAtOnce(uint32_t status, uint32_t n, uint32_t* done, OVERLAPPED* ov) {
    if (done) *done = n;
    if (ov) {
        ov->Internal = status;
        ov->InternalHigh = n;
    }
}

// The record's event (hEvent: an Event of the caller's, or null) set, or cleared as a read
// that starts clears it, so that a signal left from an earlier read says nothing. Nothing for a
// null record or event.
void SignalOverlappedEvent(OVERLAPPED* ov);
void ResetOverlappedEvent(OVERLAPPED* ov);

}  // namespace oxqel
