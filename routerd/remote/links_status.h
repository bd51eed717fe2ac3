// The answers of the links' control requests (docs/router-protocol.md, "Remote nodes"): the
// state of every route and its link, and the remote sources seen. Written by the daemon, read by
// oxrouter ctl; readers check sizes before they read.
#pragma once

#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::link {

enum class LinkState : uint8_t {
    kDown = 0,
    kResolving = 1,
    kConnecting = 2,
    kHandshake = 3,
    kUp = 4
};
const char* LinkStateText(LinkState state);

struct LinkCounters {
    uint64_t bytesOut = 0, bytesIn = 0;        // all bytes written to and read from its links
    uint64_t messagesOut = 0, messagesIn = 0;  // message frames written and received
    uint32_t notSentDown = 0;        // messages refused (answers dropped) while the link was down
    uint32_t notSentFull = 0;        // the same, because too much waited for the link already
    uint32_t forgedDropped = 0;      // received messages whose source net id was not the peer's
    uint32_t handshakesRefused = 0;  // links of this route closed at the handshake, either side
    uint32_t timesUp = 0;            // links that came up
};

struct RouteStatus {
    std::string name;
    RovNetId_ netId{};
    LinkState state = LinkState::kDown;
    bool tls = false;
    bool dialled = false;  // the link in use was dialled by this node
    std::string host;      // the route's host:port
    std::string address;   // the peer's address on the link, empty when down
    LinkCounters counters;
    uint32_t retryMs = 0;  // until the next dial, when down
    std::string problem;   // the last failure, empty once up
};

struct LinksStatus {
    uint32_t notListed = 0;         // links from nodes without a route, refused
    uint32_t tlsFailed = 0;         // accepted links whose TLS handshake failed
    std::string listen, listenTls;  // the addresses listened on, empty when off
    std::vector<RouteStatus> routes;
};

inline constexpr size_t kLinksHeaderSize = 144;
inline constexpr size_t kRouteStatusSize = 416;
inline constexpr size_t kRemoteSourceSize = 48;

size_t LinksStatusSize(size_t routes);
// Writes status into out (LinksStatusSize bytes).
void StoreLinksStatus(uint8_t* out, const LinksStatus& status);
// False when size does not hold what the header announces.
bool LoadLinksStatus(const uint8_t* in, size_t size, LinksStatus* status);

struct RemoteSource {
    RovAddr_ source;
    std::string route;
    uint64_t messages = 0;
};
size_t RemoteSourcesSize(size_t count);
void StoreRemoteSources(uint8_t* out, const std::vector<RemoteSource>& sources);
bool LoadRemoteSources(const uint8_t* in, size_t size, std::vector<RemoteSource>* sources);

// The route add request's record: flags (bit 0 TLS), net id, name, host[:port].
inline constexpr size_t kRouteRecordSize = 300;
inline constexpr size_t kRouteNameField = 32;
inline constexpr size_t kRouteHostField = 256;
struct RouteRecord {
    bool tls = false;
    RovNetId_ netId{};
    std::string name, host;  // host as typed: host[:port]
};
// False when name or host do not fit their fields.
bool StoreRouteRecord(uint8_t* out, const RouteRecord& record);
// False for a wrong size or a field without its terminating zero.
bool LoadRouteRecord(const uint8_t* in, size_t size, RouteRecord* record);
// A name field alone (the remove request): false as above.
bool LoadNameField(const uint8_t* in, size_t size, std::string* name);

}  // namespace oxqel::link
