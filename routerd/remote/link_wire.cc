#include "link_wire.h"

#include <cstring>

namespace oxqel::link {

const char* ReasonText(uint32_t reason) {
    switch (static_cast<Reason>(reason)) {
        case Reason::kVersion:
            return "another protocol version";
        case Reason::kNotListed:
            return "node not listed in the routes";
        case Reason::kAddressMismatch:
            return "address does not match the route's host";
        case Reason::kDuplicate:
            return "the pair of nodes has another link";
        case Reason::kTransport:
            return "plain TCP and TLS do not match the route";
        case Reason::kCertificate:
            return "certificate does not name the route";
        case Reason::kSameNode:
            return "peer has this router's own net id";
        case Reason::kWrongNode:
            return "host answered with another net id than its route's";
        case Reason::kProtocol:
            return "malformed or unexpected frame";
        case Reason::kTimeout:
            return "nothing heard within the link time-out";
        case Reason::kRouteRemoved:
            return "route removed or changed";
        case Reason::kShutdown:
            return "router shutting down";
    }
    return "unknown reason";
}

void StoreHello(uint8_t* body, const Hello& hello) {
    le::Store32(body, kHelloMagic);
    le::Store16(body + 4, hello.version);
    le::Store16(body + 6, 0);
    std::memcpy(body + 8, hello.netId.octets, sizeof hello.netId.octets);
    le::Store16(body + 14, 0);
}

HelloCheck LoadHello(const uint8_t* body, size_t size, Hello* hello) {
    if (size != kHelloSize || le::Load32(body) != kHelloMagic) return HelloCheck::kMalformed;
    hello->version = le::Load16(body + 4);
    std::memcpy(hello->netId.octets, body + 8, sizeof hello->netId.octets);
    return hello->version == kProtocolVersion ? HelloCheck::kOk : HelloCheck::kVersion;
}

void StoreRefusal(uint8_t* body, Reason reason) {
    le::Store32(body, static_cast<uint32_t>(reason));
    le::Store32(body + 4, 0);
}

bool LoadRefusal(const uint8_t* body, size_t size, uint32_t* reason) {
    if (size != kRefusalSize) return false;
    *reason = le::Load32(body);
    return true;
}

namespace {

bool SizeFits(uint32_t kind, uint32_t size, bool helloDone) {
    switch (static_cast<LinkKind>(kind)) {
        case LinkKind::kHello:
            return !helloDone && size == kHelloSize;
        case LinkKind::kRefusal:
            return size == kRefusalSize;
        case LinkKind::kKeepAlive:
            return helloDone && size == 0;
        case LinkKind::kMessage:
            return helloDone && size >= wire::kMessageHeaderSize && size <= wire::kMaxMessageBody;
    }
    return false;
}

}  // namespace

Scan NextFrame(const uint8_t* data, size_t size, bool helloDone, LinkFrame* frame) {
    if (size < wire::kFrameHeaderSize) return Scan::kNeedMore;
    const wire::FrameHeader h = wire::LoadFrameHeader(data);
    if (!SizeFits(h.kind, h.size, helloDone)) return Scan::kMalformed;
    frame->kind = h.kind;
    frame->size = h.size;
    frame->span = wire::FrameSpan(h.size);
    if (size < frame->span) return Scan::kNeedMore;
    frame->body = data + wire::kFrameHeaderSize;
    if (h.kind == static_cast<uint32_t>(LinkKind::kMessage) &&
        !wire::MessageBodyConsistent(frame->body, h.size)) {
        return Scan::kMalformed;
    }
    return Scan::kFrame;
}

}  // namespace oxqel::link
