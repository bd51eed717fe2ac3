// The byte layout of a link between two routers (docs/router-protocol.md, "Remote nodes"): the
// frames, the hello that opens a link, the refusal that closes one. Pure byte work, so that
// every decoder can be fed anything: each checks sizes against what it was given before it
// reads.
#pragma once

#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>

#include "oxqel/internal/router_wire.h"

namespace oxqel::link {

inline constexpr uint16_t kProtocolVersion = 1;
inline constexpr uint32_t kHelloMagic = 0x4B4C584F;  // "OXLK" on the wire
inline constexpr uint16_t kDefaultPort = 47720;

// Frame kinds of a link; a message frame is the local socket's.
enum class LinkKind : uint32_t {
    kMessage = 1,
    kHello = 16,
    kKeepAlive = 17,
    kRefusal = 18,
};

inline constexpr size_t kHelloSize = 16;
inline constexpr size_t kRefusalSize = 8;

// Why a router closes a link, carried by its refusal frame and written in its log.
enum class Reason : uint32_t {
    kVersion = 1,          // the peer speaks another protocol version
    kNotListed = 2,        // no route names the peer's net id
    kAddressMismatch = 3,  // the peer's address is not its route's host
    kDuplicate = 4,        // the pair has another link, which stays
    kTransport = 5,        // plain TCP where the route asks for TLS, or the other way round
    kCertificate = 6,      // the peer's certificate does not name its route
    kSameNode = 7,         // the peer has this router's own net id
    kWrongNode = 8,        // the dialled host answered with another net id than its route's
    kProtocol = 9,         // a malformed or unexpected frame
    kTimeout = 10,         // nothing heard within the link time-out
    kRouteRemoved = 11,    // the route was removed or changed
    kShutdown = 12,        // the router ends
};

// The text of a reason for logs and tools; "unknown reason" for others.
const char* ReasonText(uint32_t reason);

struct Hello {
    uint16_t version = kProtocolVersion;
    RovNetId_ netId{};
};

// The 16-byte hello body.
void StoreHello(uint8_t* body, const Hello& hello);
enum class HelloCheck { kOk, kMalformed, kVersion };
// Decodes a hello body of size bytes: kMalformed for a wrong size or magic, kVersion for
// another version (hello->version tells which).
HelloCheck LoadHello(const uint8_t* body, size_t size, Hello* hello);

void StoreRefusal(uint8_t* body, Reason reason);
// The reason of a refusal body; false for a wrong size.
bool LoadRefusal(const uint8_t* body, size_t size, uint32_t* reason);

// One frame found at the start of a stream's bytes.
struct LinkFrame {
    uint32_t kind = 0;
    const uint8_t* body = nullptr;
    uint32_t size = 0;
    size_t span = 0;  // bytes the frame occupies, padding included
};

enum class Scan { kFrame, kNeedMore, kMalformed };
// Looks for the next whole frame in size bytes of a link's input. Before the hello (helloDone
// false) only a hello or a refusal may come; after it a message, a keep-alive or a refusal.
// kMalformed: an unknown or unexpected kind, a size outside its kind's bounds, or a message
// whose size disagrees with its header's length. kNeedMore: the frame is not whole yet
// (frame->span tells the bytes it needs once its header is in).
Scan NextFrame(const uint8_t* data, size_t size, bool helloDone, LinkFrame* frame);

}  // namespace oxqel::link
