// RemoteLinks: the timer's round, dialling with back-off, accepting, name look-ups, and the
// transport's start (TCP connect, TLS handshake) up to the hello.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "node_net_id.h"
#include "oxqel/internal/net_id_text.h"
#include "remote_link_state.h"

namespace oxqel::link {

void RemoteLinks::Tick() {
    const uint64_t now = router::os::MonotonicMs();
    const uint64_t keepAliveMs = options_.timeoutMs / 5;
    for (auto& l : links_) {
        Link& link = *l;
        if (link.phase == Link::Phase::kClosed || link.closeWhenBack) continue;
        if (link.phase != Link::Phase::kUp) {
            const uint32_t limitMs =
                link.dialled ? options_.timeoutMs : std::min(options_.timeoutMs, kHelloTimeoutMs);
            if (now - link.openedMs > limitMs) {
                if (!link.dialled) ++engine_->Counters().linksHelloTimedOut;
                Refuse(link, Reason::kTimeout,
                       "no handshake within " + std::to_string(limitMs) + " ms");
            }
            continue;
        }
        if (now - link.lastHeardMs > options_.timeoutMs) {
            Refuse(link, Reason::kTimeout,
                   "nothing heard for " + std::to_string(options_.timeoutMs) + " ms");
        } else if (now - link.lastSentMs >= keepAliveMs && link.Waiting() == 0) {
            Queue(link, LinkKind::kKeepAlive, nullptr, 0);
        }
    }
    for (auto& r : routes_) DialIfDue(*r, now);
    for (Listener& l : listeners_) {
        if (l.paused) l.paused = !poller_.Add(l.fd, &l, false);
    }
    if (spare_ < 0) spare_ = router::os::OpenSpareDescriptor();
    if (++ticks_ % (1000 / TickMs()) == 0) CheckStore();
}

void RemoteLinks::ProblemOf(RouteState& route, const std::string& problem) {
    if (problem == route.problem) return;
    route.problem = problem;
    log_("link " + route.route.name + " (" + NetIdText(route.route.netId) + "): " + problem);
}

void RemoteLinks::DialFailed(RouteState& route, const std::string& why) {
    ProblemOf(route, why);
    route.nextDialMs = router::os::MonotonicMs() + route.backOffMs;
    route.backOffMs = std::min(route.backOffMs * 2, kMaxBackOffMs);
}

void RemoteLinks::DialIfDue(RouteState& route, uint64_t now) {
    if (route.up || route.dialling || route.resolving || now < route.nextDialMs) return;
    if (route.route.tls && !tls_) return DialFailed(route, "cannot dial over TLS: " + tlsProblem_);
    tcp::Endpoint address;
    if (tcp::ParseAddress(route.route.host, route.route.port, &address)) {
        route.addresses = {address};
        route.resolved = true;
        return Connect(route);
    }
    route.resolving = nextTicket_++;
    if (!resolver_.Ask(route.resolving, route.route.host, route.route.port)) {
        route.resolving = 0;
        DialFailed(route, "cannot look up " + route.route.host + ": no resolver");
    }
}

void RemoteLinks::Resolved() {
    for (Resolver::Answer& answer : resolver_.Take()) {
        RouteState* route = nullptr;
        for (auto& r : routes_) {
            if (r->resolving == answer.ticket) route = r.get();
        }
        if (!route) continue;  // removed since
        route->resolving = 0;
        const bool found = !answer.endpoints.empty();
        if (found) {
            route->addresses = std::move(answer.endpoints);
            route->resolved = true;
        }
        for (auto& link : links_) {
            if (link->route != route || link->phase != Link::Phase::kChecking) continue;
            if (found) {
                CheckAccepted(*link);
                // What came while it waited: in its buffer, and in the stream's records.
                if (link->phase == Link::Phase::kUp &&
                    (link->in.Used() == 0 || HandleFrames(*link)) && link->stream->Buffered()) {
                    ReadFrom(*link);
                }
            } else {
                Refuse(*link, Reason::kAddressMismatch, answer.why);
            }
        }
        if (!found) {
            DialFailed(*route, answer.why);
        } else if (!route->up && !route->dialling &&
                   router::os::MonotonicMs() >= route->nextDialMs) {
            Connect(*route);
        }
    }
}

void RemoteLinks::Connect(RouteState& route) {
    const tcp::Endpoint address = route.addresses[route.nextAddress++ % route.addresses.size()];
    uint32_t error = 0;
    const int fd = tcp::Connect(address, &error);
    if (fd < 0)
        return DialFailed(route, "cannot connect to " + address.Text() + ": " +
                                     std::strerror(static_cast<int>(error)));
    Link* link = AddLink(fd, true, route.route.tls, address);
    if (!link) return DialFailed(route, "out of memory");
    link->route = &route;
    route.dialling = link;
    if (!poller_.Add(fd, link, true)) Close(*link, "cannot poll the connection");
}

// A few connections a round: the rest wait in the backlog, and the listener is ready again in
// the next round, after local routing had its turn.
void RemoteLinks::Accept(Listener& listener) {
    for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
        tcp::Endpoint peer;
        uint32_t error = 0;
        const int fd = tcp::Accept(listener.fd, &peer, &error);
        if (fd < 0) {
            if (error == EMFILE || error == ENFILE) AtDescriptorLimit(listener);
            return;
        }
        refusingAtLimit_ = false;
        if (!MayWait(fd, peer)) continue;
        Link* link = AddLink(fd, false, listener.tls, peer);
        if (!link) continue;
        link->polledWrite = false;
        if (!poller_.Add(fd, link, false)) {
            Close(*link, "cannot poll the connection");
            continue;
        }
        StartTransport(*link);
    }
}

