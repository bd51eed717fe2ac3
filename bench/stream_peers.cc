/*
 * Runs three ends of a framed socket stream: a relay that routes messages by target port, an echo
 * that turns messages into answers, and a sender that keeps a window of them outstanding. The echo
 * and the sender first obtain their socket through the registration handshake, which the relay
 * answers from its port table. All three receive into a buffer, walk its whole frames with one
 * shared routine, then move the unfinished tail to the front, so a frame may arrive split over
 * several reads. Output is gathered before it is written, to keep the number of writes low.
 */
#include "stream_peers.h"

#include <oxqel/byte_order.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "os.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::bench {

namespace {

constexpr size_t kHead = wire::kFrameHeaderSize;
constexpr int kSendMs = 10000;
constexpr uint16_t kFirstDynamic = 32768;

// Walks the whole frames at the front of buf; calls frame(kind, body, size, span) for each.
// Returns the bytes they take.
template <typename Frame>
size_t EachFrame(uint8_t* buf, size_t used, Frame&& frame) {
    // pos never passes used, so the unsigned difference cannot wrap. The header is copied out
    // before the call, so the callback may overwrite the frame, as the echo does.
    size_t pos = 0;
    while (used - pos >= kHead) {
        const wire::FrameHeader h = wire::LoadFrameHeader(buf + pos);
        const size_t span = wire::FrameSpan(h.size);
        if (used - pos < span) break;
        frame(h.kind, buf + pos + kHead, h.size, span);
        pos += span;
    }
    return pos;
}

// Body layout: tag, a zero result word, then the data. The resize zero-fills whatever the span
// holds beyond the body, and at is an offset because growing out may move its storage.
void AppendAnswer(std::vector<uint8_t>& out, uint32_t tag, const void* data, size_t size) {
    const size_t body = wire::kAnswerPrefixSize + size;
    const size_t at = out.size();
    out.resize(at + wire::FrameSpan(body), 0);
    wire::StoreFrameHeader(out.data() + at, wire::FrameKind::kAnswer, static_cast<uint32_t>(body));
    le::Store32(out.data() + at + kHead, tag);
    le::Store32(out.data() + at + kHead + 4, 0);
    if (size) std::memcpy(out.data() + at + kHead + 8, data, size);
}

}  // namespace

