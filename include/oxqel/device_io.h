// The asynchronous-I/O record of device reads, writes and requests (driver control, router
// access). A pending operation completes by filling Internal and InternalHigh and then setting
// the event named by hEvent. The record belongs to the caller and must outlive the operation.
#pragma once

#include <cstdint>

struct OVERLAPPED {
    uintptr_t Internal;      // completion status: 0 done, 997 still pending, else the error
    uintptr_t InternalHigh;  // bytes transferred once complete
    uint32_t Offset;         // router reads: the port number the read is for
    uint32_t OffsetHigh;
    void* hEvent;  // the event set on completion; the library's own event object
};
