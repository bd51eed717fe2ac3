// The state RemoteLinks keeps per route and per connection; shared by its source files only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mailbox.h"
#include "remote_links.h"
#include "tcp.h"

namespace oxqel::link {

inline constexpr size_t kMaxSourcesPerRoute = 64;

struct RemoteLinks::RouteState {
    explicit RouteState(Route r) : route(std::move(r)) {}

    Route route;
    std::vector<tcp::Endpoint> addresses;  // of its host, as last looked up
    bool resolved = false;
    uint64_t resolving = 0;    // the ticket of the look-up under way, 0 when none
    Link* up = nullptr;        // the link in use
    Link* dialling = nullptr;  // a dial under way
    uint64_t nextDialMs = 0;
    uint32_t backOffMs = kFirstBackOffMs;
    size_t nextAddress = 0;
    LinkCounters counters;
    std::string problem;  // the last failure, logged when it changes
    struct Source {
        uint16_t port;
        uint64_t messages;
    };
    std::vector<Source> sources;  // the peer's ports that sent here, at most kMaxSourcesPerRoute
};

struct RemoteLinks::Link {
    enum class Phase {
        kConnecting,  // dialled, the TCP connect under way
        kTls,         // the TLS handshake
        kHello,       // waiting for the peer's hello
        kChecking,    // accepted: waiting for its route's host to be looked up
        kUp,
        kClosed,
    };

    Link(router::InputBudget& budget, int fd_, bool dialled_, bool tls_, const tcp::Endpoint& peer_,
         uint64_t now)
        : fd(fd_),
          dialled(dialled_),
          tls(tls_),
          peer(peer_),
          in(budget),
          openedMs(now),
          lastHeardMs(now),
          lastSentMs(now) {}
    ~Link() { router::os::Close(fd); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Bytes queued and not yet written.
    size_t Waiting() const { return out.Bytes() - frontSent; }

    int fd;
    const bool dialled;
    const bool tls;
    const tcp::Endpoint peer;
    Phase phase = Phase::kConnecting;
    RovNetId_ peerId{};
    RouteState* route =
        nullptr;  // known from the start when dialled, after the hello when accepted
    std::unique_ptr<Stream> stream;
    router::InputBuffer in;
    router::Mailbox out;
    size_t frontSent = 0;  // bytes of the first queued frame already written
    uint64_t openedMs, lastHeardMs, lastSentMs;
    uint64_t upMs = 0;
    bool dirty = false;
    // Its socket and stream are the handshake thread's; a close waits for them to come back.
    bool inHandshake = false;
    bool closeWhenBack = false;
    std::string closeWhy;
    bool wantWrite = false;  // the stream waits to write more
    bool polledRead = true, polledWrite = true;
};

}  // namespace oxqel::link
