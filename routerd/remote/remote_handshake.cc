// RemoteLinks: the hello and the checks at its end, and one link per pair of nodes.
#include <oxqel/error_codes.h>

#include <algorithm>

#include "node_net_id.h"
#include "oxqel/internal/net_id_text.h"
#include "remote_link_state.h"

namespace oxqel::link {

void RemoteLinks::HelloHeard(Link& link, const uint8_t* body, uint32_t size) {
    Hello hello;
    switch (LoadHello(body, size, &hello)) {
        case HelloCheck::kMalformed:
            return Refuse(link, Reason::kProtocol, "malformed hello");
        case HelloCheck::kVersion:
            return Refuse(link, Reason::kVersion,
                          "peer speaks protocol version " + std::to_string(hello.version));
        case HelloCheck::kOk:
            break;
    }
    link.peerId = hello.netId;
    const std::string id = NetIdText(hello.netId);
    if (link.dialled) {
        RouteState& route = *link.route;
        if (hello.netId != route.route.netId)
            return Refuse(link, Reason::kWrongNode, "host answered as net id " + id);
        if (!CheckCertificate(link, route)) return;
        return TakeUp(route, link);
    }
    if (hello.netId == ownNetId_)
        return Refuse(link, Reason::kSameNode, "peer has this node's net id " + id);
    RouteState* route = FindRoute(hello.netId);
    if (!route) {
        ++notListed_;
        return Refuse(link, Reason::kNotListed, "net id " + id + " is not listed in the routes");
    }
    link.route = route;
    if (route->route.tls != link.tls) {
        return Refuse(link, Reason::kTransport,
                      route->route.tls ? "route " + route->route.name + " asks for TLS"
                                       : "route " + route->route.name + " is plain TCP");
    }
    link.phase = Link::Phase::kChecking;
    CheckAccepted(link);
}

// The peer's address must be one of its route's host; a host name is looked up first.
void RemoteLinks::CheckAccepted(Link& link) {
    RouteState& route = *link.route;
    if (!route.resolved) {
        tcp::Endpoint address;
        if (tcp::ParseAddress(route.route.host, route.route.port, &address)) {
            route.addresses = {address};
            route.resolved = true;
        } else {
            if (!route.resolving) {
                route.resolving = nextTicket_++;
                if (!resolver_.Ask(route.resolving, route.route.host, route.route.port)) {
                    route.resolving = 0;
                    return Refuse(link, Reason::kAddressMismatch,
                                  "cannot look up " + route.route.host);
                }
            }
            return Repoll(link);  // not read until the answer comes
        }
    }
    const bool listed = std::any_of(route.addresses.begin(), route.addresses.end(),
                                    [&](const tcp::Endpoint& a) { return a.SameIp(link.peer); });
    if (!listed) {
        return Refuse(link, Reason::kAddressMismatch,
                      "address " + link.peer.Text() + " is not host " + route.route.host +
                          " of route " + route.route.name);
    }
    if (!CheckCertificate(link, route)) return;
    SendHello(link);
    TakeUp(route, link);
}

bool RemoteLinks::CheckCertificate(Link& link, RouteState& route) {
    if (!link.tls || link.stream->PeerNames(route.route)) return true;
    Refuse(link, Reason::kCertificate,
           "certificate names neither net id " + NetIdText(route.route.netId) + " nor host " +
               route.route.host);
    return false;
}

// Two links for one pair: both nodes keep the one dialled by the node with the smaller net id,
// so they agree without a word, but only while the older link is young (both nodes dialled at
// once) or silent. A link that has been up for a link time-out and hears its peer (keep-alives
// come every fifth of it) stays: a newcomer that only claims the node's net id cannot take it
// over. When the same node dialled both, the newer stays only when the older went silent (the
// node gave up on it).
void RemoteLinks::TakeUp(RouteState& route, Link& link) {
    if (Link* other = route.up) {
        const uint64_t now = router::os::MonotonicMs();
        const bool healthy = now - other->lastHeardMs <= options_.timeoutMs / 2;
        const bool settled = now - other->upMs >= options_.timeoutMs;
        const bool sameSide = other->dialled == link.dialled;
        const bool keptForHealth = healthy && (sameSide || settled);
        const bool weAreSmaller = ownNetId_ < route.route.netId;
        const bool keepNew = !keptForHealth && (sameSide || link.dialled == weAreSmaller);
        if (!keepNew) {
            if (route.dialling == &link) route.dialling = nullptr;
            link.route = nullptr;
            if (keptForHealth) {
                ++route.counters.handshakesRefused;
                LogLimited(static_cast<uint32_t>(Reason::kDuplicate),
                           "link " + route.route.name + " from " + link.peer.Text() +
                               " refused: the link " + (other->dialled ? "to " : "from ") +
                               other->peer.Text() + " is up and heard");
            }
            return Refuse(link, Reason::kDuplicate, "the pair has a link already");
        }
        log_("link " + route.route.name + " (" + NetIdText(route.route.netId) + "): the link " +
             (other->dialled ? "to " : "from ") + other->peer.Text() + " is replaced by the link " +
             (link.dialled ? "to " : "from ") + link.peer.Text() +
             (healthy ? ""
                      : " (nothing heard on it for " + std::to_string(now - other->lastHeardMs) +
                            " ms)"));
        MoveQueued(*other, link);
        other->route = nullptr;
        route.up = nullptr;
        Refuse(*other, Reason::kDuplicate, "replaced by a newer link");
    }
    if (route.dialling == &link) route.dialling = nullptr;
    link.phase = Link::Phase::kUp;
    link.lastHeardMs = link.upMs = router::os::MonotonicMs();
    route.up = &link;
    route.backOffMs = kFirstBackOffMs;
    route.problem.clear();
    ++route.counters.timesUp;
    log_("link " + route.route.name + " (" + NetIdText(route.route.netId) +
         ") up: " + (link.dialled ? "dialled " : "accepted from ") + link.peer.Text() +
         (link.tls ? " over TLS" : ""));
    Repoll(link);
}

// What waits for a link that is replaced goes on the new one; a frame written in part cannot.
void RemoteLinks::MoveQueued(Link& from, Link& to) {
    wire::FrameHeader front;
    const uint8_t* body = nullptr;
    bool partial = from.frontSent > 0 && from.out.Front(front, body) &&
                   front.kind == static_cast<uint32_t>(wire::FrameKind::kMessage);
    from.out.TakeMessages([&](const uint8_t* message, uint32_t size) {
        if (partial) {
            engine_->Refuse(message, kRovErrNoLinkToNode);
        } else if (!to.out.Append(wire::FrameKind::kMessage, message, size)) {
            engine_->Refuse(message, kRovErrMailboxFull);
        }
        partial = false;
    });
    from.frontSent = 0;
    from.out.Clear();
    if (!to.out.Empty()) MarkDirty(to);
}

void RemoteLinks::Refuse(Link& link, Reason reason, const std::string& why) {
    if (link.phase == Link::Phase::kClosed) return;
    FlushLink(link);  // what was queued before goes first (a hello, say)
    if (link.phase == Link::Phase::kClosed) return;
    if (link.stream && link.Waiting() == 0 && link.phase != Link::Phase::kTls) {
        uint8_t frame[wire::kFrameHeaderSize + kRefusalSize];
        wire::StoreFrameHeader(frame, static_cast<wire::FrameKind>(LinkKind::kRefusal),
                               kRefusalSize);
        StoreRefusal(frame + wire::kFrameHeaderSize, reason);
        size_t moved = 0;
        (void)link.stream->Write(frame, sizeof frame, &moved);  // last words, as far as they go
    }
    const std::string where = link.dialled ? "to " + link.peer.Text() : "from " + link.peer.Text();
    const std::string name = link.route ? "link " + link.route->route.name + " " : "link ";
    if (reason != Reason::kDuplicate) {
        if (link.route && link.phase != Link::Phase::kUp) ++link.route->counters.handshakesRefused;
        const std::string line = name + where +
                                 (link.phase == Link::Phase::kUp ? " closed: " : " refused: ") +
                                 ReasonText(static_cast<uint32_t>(reason)) + " (" + why + ")";
        // Refusals of connections that came in are the peers' doing: bounded in the log.
        if (!link.dialled && link.phase != Link::Phase::kUp) {
            LogLimited(static_cast<uint32_t>(reason), line);
        } else {
            log_(line);
        }
    }
    Close(link, std::string(ReasonText(static_cast<uint32_t>(reason))) + ": " + why);
}

}  // namespace oxqel::link
