// One open of the router: a socket connection of the daemon, or a control object of the
// in-process runtime. The engine keeps its state here; the host derives from it and tells the
// engine nothing but "this link closed".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailbox.h"

namespace oxqel::router {

struct PeerInfo {
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t pid = 0;
    // The router's own user or root: may start and stop the router, and forward for others.
    bool mayControl = false;
};

// A process holds every port that one of its connections registered: any connection of it may
// send as them. Peers whose process cannot be told (pid 0) are one process each.
inline bool SameProcess(const PeerInfo& a, const PeerInfo& b) {
    return a.pid != 0 && a.pid == b.pid && a.uid == b.uid;
}

class Link {
public:
    explicit Link(PeerInfo peer) : peer_(peer) {}
    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Mailbox& Out() { return out_; }
    const PeerInfo& Peer() const { return peer_; }
    // The port registered on this link, 0 when none.
    uint16_t Port() const { return port_; }

protected:
    // Offered a frame while the mailbox is empty: true when the host took it at once (it copies
    // what it needs before returning). The default takes nothing.
    virtual bool TakeNow(wire::FrameKind kind, const uint8_t* body, size_t size) {
        (void)kind, (void)body, (void)size;
        return false;
    }
    // A frame was queued: the host arranges for the mailbox to be emptied.
    virtual void Queued() = 0;

private:
    friend class Engine;

    struct Driver {
        uint32_t id;
        std::string name;
    };

    PeerInfo peer_;
    Mailbox out_;
    uint16_t port_ = 0;
    uint16_t sendsFor_ = 0;        // the port this sending connection announced, of its own process
    uint32_t sendsForSerial_ = 0;  // the registration of that port it announced
    uint16_t portArg_ = 0;
    uint32_t portType_ = 0;
    uint32_t portFlags_ = 0;
    char portName_[32] = {};
    uint32_t grants_ = 0;
    uint64_t lost_ = 0;  // messages for port_ refused or dropped: its mailbox, or all, full
    std::vector<Driver> drivers_;
};

}  // namespace oxqel::router