int RunRoutingRelay(const std::string& socketPath, const RovNetId_& netId) {
    uint32_t error = 0;
    const int listener = router::os::Listen(socketPath, &error);
    if (listener < 0) return 1;
    router::os::Poller poller;
    // The null tag marks the listener; each connection is added with its Conn pointer instead.
    poller.Add(listener, nullptr, false);
    struct Conn {
        int fd;
        std::vector<uint8_t> in = std::vector<uint8_t>(64 * 1024);
        size_t used = 0;
        std::vector<uint8_t> out;
        // True while the connection is in the dirty list, so it is listed, and written to, once
        // per round.
        bool dirty = false;
        std::vector<uint16_t> ports;
    };
    // The table owns the connections through pointers because the poller, byPort and dirty hold
    // raw Conn addresses, which must survive a rehash.
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    // One entry for each 16-bit value, so a port read from a frame needs no range check.
    std::vector<Conn*> byPort(65536, nullptr);
    std::vector<Conn*> dirty;
    uint16_t nextPort = kFirstDynamic;
    auto markDirty = [&](Conn& c) {
        if (!c.dirty) dirty.push_back(&c);
        c.dirty = true;
    };
    auto request = [&](Conn& c, const uint8_t* body, size_t size) {
        const uint32_t tag = le::Load32(body);
        const uint32_t code = le::Load32(body + 4);
        const uint8_t* in = body + wire::kRequestPrefixSize;
        const size_t inSize = size - wire::kRequestPrefixSize;
        if (code == wire::kIoNetId) {
            AppendAnswer(c.out, tag, netId.octets, sizeof netId.octets);
        } else if (code == wire::kIoRegisterPort && inSize >= wire::kRegisterRecordSize) {
            uint16_t port = le::Load16(in + 4);
            // A caller gets the port it names only with a first word of 1 and a nonzero port;
            // otherwise the next dynamic number is dealt out.
            const bool use = le::Load32(in) == 1 && port != 0;
            const uint32_t flags = le::Load32(in + 12);
            // A 1 at offset 48 releases the port, but only if this connection still holds it. The
            // number stays in c.ports, which is harmless because the teardown checks the holder
            // again.
            if (le::Load32(in + 48) == 1) {
                if (byPort[port] == &c) byPort[port] = nullptr;
            } else if (!(flags & wire::kSecondRegistrationFlag)) {
                if (!use) port = nextPort++;
                // A later registration of the same port replaces the earlier one, and messages
                // then go to the newer connection.
                byPort[port] = &c;
                c.ports.push_back(port);
            }
            uint8_t answer[4];
            le::Store16(answer, port);
            le::Store16(answer + 2, 0);
            AppendAnswer(c.out, tag, answer, sizeof answer);
        } else {
            // Other codes, and registrations with too short a record, get an empty answer with
            // result 0, so the requester is not left waiting.
            AppendAnswer(c.out, tag, nullptr, 0);
        }
        markDirty(c);
    };
    router::os::Poller::Ready ready[256];
    for (;;) {
        const int n = poller.Wait(ready, 256, -1);
        for (int i = 0; i < n; ++i) {
            if (!ready[i].tag) {
                router::PeerInfo peer;
                for (int fd; (fd = router::os::Accept(listener, &peer, &error)) >= 0;) {
                    auto c = std::make_unique<Conn>();
                    c->fd = fd;
                    poller.Add(fd, c.get(), false);
                    // Moving the pointer leaves the Conn where it is, so the tag just given to the
                    // poller stays valid.
                    conns[fd] = std::move(c);
                }
                continue;
            }
            Conn& c = *static_cast<Conn*>(ready[i].tag);
            const long got =
                router::os::Receive(c.fd, c.in.data() + c.used, c.in.size() - c.used, &error);
            // End of stream or a real error. The raw pointers in the poller, byPort and dirty must
            // go before the erase destroys the connection; it may be in dirty already because an
            // earlier connection of this round sent it a message.
            if (got == 0 || (got < 0 && error != EAGAIN && error != EINTR)) {
                poller.Remove(c.fd);
                router::os::Close(c.fd);
                for (uint16_t port : c.ports) {
                    if (byPort[port] == &c) byPort[port] = nullptr;
                }
                std::erase(dirty, &c);
                conns.erase(c.fd);
                continue;
            }
            if (got < 0) continue;
            c.used += static_cast<size_t>(got);
            const size_t taken = EachFrame(
                c.in.data(), c.used,
                [&](uint32_t kind, const uint8_t* body, uint32_t size, size_t span) {
                    if (kind == static_cast<uint32_t>(wire::FrameKind::kRequest))
                        return request(c, body, size);
                    if (kind != static_cast<uint32_t>(wire::FrameKind::kMessage) || size < 32)
                        return;
                    // The target port follows the six bytes of the net id at the start of the
                    // message head.
                    Conn* to = byPort[le::Load16(body + 6)];
                    if (!to) return;
                    // The frame is forwarded unchanged, header included; a message for an
                    // unregistered port is dropped without an answer.
                    to->out.insert(to->out.end(), body - kHead, body - kHead + span);
                    markDirty(*to);
                });
            std::memmove(c.in.data(), c.in.data() + taken, c.used - taken);
            c.used -= taken;
            // Doubling also keeps the next receive from being offered zero bytes, whose result of
            // 0 would read as a closed connection. A 100 KiB frame fills 64 KiB, then completes in
            // 128 KiB.
            if (c.used == c.in.size())
                c.in.resize(c.in.size() * 2);  // a frame larger than the buffer
        }
        // Runs after all ready connections were read, so frames from several senders to one target
        // share a write. A failed send ends the whole relay.
        for (Conn* c : dirty) {
            c->dirty = false;
            if (!router::os::SendAll(c->fd, c->out.data(), c->out.size(), kSendMs)) return 1;
            c->out.clear();
        }
        dirty.clear();
    }
}

int RegisterRawPort(const std::string& socketPath, uint16_t port) {
    uint32_t error = 0;
    const int fd = router::os::Connect(socketPath, &error);
    if (fd < 0) return -1;
    // Zeroed, so record fields not set below are 0, among them the word at offset 48 that would
    // ask for a release.
    uint8_t frame[wire::FrameSpan(wire::kRequestPrefixSize + wire::kRegisterRecordSize)] = {};
    wire::StoreFrameHeader(
        frame, wire::FrameKind::kRequest,
        static_cast<uint32_t>(wire::kRequestPrefixSize + wire::kRegisterRecordSize));
    uint8_t* body = frame + kHead;
    le::Store32(body, 1);  // tag
    le::Store32(body + 4, wire::kIoRegisterPort);
    le::Store32(body + 8, wire::kRegisterAnswerSize);
    uint8_t* record = body + wire::kRequestPrefixSize;
    le::Store32(record, 1);
    le::Store16(record + 4, port);
    le::Store32(record + 8, ROVPORT_R3);
    le::Store32(record + 12, ROVPORTFLAG_R3);
    // Exactly one answer frame long, so the loop cannot consume bytes of messages that follow it.
    uint8_t answer[wire::FrameSpan(wire::kAnswerPrefixSize + wire::kRegisterAnswerSize)];
    size_t got = 0;
    if (!router::os::SendAll(fd, frame, sizeof frame, kSendMs)) goto fail;
    while (got < sizeof answer) {
        if (!router::os::WaitReadable(fd, kSendMs)) goto fail;
        const long n = router::os::Receive(fd, answer + got, sizeof answer - got, &error);
        if (n <= 0 && !(n < 0 && (error == EAGAIN || error == EINTR))) goto fail;
        if (n > 0) got += static_cast<size_t>(n);
    }
    // Success needs an answer frame, a zero result word, and a zero in the two bytes after the
    // returned port.
    if (le::Load32(answer) != static_cast<uint32_t>(wire::FrameKind::kAnswer) ||
        le::Load32(answer + kHead + 4) != 0 || le::Load16(answer + kHead + 10) != 0) {
        goto fail;
    }
    return fd;
fail:
    // Every failure after the connect closes the socket here; on success it belongs to the caller.
    router::os::Close(fd);
    return -1;
}