// The listener stays ready while a connection waits: take each with the spare descriptor and
// close it, or, without one, stop watching the listener until the next tick.
void RemoteLinks::AtDescriptorLimit(Listener& listener) {
    if (!refusingAtLimit_) log_("at the limit of open descriptors: refusing links");
    refusingAtLimit_ = true;
    for (;;) {
        router::os::Close(spare_);
        tcp::Endpoint peer;
        uint32_t error = 0;
        const int fd = tcp::Accept(listener.fd, &peer, &error);
        router::os::Close(fd);
        spare_ = router::os::OpenSpareDescriptor();
        if (fd < 0 && error != EMFILE && error != ENFILE) return;
        if (fd < 0 || spare_ < 0) break;
    }
    poller_.Remove(listener.fd);
    listener.paused = true;
}

bool RemoteLinks::MayWait(int fd, const tcp::Endpoint& peer) {
    size_t waiting = 0, fromPeer = 0;
    for (const auto& l : links_) {
        if (l->dialled || l->phase == Link::Phase::kUp || l->phase == Link::Phase::kClosed)
            continue;
        ++waiting;
        if (l->peer.SameIp(peer)) ++fromPeer;
    }
    const uint64_t limit = options_.descriptorLimit;
    const uint64_t reserve = std::min(kLocalReserve, limit / 4);
    const char* why = nullptr;
    uint32_t kind = 0;
    if (limit != 0 && static_cast<uint64_t>(fd) + reserve >= limit) {
        why = "fewer descriptors left than kept for local ports";
        kind = kLogReserve;
    } else if (waiting >= kMaxWaitingLinks) {
        why = "too many connections wait for their hello";
        kind = kLogWaiting;
    } else if (fromPeer >= kMaxWaitingPerAddress) {
        why = "too many connections from this address wait for their hello";
        kind = kLogWaitingFromPeer;
    }
    if (!why) return true;
    router::os::Close(fd);
    ++engine_->Counters().linksRefusedWaiting;
    LogLimited(kind, "link from " + peer.Text() + " closed at once: " + why);
    return false;
}

