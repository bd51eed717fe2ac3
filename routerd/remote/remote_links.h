// The daemon's links to other nodes: the routes of the configuration store, a listener for
// links (plain, TLS, or both, off by default), dialling with capped exponential back-off, the
// handshake, one link per pair of nodes whoever dialled, keep-alive, and the messages that cross.
// To the engine it is the way to other nodes (RemoteNodes); to the daemon one more descriptor
// to poll and a list of links to flush each round. Runs on the daemon's thread, except the
// name look-ups (resolver.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "input_buffer.h"
#include "link_stream.h"
#include "link_wire.h"
#include "links_status.h"
#include "log_limiter.h"
#include "os.h"
#include "oxqel/internal/registry_store.h"
#include "resolver.h"
#include "route_table.h"
#include "tls_handshakes.h"

namespace oxqel::link {

struct LinkOptions {
    std::string listen;              // overrides the store's Listen when not empty
    std::string listenTls;           // overrides the store's ListenTls when not empty
    uint64_t linkBytes = 16u << 20;  // bytes that may wait for one link
    uint32_t timeoutMs = 5000;       // silence after which a link is closed
    uint64_t descriptorLimit = 0;    // the daemon's; 0: unknown, no reserve is kept
};

inline constexpr uint32_t kFirstBackOffMs = 100;
inline constexpr uint32_t kMaxBackOffMs = 10000;
// Connections taken on the listeners that have not yet said hello: at most this many in all and
// from one address; one that said nothing within the hello time-out (or the link time-out, when
// shorter) is closed. Beyond the bounds a connection is closed as soon as it is accepted.
inline constexpr size_t kMaxWaitingLinks = 64;
inline constexpr size_t kMaxWaitingPerAddress = 8;
inline constexpr uint32_t kHelloTimeoutMs = 5000;
// Descriptors kept for the local socket: a link connection is not kept when fewer than this
// many (a quarter of the limit, when that is less) would be left.
inline constexpr uint64_t kLocalReserve = 256;
// Connections the listeners take in one poll round, so that local routing never waits long
// for them; TLS handshakes run on a thread of their own (tls_handshakes.h).
inline constexpr int kAcceptsPerRound = 4;

class RemoteLinks final : public router::RemoteNodes {
public:
    using Logger = std::function<void(const std::string&)>;

    RemoteLinks(const LinkOptions& options, RegistryStore& store, const RovNetId_& ownNetId,
                router::InputBudget& budget, Logger log);
    ~RemoteLinks() override;
    RemoteLinks(const RemoteLinks&) = delete;
    RemoteLinks& operator=(const RemoteLinks&) = delete;

    // Reads the routes and settings, starts listening where configured. False with *why when a
    // listen address cannot be used or the poller cannot be made.
    bool Open(std::string* why);
    void Attach(router::Engine& engine) { engine_ = &engine; }
    // Readable while Poll has work.
    int Fd() const { return poller_.Fd(); }
    // Handles every ready descriptor of the links, without waiting.
    void Poll();
    // Writes what the links have queued.
    void Flush();
    bool HasQueued() const { return !dirty_.empty(); }
    // Tells every peer the router ends and writes out what is queued, within timeoutMs.
    void Shutdown(int timeoutMs);

    uint32_t Forward(const uint8_t* message, uint32_t size) override;
    uint32_t Request(const router::PeerInfo& peer, uint32_t code, const uint8_t* in,
                     uint32_t inSize, uint8_t* out, uint32_t outCapacity,
                     uint32_t* outSize) override;

private:
    struct RouteState;
    struct Link;
    struct Listener {
        int fd = -1;
        bool tls = false;
        bool paused = false;  // not watched: at the descriptor limit
        std::string address;
    };

    // remote_links.cc: the table and its reloads, the listeners, the log.
    void Reload();
    void ApplyRoutes(std::vector<Route> routes);
    void ApplyTlsSettings(const LinkSettings& settings);
    // The ports the store lists as forwarders, for the engine.
    void ApplyForwarders();
    RouteState* FindRoute(const RovNetId_& netId);
    RouteState* FindRouteByName(const std::string& name);
    void RemoveRoute(RouteState& route);
    bool OpenListener(const std::string& text, bool tls, std::string* why);
    void CheckStore();
    uint64_t TickMs() const;
    // A log line of a kind that outside peers can cause at will: at most one a second.
    void LogLimited(uint32_t kind, const std::string& line);

