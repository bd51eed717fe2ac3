// The items of a device notification stream: a count of blocks, each a time stamp (100 ns since
// 1601 UTC), a count of items and the items, each a notification handle, a size and its bytes.
// Read in order, every field checked against what is left; a stream cut short ends the walk
// there, after the items that fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxqel/internal/wire_io.h"

namespace oxqel {

// Calls each(timeStamp, handle, data, size) for every item of the stream, in order.
template <typename Each>
void ForEachNotificationItem(const void* stream, size_t length, Each&& each) {
    WireReader in(stream, length);
    uint32_t blocks = 0;
    if (!in.Read32(blocks)) return;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint64_t stamp = 0;
        uint32_t count = 0;
        if (!in.Read64(stamp) || !in.Read32(count)) return;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t handle = 0, size = 0;
            const uint8_t* data = nullptr;
            if (!in.Read32(handle) || !in.Read32(size) || !in.View(data, size)) return;
            each(static_cast<int64_t>(stamp), handle, data, size);
        }
    }
}

}  // namespace oxqel
