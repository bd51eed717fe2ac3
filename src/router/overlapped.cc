// The event of an asynchronous-I/O record is an Event of the caller's.
#include "oxqel/internal/overlapped.h"

#include "platform/event.h"

namespace oxqel {

void SignalOverlappedEvent(OVERLAPPED* ov) {
    if (ov && ov->hEvent) (void)static_cast<Event*>(ov->hEvent)->Set();
}

void ResetOverlappedEvent(OVERLAPPED* ov) {
    if (ov && ov->hEvent) (void)static_cast<Event*>(ov->hEvent)->Reset();
}

}  // namespace oxqel