    // remote_dial.cc: dialling, accepting, the timer.
    void Tick();
    void DialIfDue(RouteState& route, uint64_t now);
    void Connect(RouteState& route);
    void DialFailed(RouteState& route, const std::string& why);
    void Accept(Listener& listener);
    void AtDescriptorLimit(Listener& listener);
    // Whether a connection just accepted from peer on fd may wait for its hello; else it is
    // closed, counted and (within the log's bound) logged.
    bool MayWait(int fd, const tcp::Endpoint& peer);
    // A link for fd in the list, or null (fd closed) without memory.
    Link* AddLink(int fd, bool dialled, bool tls, const tcp::Endpoint& peer);
    void Resolved();
    void Connected(Link& link);
    void StartTransport(Link& link);
    // The results of the handshake thread.
    void HandshakesDone();
    void TlsFailed(Link& link);
    void HelloPhase(Link& link);
    void SendHello(Link& link);
    void ProblemOf(RouteState& route, const std::string& problem);

    // remote_handshake.cc: hellos and the decisions at their end.
    void HelloHeard(Link& link, const uint8_t* body, uint32_t size);
    void CheckAccepted(Link& link);
    bool CheckCertificate(Link& link, RouteState& route);
    void TakeUp(RouteState& route, Link& link);
    void MoveQueued(Link& from, Link& to);
    void Refuse(Link& link, Reason reason, const std::string& why);

    // remote_io.cc: bytes in and out.
    void Ready(Link& link, bool readable, bool writable);
    void ReadFrom(Link& link);
    bool HandleFrames(Link& link);
    void MessageHeard(Link& link, const uint8_t* message, uint32_t size);
    void Queue(Link& link, LinkKind kind, const void* body, size_t size);
    void MarkDirty(Link& link);
    void FlushLink(Link& link);
    void Repoll(Link& link);
    void Close(Link& link, const std::string& why);
    static std::string TlsHint(const Link& link, const uint8_t* bytes, size_t size);
    void Reap();

    // remote_ctl.cc: the control requests.
    uint32_t AddRoute(const router::PeerInfo& peer, const uint8_t* in, uint32_t inSize);
    uint32_t RemoveRouteRequest(const router::PeerInfo& peer, const uint8_t* in, uint32_t inSize);
    uint32_t Status(uint8_t* out, uint32_t outCapacity, uint32_t* outSize);
    uint32_t Sources(uint8_t* out, uint32_t outCapacity, uint32_t* outSize);

    LinkOptions options_;
    RegistryStore& store_;
    const RovNetId_ ownNetId_;
    router::InputBudget& budget_;
    Logger log_;
    router::Engine* engine_ = nullptr;
    router::os::Poller poller_;
    Resolver resolver_;
    int timer_ = -1;
    Listener listeners_[2];
    std::unique_ptr<TlsContext> tls_;
    LinkSettings tlsSettings_;
    std::string tlsProblem_;
    bool loadedTls_ = false;
    std::vector<std::string> routeProblems_;
    std::string forwardersSaid_;  // the forwarders text last applied, or "!" and its problem
    std::vector<std::unique_ptr<RouteState>> routes_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<Link*> dirty_;
    TlsHandshakes handshakes_;  // after links_: its thread ends before their sockets close
    std::string storeStamp_;
    uint64_t nextTicket_ = 1;
    uint32_t ticks_ = 0;
    uint32_t notListed_ = 0;
    uint32_t tlsFailed_ = 0;
    bool anyClosed_ = false;
    LogLimiter limiter_;
    // Kinds of limited log lines beside the refusal reasons (link_wire.h).
    static constexpr uint32_t kLogReserve = 100, kLogWaiting = 101, kLogWaitingFromPeer = 102,
                              kLogTlsFailed = 103;
    int spare_ = -1;  // a descriptor held in reserve for refusing links at the limit
    bool refusingAtLimit_ = false;
};

}  // namespace oxqel::link
