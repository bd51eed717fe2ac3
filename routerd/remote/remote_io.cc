// RemoteLinks: bytes in and out of a link, the frames received, and the end of a link.
#include <oxqel/error_codes.h>

#include <cstring>

#include "node_net_id.h"
#include "oxqel/internal/net_id_text.h"
#include "remote_link_state.h"

namespace oxqel::link {

// Why a plain link's handshake fails when one side speaks TLS: the other's bytes are no frame,
// or a TLS listener closes at once. Empty for a TLS link or one past its hello.
std::string RemoteLinks::TlsHint(const Link& link, const uint8_t* bytes, size_t size) {
    if (link.tls || link.phase != Link::Phase::kHello) return {};
    // These are the content-type bytes that open a TLS record, so the first byte received is
    // enough to tell TLS from a hello.
    constexpr uint8_t kRecordAlert = 0x15, kRecordHandshake = 0x16;
    if (size > 0 && (bytes[0] == kRecordHandshake || bytes[0] == kRecordAlert)) {
        return link.dialled
                   ? " (the peer speaks TLS: likely a TLS listener; the route is plain TCP)"
                   : " (the peer speaks TLS: likely a TLS dialler; this listener is plain TCP)";
    }
    // Size 0 stands for a stream that ended or failed. Only a dialled link gets the hint then; an
    // accepted one that just closes gives no clue.
    if (size == 0 && link.dialled)
        return " before its hello (likely a TLS listener; the route is plain TCP)";
    return {};
}

// Entry for a link's socket events, called by Poll. Writing comes before reading, and the phase is
// tested again in between because FlushLink closes the link when a write fails. A link in
// kChecking is not read, so what its peer sends next waits in the socket until the route's host is
// known.
void RemoteLinks::Ready(Link& link, bool readable, bool writable) {
    switch (link.phase) {
        case Link::Phase::kConnecting:
            return Connected(link);
        case Link::Phase::kTls:
            return;  // the handshake thread's
        case Link::Phase::kClosed:
            return;
        default:
            break;
    }
    if (writable) FlushLink(link);
    if (readable && link.phase != Link::Phase::kClosed && link.phase != Link::Phase::kChecking)
        ReadFrom(link);
}

// Plain streams read once per readiness; a TLS stream is read until it has nothing left, since
// records it holds do not make the socket readable.
void RemoteLinks::ReadFrom(Link& link) {
    for (;;) {
        router::InputBuffer& in = link.in;
        if (in.Room() == 0) {
            // HandleFrames consumes whole frames from the front, so a full buffer starts at a
            // frame header, and the size in it says how much room that one frame needs.
            const size_t span = wire::FrameSpan(wire::LoadFrameHeader(in.Data()).size);
            switch (in.MakeRoom(span)) {
                case router::InputBuffer::Grow::kOk:
                    break;
                case router::InputBuffer::Grow::kOverBudget:
                    ++engine_->Counters().inputLimitClosed;
                    return Close(link, "a frame passed the input limit");
                case router::InputBuffer::Grow::kNoMemory:
                    ++engine_->Counters().allocationFailures;
                    return Close(link, "out of memory");
            }
            if (in.Room() == 0) return;  // whole frames wait for the link's check
        }
        size_t moved = 0;
        // Measured before the read, since it is compared with the bytes moved after Received has
        // counted them in.
        const size_t room = in.Room();
        switch (link.stream->Read(in.Data() + in.Used(), room, &moved)) {
            case Io::kDone:
                break;
            case Io::kWantRead:
                return;
            case Io::kWantWrite:
                link.wantWrite = true;
                return Repoll(link);
            case Io::kClosed:
                return Close(link, "closed by the peer" + TlsHint(link, nullptr, 0));
            case Io::kFailed:
                return Close(link,
                             "read failed: " + link.stream->Failure() + TlsHint(link, nullptr, 0));
        }
        in.Received(moved);
        if (moved == room) in.Filled();
        // Any bytes count as a sign of life, even part of a frame. TakeUp relies on this: with a
        // time-out of 1000 ms, a link that got bytes 400 ms ago is healthy, and one silent for 600
        // ms is not.
        link.lastHeardMs = router::os::MonotonicMs();
        if (link.route) link.route->counters.bytesIn += moved;
        // The order of these tests matters: HandleFrames returns false once the link closed, and
        // Close has then reset the stream that the second test would use.
        if (!HandleFrames(link) || !link.stream->Tls() || link.phase == Link::Phase::kChecking)
            return;
    }
}

// Handles the whole frames received; false once the link closed.
bool RemoteLinks::HandleFrames(Link& link) {
    // Walks the buffer with pos and consumes only at the end, because frame.body points into the
    // buffer while the handlers run. The loop also stops when a hello moves the link to kChecking;
    // the frames behind that hello stay buffered.
    router::InputBuffer& in = link.in;
    size_t pos = 0;
    while (link.phase == Link::Phase::kHello || link.phase == Link::Phase::kUp) {
        LinkFrame frame;
        // The phase is passed afresh for each frame, so a message that arrives in the same read as
        // the hello is scanned as one on a link that is up, if the hello took it up.
        const Scan scan =
            NextFrame(in.Data() + pos, in.Used() - pos, link.phase == Link::Phase::kUp, &frame);
        if (scan == Scan::kNeedMore) break;
        if (scan == Scan::kMalformed) {
            Refuse(
                link, Reason::kProtocol,
                "malformed or unexpected frame" + TlsHint(link, in.Data() + pos, in.Used() - pos));
            return false;
        }
        pos += frame.span;
        switch (static_cast<LinkKind>(frame.kind)) {
            case LinkKind::kMessage:
                MessageHeard(link, frame.body, frame.size);
                break;
            case LinkKind::kHello:
                HelloHeard(link, frame.body, frame.size);
                break;
            case LinkKind::kKeepAlive:
                // Nothing to do: ReadFrom has already renewed lastHeardMs.
                break;
            case LinkKind::kRefusal: {
                uint32_t reason = 0;
                (void)LoadRefusal(frame.body, frame.size, &reason);
                const std::string name = link.route ? " " + link.route->route.name : "";
                // Counts as a refused handshake only before the link is up. A duplicate is neither
                // counted nor logged, being the normal end of one of two links when both nodes
                // dial at once.
                if (link.route && link.phase != Link::Phase::kUp &&
                    reason != static_cast<uint32_t>(Reason::kDuplicate)) {
                    ++link.route->counters.handshakesRefused;
                }
                const std::string why = std::string("the peer closed it: ") + ReasonText(reason);
                if (reason != static_cast<uint32_t>(Reason::kDuplicate))
                    log_("link" + name + " " + link.peer.Text() + ": " + why);
                // Must come before Close, which clears dialling and hands the same text to
                // DialFailed.
                if (link.route && link.route->dialling == &link)
                    link.route->problem = why;  // logged above
                Close(link, why);
                return false;
            }
        }
        // Both handlers above can lead to a close. The Link object itself lives on until Reap, so
        // its phase can still be read here.
        if (link.phase == Link::Phase::kClosed) return false;
    }
    if (link.phase == Link::Phase::kClosed) return false;
    in.Consume(pos);
    return true;
}

// A message from the peer: it must come from the peer's own net id.
void RemoteLinks::MessageHeard(Link& link, const uint8_t* message, uint32_t size) {
    // The link must have a route, as TakeUp ensures for one that is up. In the message, the
    // sender's net id starts at byte 8 and its port is the little-endian 16-bit number at byte 14.
    // A message with a foreign net id counts in both messagesIn and forgedDropped, and goes no
    // further.
    RouteState& route = *link.route;
    ++route.counters.messagesIn;
    RovNetId_ source;
    std::memcpy(source.octets, message + 8, sizeof source.octets);
    if (source != link.peerId) {
        ++route.counters.forgedDropped;
        return;
    }
    const uint16_t port = le::Load16(message + 14);
    // For status only: once kMaxSourcesPerRoute ports are known, a message from a new port is
    // still routed but its port is not recorded.
    auto& sources = route.sources;
    auto found = std::find_if(sources.begin(), sources.end(),
                              [port](const RouteState::Source& s) { return s.port == port; });
    if (found != sources.end()) {
        ++found->messages;
    } else if (sources.size() < kMaxSourcesPerRoute) {
        sources.push_back({port, 1});
    }
    engine_->RouteFromLink(message, size);
}

// Only queues; the bytes go out at the next FlushLink. The link may be closed on return, so a
// caller that goes on using it must look at its phase.
void RemoteLinks::Queue(Link& link, LinkKind kind, const void* body, size_t size) {
    if (!link.out.Append(static_cast<wire::FrameKind>(kind), body, size)) {
        ++engine_->Counters().allocationFailures;
        return Close(link, "out of memory");
    }
    MarkDirty(link);
}

void RemoteLinks::MarkDirty(Link& link) {
    // The flag keeps a link in dirty_ once however much is queued: three messages forwarded
    // between two flushes make one entry.
    if (link.dirty || link.phase == Link::Phase::kClosed) return;
    link.dirty = true;
    dirty_.push_back(&link);
}

// Writes until nothing waits or the stream would block. It can close the link, so callers test the
// phase afterwards.
void RemoteLinks::FlushLink(Link& link) {
    if (!link.stream || link.phase == Link::Phase::kTls || link.phase == Link::Phase::kClosed)
        return;
    router::Mailbox& out = link.out;
    while (link.Waiting() > 0) {
        size_t moved = 0;
        const Io io = link.stream->Write(out.Data() + link.frontSent, link.Waiting(), &moved);
        // Either answer parks the link: Flush passes over it while wantWrite is set, and Ready
        // comes back here when the socket is writable.
        if (io == Io::kWantWrite || io == Io::kWantRead) {
            link.wantWrite = true;
            return Repoll(link);
        }
        if (io != Io::kDone) return Close(link, "write failed: " + link.stream->Failure());
        link.lastSentMs = router::os::MonotonicMs();
        link.frontSent += moved;
        uint64_t messages = 0;
        // One write may end several frames and part of the next. With frames of 100 and 50 bytes
        // queued and 120 written, the first is popped, frontSent becomes 20 and 30 bytes still
        // wait. A message is counted once its last byte is written.
        for (size_t span; !out.Empty() && link.frontSent >= (span = out.FrontSpan());) {
            wire::FrameHeader h;
            const uint8_t* body = nullptr;
            (void)out.Front(h, body);
            if (h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) ++messages;
            link.frontSent -= span;
            out.PopFront();
        }
        // An accepted link has no route until its hello is matched to one.
        if (link.route) {
            link.route->counters.bytesOut += moved;
            link.route->counters.messagesOut += messages;
        }
    }
    link.wantWrite = false;
    Repoll(link);
}

// Derives the poller's interest from phase and wantWrite: a connecting link waits for writability
// alone, a checking one is not read, and an idle link that is up is only read. The poller is
// called just when that changes, and never while the handshake thread has the socket.
void RemoteLinks::Repoll(Link& link) {
    if (link.phase == Link::Phase::kClosed || link.inHandshake) return;
    const bool read =
        link.phase != Link::Phase::kChecking && link.phase != Link::Phase::kConnecting;
    const bool write = link.phase == Link::Phase::kConnecting || link.wantWrite;
    if (link.polledRead == read && link.polledWrite == write) return;
    link.polledRead = read;
    link.polledWrite = write;
    poller_.Modify(link.fd, &link, read, write);
}

// What still waits for a link that was up goes back to its senders as "no link".
void RemoteLinks::Close(Link& link, const std::string& why) {
    if (link.phase == Link::Phase::kClosed) return;
    // Put off while the handshake thread uses the socket. The first reason given is the one kept.
    if (link.inHandshake) {
        if (!link.closeWhenBack) {
            link.closeWhenBack = true;
            link.closeWhy = why;
            handshakes_.Cancel(&link);
        }
        return;
    }
    const bool wasUp = link.phase == Link::Phase::kUp;
    if (link.stream) link.stream->Shutdown();
    // The descriptor leaves the poller before it is closed, since its number may be reused at
    // once. For the same reason fd becomes -1, or the destructor would close it a second time.
    poller_.Remove(link.fd);
    link.stream.reset();
    router::os::Close(link.fd);
    link.fd = -1;
    link.phase = Link::Phase::kClosed;
    anyClosed_ = true;
    RouteState* route = link.route;
    link.route = nullptr;
    // A link that TakeUp replaced has lost its route by now, so closing it neither takes the route
    // down nor delays the next dial.
    if (route && route->up == &link) {
        route->up = nullptr;
        link.out.TakeMessages([&](const uint8_t* message, uint32_t size) {
            (void)size;
            ++route->counters.notSentDown;
            engine_->Refuse(message, kRovErrNoLinkToNode);
        });
        if (wasUp)
            log_("link " + route->route.name + " (" + NetIdText(route->route.netId) +
                 ") down: " + why);
        // The wait doubles with each loss up to kMaxBackOffMs, and TakeUp sets it back to
        // kFirstBackOffMs.
        route->nextDialMs = router::os::MonotonicMs() + route->backOffMs;
        route->backOffMs = std::min(route->backOffMs * 2, kMaxBackOffMs);
    } else if (route && route->dialling == &link) {
        route->dialling = nullptr;
        DialFailed(*route, why);
    }
    link.out.Clear();
    link.frontSent = 0;
}

// Frees closed links, at the end of a round when no caller still holds a reference to one. dirty_
// is cleaned first, because its plain pointers refer to objects that links_ owns.
void RemoteLinks::Reap() {
    if (!anyClosed_) return;
    anyClosed_ = false;
    std::erase_if(dirty_, [](const Link* link) { return link->phase == Link::Phase::kClosed; });
    std::erase_if(links_, [](const std::unique_ptr<Link>& link) {
        return link->phase == Link::Phase::kClosed;
    });
}

}  // namespace oxqel::link
