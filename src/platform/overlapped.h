// Ends a device operation that completed at once: the caller's byte count and, when the caller
// gave one, the record that tells the operation's status and byte count.
#pragma once

#include <oxqel/device_io.h>

#include <cstdint>

namespace oxqel {

inline void CompleteAtOnce(uint32_t status, uint32_t n, uint32_t* done, OVERLAPPED* ov) {
    if (done) *done = n;
    if (ov) {
        ov->Internal = status;
        ov->InternalHigh = n;
    }
}

}  // namespace oxqel