RemoteLinks::Link* RemoteLinks::AddLink(int fd, bool dialled, bool tls, const tcp::Endpoint& peer) {
    std::unique_ptr<Link> link(
        new (std::nothrow) Link(budget_, fd, dialled, tls, peer, router::os::MonotonicMs()));
    if (!link) {
        router::os::Close(fd);
    } else if (link->in.Allocate()) {
        try {
            links_.push_back(std::move(link));
            return links_.back().get();
        } catch (const std::bad_alloc&) {
        }
    }
    ++engine_->Counters().allocationFailures;
    return nullptr;  // the link's end closed its socket
}

void RemoteLinks::Connected(Link& link) {
    const uint32_t error = tcp::ConnectResult(link.fd);
    if (error != 0)
        return Close(link, "cannot connect to " + link.peer.Text() + ": " +
                               std::strerror(static_cast<int>(error)));
    StartTransport(link);
}

void RemoteLinks::StartTransport(Link& link) {
    if (!link.tls) {
        link.stream = MakePlainStream(link.fd);
        return HelloPhase(link);
    }
    std::string why;
    if (tls_) link.stream = tls_->MakeStream(link.fd, link.dialled, &why);
    if (!link.stream) return Close(link, tls_ ? why : "TLS is not configured: " + tlsProblem_);
    link.phase = Link::Phase::kTls;
    const uint64_t limitMs =
        link.dialled ? options_.timeoutMs : std::min(options_.timeoutMs, kHelloTimeoutMs);
    poller_.Remove(link.fd);
    link.inHandshake =
        handshakes_.Start(&link, link.fd, link.stream.get(), link.openedMs + limitMs);
    if (!link.inHandshake) return Close(link, "out of memory");
}

void RemoteLinks::HandshakesDone() {
    for (const TlsHandshakes::Result& r : handshakes_.Take()) {
        auto it = std::find_if(links_.begin(), links_.end(),
                               [&](const std::unique_ptr<Link>& l) { return l.get() == r.tag; });
        if (it == links_.end()) continue;
        Link& link = **it;
        link.inHandshake = false;
        link.polledRead = true;
        link.polledWrite = false;
        if (!poller_.Add(link.fd, &link, false)) {
            Close(link, "cannot poll the connection");
        } else if (link.closeWhenBack) {
            Close(link, link.closeWhy);
        } else if (r.late) {
            if (!link.dialled) ++engine_->Counters().linksHelloTimedOut;
            Refuse(link, Reason::kTimeout, "no TLS handshake in time");
        } else if (r.outcome == Io::kDone) {
            link.wantWrite = false;
            HelloPhase(link);
        } else {
            TlsFailed(link);
        }
    }
}

void RemoteLinks::TlsFailed(Link& link) {
    std::string why =
        "TLS handshake with " + link.peer.Text() + " failed: " + link.stream->Failure();
    if (link.stream->NothingOfTlsHeard()) {
        why += link.dialled ? " (likely a plain TCP listener; the route asks for TLS)"
                            : " (likely a plain TCP dialler; this listener takes TLS only)";
    }
    if (!link.dialled) {
        ++tlsFailed_;
        LogLimited(kLogTlsFailed, "link from " + link.peer.Text() + " refused: " + why);
    }
    Close(link, why);
}

// The dialler speaks first; the accepting side answers once it has checked the dialler's hello.
void RemoteLinks::HelloPhase(Link& link) {
    link.phase = Link::Phase::kHello;
    if (link.dialled) SendHello(link);
    Repoll(link);
    if (link.stream->Buffered()) ReadFrom(link);  // TLS records that came with the handshake
}

void RemoteLinks::SendHello(Link& link) {
    uint8_t body[kHelloSize];
    StoreHello(body, Hello{kProtocolVersion, ownNetId_});
    Queue(link, LinkKind::kHello, body, sizeof body);
}

}  // namespace oxqel::link
