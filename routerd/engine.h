// The router engine: ports and their links, routing by target address, bounded mailboxes,
// refusals, the started and stopped states and the notifications about them, the device
// requests, and the router's own port 1. One engine serves the oxrouter daemon and the
// in-process runtime; the hosts only move bytes between their links and the engine.
//
// An engine is not safe for concurrent use: the daemon calls it from its one thread, the
// runtime under its own lock. It never calls back into a host except through Link::TakeNow,
// Link::Queued and the host's RemoteNodes.
#pragma once

#include <oxqel/transport.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "link.h"
#include "pool_grants.h"

namespace oxqel::router {

// The host's way to other nodes (the daemon's links), for messages whose target net id is not
// this node's. A host without one refuses them with 7.
class RemoteNodes {
public:
    virtual ~RemoteNodes() = default;
    // Takes a message or an answer for another node (the bytes stay the caller's): 0 when it is
    // on its way, else the reason it is not (7 no route, 0x50C the link is down, 0x502 the link
    // holds too much already). Refusals of answers are not sent back.
    virtual uint32_t Forward(const uint8_t* message, uint32_t size) = 0;
    // A control request of the route family (wire::IsRouteRequest), answered as Engine::Request.
    virtual uint32_t Request(const PeerInfo& peer, uint32_t code, const uint8_t* in,
                             uint32_t inSize, uint8_t* out, uint32_t outCapacity,
                             uint32_t* outSize) = 0;
};

struct EngineConfig {
    RovNetId_ netId{};
    uint32_t mailboxMessages = 1024;
    uint64_t mailboxBytes = 64u << 20;
    uint64_t mailboxesBytes = 256u
                              << 20;  // what all mailboxes together may hold beyond 64 KiB each
    uint32_t pid = 0;                 // the hosting process, reported by the state request
    bool mayShutDown = false;  // the host ends when asked to (the daemon does, the runtime not)
    RemoteNodes* remote = nullptr;  // the host's links to other nodes, if it has any
};

// What the state request reports beside the state. The engine counts its own; the host keeps
// the input figures, which only it knows, up to date.
struct EngineCounters {
    uint32_t forgedRefused = 0;       // router notifications sent by ports, refused
    uint32_t inputLimitClosed = 0;    // connections closed: their frame passed the input limit
    uint32_t allocationFailures = 0;  // frames, notifications or connections lost for memory
    uint32_t mailboxFullRefused = 0;  // messages refused with 0x502: the target's mailbox was full
    uint32_t answersDropped = 0;      // answers and refusals for a port that is gone or full
    uint32_t connectionsRefused = 0;  // connections closed at once: the host had no descriptor
    uint64_t inputHeld = 0;           // bytes of input held beyond each link's standard buffer
    uint64_t inputLimit = 0;          // the bound of inputHeld; 0 for a host without input buffers
    // Reported only to a state request with room for the long record:
    uint32_t sourceRefused = 0;         // messages whose sender does not hold their source port
    uint32_t mailboxesFullRefused = 0;  // messages refused with 0x502: all mailboxes together full
    uint64_t queuedBytes = 0;           // what all mailboxes hold beyond 64 KiB each
    uint32_t linksRefusedWaiting = 0;   // link connections closed at once: too many before a hello
    uint32_t linksHelloTimedOut = 0;    // link connections closed: no hello in time
};

inline constexpr uint16_t kRouterPort = 1;
inline constexpr uint16_t kDynamicFirst = 32768;
inline constexpr uint16_t kDynamicLast = 65534;
inline constexpr uint16_t kInvalidPort = 65535;
inline constexpr uint32_t kMaxDriversPerLink = 64;

class Engine {
public:
    explicit Engine(const EngineConfig& config);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The link closed: its port is deregistered, its drivers are unloaded.
    void Detach(Link& link);

    // Routes one message of size bytes (32 + its length, checked by the caller) that from sent.
    // Its source must be a port of from's process, unless it is a forward from a sender
    // entitled to them; otherwise it is refused with 0x50D to from's own port. The bytes stay
    // the caller's.
    void Route(Link& from, const uint8_t* message, uint32_t size);
    // Routes a message that came over a link from another node: delivered here as from a local
    // port when its target is this node, refused with 7 otherwise (never sent on).
    void RouteFromLink(const uint8_t* message, uint32_t size);
    // Sends a message back to its sender as refused with error (nothing for an answer).
    void Refuse(const uint8_t* message, uint32_t error) { Refuse(message, error, 0); }

