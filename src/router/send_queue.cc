#include "router/send_queue.h"

#include <cstring>
#include <new>

#include "oxqel/internal/router_wire.h"

namespace oxqel {

bool SendQueue::Append(const RovCmd* cmd, bool* full) {
    const uint32_t size = wire::kMessageHeaderSize + cmd->head.length;
    std::lock_guard<std::mutex> lock(lock_);
    const size_t at = frames_.size();
    try {
        frames_.resize(at + wire::FrameSpan(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    wire::StoreFrameHeader(frames_.data() + at, wire::FrameKind::kMessage, size);
    std::memcpy(frames_.data() + at + wire::kFrameHeaderSize, cmd, size);
    bytes_.store(frames_.size(), std::memory_order_relaxed);
    *full = frames_.size() >= kWriteBytes;
    return true;
}

}  // namespace oxqel