// Returns 0 when the peer closes, and 1 when registration or a send fails or nothing arrives for
// ten minutes.
int RunBatchingEcho(const std::string& socketPath, uint16_t port) {
    const int fd = RegisterRawPort(socketPath, port);
    if (fd < 0) return 1;
    std::vector<uint8_t> buf(256 * 1024);
    size_t used = 0;
    uint32_t error = 0;
    for (;;) {
        if (!router::os::WaitReadable(fd, 600000)) return 1;
        const long got = router::os::Receive(fd, buf.data() + used, buf.size() - used, &error);
        if (got == 0) return 0;
        if (got < 0) continue;
        used += static_cast<size_t>(got);
        // The answers are the messages themselves, turned round in place and packed to the
        // front: one write for all of them.
        size_t out = 0;
        const size_t taken = EachFrame(
            buf.data(), used, [&](uint32_t kind, uint8_t* body, uint32_t size, size_t span) {
                if (kind != static_cast<uint32_t>(wire::FrameKind::kMessage) || size < 32) return;
                uint8_t addr[8];
                // Swaps the two 8-byte addresses, target and source, so the router carries the
                // message back to its sender.
                std::memcpy(addr, body, 8);
                std::memmove(body, body + 8, 8);
                std::memcpy(body + 8, addr, 8);
                le::Store16(body + 18, le::Load16(body + 18) | ROVSTATE_RESPONSE);
                uint8_t* frame = body - kHead;
                // Skipped frames leave gaps, which later answers close. If a 48-byte frame is
                // skipped, the next moves down 48 bytes; out never passes the current frame, so
                // only handled bytes are overwritten.
                if (frame != buf.data() + out) std::memmove(buf.data() + out, frame, span);
                out += span;
            });
        // The send must come before the move below, which overwrites the answers at the front.
        if (out && !router::os::SendAll(fd, buf.data(), out, kSendMs)) return 1;
        std::memmove(buf.data(), buf.data() + taken, used - taken);
        used -= taken;
    }
}

BatchingSender::~BatchingSender() { router::os::Close(fd_); }

bool BatchingSender::Connect(const std::string& socketPath, uint16_t ownPort,
                             const RovAddr_& target, uint32_t payload) {
    fd_ = RegisterRawPort(socketPath, ownPort);
    if (fd_ < 0) return false;
    span_ = wire::FrameSpan(32 + payload);
    constexpr uint32_t kMaxWindow = 1024;
    // Builds every frame once, with zero payload, so that sending only writes ready bytes.
    frames_.assign(span_ * kMaxWindow, 0);
    for (uint32_t i = 0; i < kMaxWindow; ++i) {
        uint8_t* frame = frames_.data() + i * span_;
        wire::StoreFrameHeader(frame, wire::FrameKind::kMessage, 32 + payload);
        // The source is ownPort on the target's net id, and the last field numbers the frames from
        // 0 to 1023.
        RovHead head{target, {target.netId, ownPort}, 7, 0, payload, 0, i};
        std::memcpy(frame + kHead, &head, sizeof head);
    }
    return true;
}

bool BatchingSender::Send(uint32_t frames) {
    while (frames > 0) {
        // Larger requests reuse the same frames: 2500 go out as 1024, 1024 and 452.
        const uint32_t n =
            std::min<uint32_t>(frames, static_cast<uint32_t>(frames_.size() / span_));
        if (!router::os::SendAll(fd_, frames_.data(), n * span_, kSendMs)) return false;
        frames -= n;
    }
    return true;
}

// Each answer releases one new frame, so at most window are outstanding. With count 10 and window
// 4, three answers to the first four release min(3, 10 - 4) = 3 more.
bool BatchingSender::Stream(uint32_t count, uint32_t window) {
    uint32_t sent = std::min(window, count), answered = 0;
    if (!Send(sent)) return false;
    uint32_t error = 0;
    while (answered < count) {
        if (!router::os::WaitReadable(fd_, 10000)) return false;
        const long got = router::os::Receive(fd_, in_.data() + used_, in_.size() - used_, &error);
        if (got == 0) return false;
        if (got < 0) continue;
        used_ += static_cast<size_t>(got);
        uint32_t messages = 0;
        bool refused = false;
        const size_t taken =
            EachFrame(in_.data(), used_, [&](uint32_t kind, const uint8_t* body, uint32_t, size_t) {
                if (kind != static_cast<uint32_t>(wire::FrameKind::kMessage)) return;
                // A nonzero error word in the head, at offset 24, fails the whole stream.
                if (le::Load32(body + 24) != 0) refused = true;
                ++messages;
            });
        if (refused) return false;
        std::memmove(in_.data(), in_.data() + taken, used_ - taken);
        used_ -= taken;
        answered += messages;
        const uint32_t more = std::min(messages, count - sent);
        if (more && !Send(more)) return false;
        sent += more;
    }
    return true;
}

}  // namespace oxqel::bench