    // One device request from link. Returns 0 or an errno number; *outSize gets the bytes of
    // output written (at most outCapacity).
    uint32_t Request(Link& link, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                     uint32_t outCapacity, uint32_t* outSize);

    bool Started() const { return started_; }
    // Switches the state; every registered port hears of a change. Returns whether it changed.
    bool SetStarted(bool started);
    // Tells every registered port the router is removed.
    void Shutdown();
    // A peer allowed to control the router asked it to end; the host ends as on SIGTERM.
    bool ShutdownRequested() const { return shutdownRequested_; }

    EngineCounters& Counters() { return counters_; }
    // The host's links to other nodes, when it makes them after the engine.
    void SetRemoteNodes(RemoteNodes* remote) { config_.remote = remote; }
    // The ports whose holders may forward for other requesters, beside the router's own user
    // and root; replaces the earlier list.
    void SetForwarders(const std::vector<uint16_t>& ports);

    const RovNetId_& NetId() const { return config_.netId; }
    uint32_t PortCount() const { return portCount_; }
    // The link receiving for port, or null.
    Link* LinkOf(uint16_t port) const { return ports_[port]; }
    // Whether a target net id names this node.
    bool IsLocal(const RovNetId_& netId) const;

private:
    enum class Room { kYes, kMailboxFull, kAllFull };

    // Whether from may send a message with this header.
    bool MaySendAs(const Link& from, const RovHead& head) const;
    // The port from receives for or sends for, 0 when none.
    uint16_t OwnPort(const Link& from) const;
    void RefuseForged(const Link& from, const uint8_t* message);
    // False when the frame could not be queued for want of memory.
    bool Deliver(Link& link, wire::FrameKind kind, const uint8_t* body, size_t size);
    Room RoomFor(const Link& link, size_t bodySize) const;
    void RouteFrom(const uint8_t* message, uint32_t size, bool fromLink);
    // clearFlags: state flags the refusal does not carry back.
    void Refuse(const uint8_t* message, uint32_t error, uint16_t clearFlags);
    // Answers from a link go to local ports only; others may go on to another node.
    void DeliverAnswer(const uint8_t* answer, uint32_t size, bool fromLink = false);
    void ServeRouterPort(const uint8_t* message, uint32_t size);
    void SendStatus(Link& link, uint16_t port, uint16_t status);
    void Deregister(Link& link);

    uint32_t Register(Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                      uint32_t outCapacity, uint32_t* outSize);
    uint32_t LoadDriver(Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                        uint32_t outCapacity, uint32_t* outSize);
    uint32_t CloseDriver(Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                         uint32_t outCapacity, uint32_t* outSize);
    uint32_t DriverRequest(Link& link, const uint8_t* in, uint32_t inSize);
    uint32_t CtlState(uint8_t* out, uint32_t outCapacity, uint32_t* outSize);
    uint32_t PortLost(const Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                      uint32_t outCapacity, uint32_t* outSize);
    uint32_t CtlSwitch(Link& link, bool start, uint8_t* out, uint32_t outCapacity,
                       uint32_t* outSize);
    uint32_t CtlPorts(uint8_t* out, uint32_t outCapacity, uint32_t* outSize);
    uint32_t CtlShutdown(Link& link, uint8_t* out, uint32_t outCapacity, uint32_t* outSize);
    uint16_t FindDynamicPort();

    EngineConfig config_;
    bool started_ = true;
    bool shutdownRequested_ = false;
    EngineCounters counters_;
    std::unique_ptr<Link*[]> ports_;  // 65536 entries, the receiving link of each port
    // 65536 entries, the number of each port's latest registration: a sending connection's
    // announcement holds until the port is registered anew, so that the last messages of a port
    // that deregisters on its other connection still leave, and nobody else's later.
    std::unique_ptr<uint32_t[]> serials_;
    uint32_t nextSerial_ = 1;
    uint32_t portCount_ = 0;
    uint16_t nextDynamic_ = kDynamicFirst;
    uint32_t nextDriverId_ = 1;
    PoolGrants grants_;
    std::bitset<65536> forwarders_;
};

}  // namespace oxqel::router
