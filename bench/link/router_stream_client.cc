/*
 * Streams messages through a router's Unix socket and counts what comes back. Connect asks the
 * router for a port and builds one message frame, which Send repeats with a new id each time.
 * Stream keeps a fixed number of messages in flight and lets Answers say how many more may go.
 * Connect has to succeed first, since the frame and the socket come from it. Answers are counted,
 * not matched to their ids.
 */
#include "router_stream_client.h"

#include <oxqel/byte_order.h>

#include <cstring>

#include "os.h"
#include "oxqel/internal/router_wire.h"
#include "relay_peers.h"

namespace oxqel::bench {

RouterStreamClient::~RouterStreamClient() { router::os::Close(fd_); }

bool RouterStreamClient::Connect(const std::string& socketPath, const RovNetId_& node,
                                 const RovAddr_& target, uint32_t payload) {
    uint32_t error = 0;
    fd_ = router::os::Connect(socketPath, &error);
    if (fd_ < 0) return false;
    uint8_t request[wire::FrameSpan(wire::kRequestPrefixSize + 52)] = {};
    wire::StoreFrameHeader(request, wire::FrameKind::kRequest, wire::kRequestPrefixSize + 52);
    le::Store32(request + 8, 1);
    le::Store32(request + 12, wire::kIoRegisterPort);
    le::Store32(request + 16, 4);
    le::Store32(request + 28, 1);  // port type
    le::Store32(request + 32, 4);  // device-services port
    if (!router::os::SendAll(fd_, request, sizeof request, 5000)) return false;
    uint8_t answer[wire::FrameSpan(wire::kAnswerPrefixSize + 4)];
    size_t got = 0;
    // The answer may arrive in pieces, so it is read until its full size is there.
    while (got < sizeof answer) {
        if (!router::os::WaitReadable(fd_, 5000)) return false;
        const long n = router::os::Receive(fd_, answer + got, sizeof answer - got, &error);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    if (le::Load32(answer + 12) != 0 || le::Load16(answer + 18) != 0) return false;
    frame_ = MessageFrame(payload, 0);
    // The source address holds the port the router has just given out, read from the answer at
    // offset 16.
    RovHead head{target, RovAddr_(node, le::Load16(answer + 16)), 7, 0, payload, 0, 0};
    std::memcpy(frame_.data() + wire::kFrameHeaderSize, &head, sizeof head);
    return true;
}

bool RouterStreamClient::Send() {
    le::Store32(frame_.data() + wire::kFrameHeaderSize + 28, nextId_++);
    return router::os::SendAll(fd_, frame_.data(), frame_.size(), 5000);
}

int RouterStreamClient::Answers() {
    if (!router::os::WaitReadable(fd_, 10000)) return -1;
    uint32_t error = 0;
    const long got = router::os::Receive(fd_, buf_.data() + used_, buf_.size() - used_, &error);
    // A closed connection is a failure, while a failed receive counts as no answers and Stream
    // asks again.
    if (got <= 0) return got == 0 ? -1 : 0;
    used_ += static_cast<size_t>(got);
    int answers = 0;
    size_t pos = 0;
    while (used_ - pos >= wire::kFrameHeaderSize) {
        const wire::FrameHeader h = wire::LoadFrameHeader(buf_.data() + pos);
        const size_t span = wire::FrameSpan(h.size);
        // A frame that is not complete stays in the buffer for the next call.
        if (used_ - pos < span) break;
        // Frames of another kind are passed over without being counted.
        if (h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) {
            if (le::Load32(buf_.data() + pos + wire::kFrameHeaderSize + 24) != 0)
                return -1;  // refused
            ++answers;
        }
        pos += span;
    }
    std::memmove(buf_.data(), buf_.data() + pos, used_ - pos);
    used_ -= pos;
    return answers;
}

bool RouterStreamClient::Stream(uint32_t count, uint32_t window) {
    uint32_t sent = 0, answered = 0;
    while (sent < window && sent < count) {
        if (!Send()) return false;
        ++sent;
    }
    while (answered < count) {
        const int got = Answers();
        if (got < 0) return false;
        for (int i = 0; i < got; ++i) {
            ++answered;
            // Each answer frees one place. With count 100 and window 64, 64 messages go out at
            // first and the other 36 follow one per answer.
            if (sent < count) {
                if (!Send()) return false;
                ++sent;
            }
        }
    }
    return true;
}

}  // namespace oxqel::bench
