/*
 * Sends framed messages and requests to the router over a socket and reads its frames back.
 * NextFrame gathers received bytes in buf_ and cuts whole frames off its front; Request and Next
 * both read through it. Request waits for the answer with its own tag and puts what arrives before
 * it into kept_, which Next empties before it reads the socket again. Without a connection,
 * sending fails and reading reports closed.
 */
#include "client.h"

#include <cerrno>
#include <cstring>

#include "os.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::router {

namespace {
constexpr int kSendTimeoutMs = 10000;
}

RouterClient::~RouterClient() { Close(); }

uint32_t RouterClient::Connect(const std::string& socketPath) {
    Close();
    uint32_t error = 0;
    fd_ = os::Connect(socketPath, &error);
    return fd_ < 0 ? error : 0;
}

void RouterClient::Close() {
    os::Close(fd_);
    fd_ = -1;
    // A half-received frame and the kept items belong to the old connection; left here, the bytes
    // would be read as the start of the next connection's stream.
    used_ = 0;
    kept_.clear();
}

bool RouterClient::SendRaw(const void* bytes, size_t size) {
    return fd_ >= 0 && os::SendAll(fd_, bytes, size, kSendTimeoutMs);
}

bool RouterClient::Send(const void* message, uint32_t size) {
    // Filled with zeros, so whatever the span holds beyond header and message goes out as zero.
    std::vector<uint8_t> frame(wire::FrameSpan(size), 0);
    wire::StoreFrameHeader(frame.data(), wire::FrameKind::kMessage, size);
    std::memcpy(frame.data() + wire::kFrameHeaderSize, message, size);
    return SendRaw(frame.data(), frame.size());
}

RouterClient::Got RouterClient::NextFrame(int timeoutMs, uint32_t* kind,
                                          std::vector<uint8_t>* body) {
    // One deadline covers the whole call, however many reads a frame takes. A timeout of -1 puts
    // it before now, so it does not mean waiting without end.
    const uint64_t deadline = os::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (used_ >= wire::kFrameHeaderSize) {
            const wire::FrameHeader h = wire::LoadFrameHeader(buf_.data());
            const size_t span = wire::FrameSpan(h.size);
            if (used_ >= span) {
                *kind = h.kind;
                body->assign(buf_.data() + wire::kFrameHeaderSize,
                             buf_.data() + wire::kFrameHeaderSize + h.size);
                // Moves the start of the next frame to the front: with 100 bytes used and a span
                // of 60, 40 stay. The ranges can overlap, hence memmove.
                std::memmove(buf_.data(), buf_.data() + span, used_ - span);
                used_ -= span;
                return Got::kFrame;
            }
            // A frame longer than the buffer needs room before the next read: once the buffer is
            // full, Receive would be given size 0, and a result of 0 counts as closed.
            if (buf_.size() < span) buf_.resize(span);
        }
        if (buf_.size() < 64 * 1024) buf_.resize(64 * 1024);
        if (fd_ < 0) return Got::kClosed;
        const uint64_t now = os::MonotonicMs();
        // The comparison comes first, as deadline - now is unsigned and would wrap. After a
        // timeout a partial frame stays in buf_ for the next call.
        if (now >= deadline || !os::WaitReadable(fd_, static_cast<int>(deadline - now))) {
            return Got::kTimeout;
        }
        uint32_t error = 0;
        const long n = os::Receive(fd_, buf_.data() + used_, buf_.size() - used_, &error);
        if (n == 0 || (n < 0 && error != EAGAIN && error != EINTR)) return Got::kClosed;
        if (n > 0) used_ += static_cast<size_t>(n);
    }
}

uint32_t RouterClient::Request(uint32_t code, const void* in, uint32_t inSize,
                               std::vector<uint8_t>* out, uint32_t outCapacity, int timeoutMs) {
    const uint32_t tag = nextTag_++;
    const uint32_t bodySize = static_cast<uint32_t>(wire::kRequestPrefixSize + inSize);
    std::vector<uint8_t> frame(wire::FrameSpan(bodySize), 0);
    wire::StoreFrameHeader(frame.data(), wire::FrameKind::kRequest, bodySize);
    uint8_t* body = frame.data() + wire::kFrameHeaderSize;
    le::Store32(body, tag);
    le::Store32(body + 4, code);
    le::Store32(body + 8, outCapacity);
    if (inSize) std::memcpy(body + wire::kRequestPrefixSize, in, inSize);
    if (!SendRaw(frame.data(), frame.size())) return ECONNRESET;

    for (;;) {
        uint32_t kind = 0;
        std::vector<uint8_t> got;
        switch (NextFrame(timeoutMs, &kind, &got)) {
            case Got::kTimeout:
                return ETIMEDOUT;
            case Got::kClosed:
                return ECONNRESET;
            case Got::kFrame:
                break;
        }
        // The body starts with tag and result, 4 bytes each, and both must be there before they
        // are read; a body of 12 bytes puts 4 into out.
        if (kind == static_cast<uint32_t>(wire::FrameKind::kAnswer) && got.size() >= 8 &&
            le::Load32(got.data()) == tag) {
            if (out) out->assign(got.begin() + 8, got.end());
            return le::Load32(got.data() + 4);
        }
        Item item;
        if (kind == static_cast<uint32_t>(wire::FrameKind::kStatus) && got.size() == 4) {
            item.kind = Item::kStatus;
            item.port = le::Load16(got.data());
            item.status = le::Load16(got.data() + 2);
        } else {
            item.kind = Item::kMessage;
            item.message = std::move(got);
        }
        kept_.push_back(std::move(item));
    }
}

RouterClient::Item RouterClient::Next(int timeoutMs) {
    // Kept items came before whatever is still in the socket, so they go first, without any wait.
    if (!kept_.empty()) {
        Item item = std::move(kept_.front());
        kept_.pop_front();
        return item;
    }
    for (;;) {
        uint32_t kind = 0;
        std::vector<uint8_t> got;
        Item item;
        switch (NextFrame(timeoutMs, &kind, &got)) {
            case Got::kTimeout:
                item.kind = Item::kTimeout;
                return item;
            case Got::kClosed:
                item.kind = Item::kClosed;
                return item;
            case Got::kFrame:
                break;
        }
        if (kind == static_cast<uint32_t>(wire::FrameKind::kStatus) && got.size() == 4) {
            item.kind = Item::kStatus;
            item.port = le::Load16(got.data());
            item.status = le::Load16(got.data() + 2);
            return item;
        }
        // A frame that is neither a status of 4 bytes nor a message is passed over, and the wait
        // starts anew with the full timeoutMs.
        if (kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) {
            item.kind = Item::kMessage;
            item.message = std::move(got);
            return item;
        }
    }
}

}  // namespace oxqel::router
