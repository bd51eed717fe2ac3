// Framing of the router's local socket (docs/router-protocol.md) and the request codes and read
// statuses that the library and the router share. Pure byte work: no system headers.
#pragma once

#include <oxqel/byte_order.h>
#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>

namespace oxqel::wire {

// The net id that names the local router on every node, beside the node's own (RovNetId): a
// message to it is for a port of this router. Not the loop-back address of a combined service's
// sub-requests (kQelLoopbackNetId, 255.255.0.0.0.0), which never leaves its server.
inline constexpr RovNetId_ kLocalRouterNetId{{127, 0, 0, 1, 1, 1}};

// Device requests of the router.
inline constexpr uint32_t kIoNetId = 0x222252;
inline constexpr uint32_t kIoRegisterPort = 0x222222;
inline constexpr uint32_t kIoRegisterDriver = 0x222206;
inline constexpr uint32_t kIoUnregisterDriver = 0x222226;
inline constexpr uint32_t kIoShutDown = 0x222242;
inline constexpr uint32_t kIoLoadDriver = 0x222302;
inline constexpr uint32_t kIoCloseDriver = 0x222306;
inline constexpr uint32_t kIoDriverRequest = 0x22230A;
// Requests of oxrouter ctl.
inline constexpr uint32_t kIoCtlState = 0x4F580001;
inline constexpr uint32_t kIoCtlStart = 0x4F580002;
inline constexpr uint32_t kIoCtlStop = 0x4F580003;
inline constexpr uint32_t kIoCtlPorts = 0x4F580004;
inline constexpr uint32_t kIoCtlShutdown = 0x4F580005;
// Routes to other nodes and their links (docs/router-protocol.md, "Remote nodes").
inline constexpr uint32_t kIoCtlRouteAdd = 0x4F580006;
inline constexpr uint32_t kIoCtlRouteRemove = 0x4F580007;
inline constexpr uint32_t kIoCtlLinks = 0x4F580008;
inline constexpr uint32_t kIoCtlRemoteSources = 0x4F580009;
constexpr bool IsRouteRequest(uint32_t code) {
    return code >= kIoCtlRouteAdd && code <= kIoCtlRemoteSources;
}
// The messages the router could not deliver to a port for want of room, asked by its holder.
inline constexpr uint32_t kIoCtlPortLost = 0x4F580011;
// Of the in-process runtime only: forgets the link's pending read.
inline constexpr uint32_t kIoCancelRead = 0x4F580010;

// Read results by byte count; 6 and more is a message.
inline constexpr uint32_t kReadNothing = 0;
inline constexpr uint32_t kReadNotRegistered = 1;
inline constexpr uint32_t kReadStopped = 2;
inline constexpr uint32_t kReadStarted = 3;
inline constexpr uint32_t kReadTooLarge = 4;
inline constexpr uint32_t kReadRemoved = 5;

// Record sizes.
inline constexpr size_t kRegisterRecordSize = 52;
inline constexpr size_t kRegisterTpRecordSize = 60;
inline constexpr size_t kRegisterAnswerSize = 4;
inline constexpr size_t kNetIdSize = 6;
inline constexpr size_t kCtlStateSize = 64;
// The state with the figures added later, for a caller whose output capacity has room for it.
inline constexpr size_t kCtlStateLongSize = 96;
inline constexpr size_t kPortLostRequestSize = 4;
inline constexpr size_t kPortLostAnswerSize = 8;
inline constexpr size_t kCtlPortEntrySize = 56;
inline constexpr uint32_t kSecondRegistrationFlag = 0x80000000;

// Frames.
enum class FrameKind : uint32_t {
    kMessage = 1,
    kRequest = 2,
    kAnswer = 3,
    kStatus = 4,
};

inline constexpr size_t kFrameHeaderSize = 8;
inline constexpr size_t kFrameAlign = 8;
inline constexpr size_t kMessageHeaderSize = 32;
inline constexpr size_t kMaxMessagePayload = 64u << 20;
inline constexpr size_t kMaxMessageBody = kMessageHeaderSize + kMaxMessagePayload;
inline constexpr size_t kMaxRequestBody = 64u << 10;
inline constexpr size_t kMaxAnswerBody = 8 + 4 + kCtlPortEntrySize * 65536;
inline constexpr size_t kRequestPrefixSize = 12;  // tag, code, outCapacity
inline constexpr size_t kAnswerPrefixSize = 8;    // tag, status
inline constexpr size_t kStatusBodySize = 4;

// Bytes of padding after a body of the given size.
constexpr size_t PaddingAfter(size_t bodySize) {
    return (kFrameAlign - (bodySize % kFrameAlign)) % kFrameAlign;
}
// Bytes a frame with a body of the given size occupies on the stream.
constexpr size_t FrameSpan(size_t bodySize) {
    return kFrameHeaderSize + bodySize + PaddingAfter(bodySize);
}

inline void StoreFrameHeader(void* p, FrameKind kind, uint32_t bodySize) {
    le::Store32(p, static_cast<uint32_t>(kind));
    le::Store32(static_cast<uint8_t*>(p) + 4, bodySize);
}

struct FrameHeader {
    uint32_t kind = 0;
    uint32_t size = 0;
};

inline FrameHeader LoadFrameHeader(const void* p) {
    return {le::Load32(p), le::Load32(static_cast<const uint8_t*>(p) + 4)};
}

// Checks a frame header read from the stream against the limits of its kind. sentByRouter tells
// which side wrote it: each side accepts only the kinds the other sends.
inline bool FrameHeaderValid(const FrameHeader& h, bool sentByRouter) {
    switch (static_cast<FrameKind>(h.kind)) {
        case FrameKind::kMessage:
            return h.size >= kMessageHeaderSize && h.size <= kMaxMessageBody;
        case FrameKind::kRequest:
            return !sentByRouter && h.size >= kRequestPrefixSize && h.size <= kMaxRequestBody;
        case FrameKind::kAnswer:
            return sentByRouter && h.size >= kAnswerPrefixSize && h.size <= kMaxAnswerBody;
        case FrameKind::kStatus:
            return sentByRouter && h.size == kStatusBodySize;
    }
    return false;
}

// The statuses the router pushes in status frames; the others are read results only.
constexpr bool PushedStatus(uint32_t status) {
    return status == kReadNotRegistered || status == kReadStopped || status == kReadStarted ||
           status == kReadRemoved;
}

// Whether a message's command and state flags make it look like a notification of the router
// itself (stopped, started, removed): flag 0x0008, or the older start and stop commands 251 and
// 252 without the device-services flag. The router says these things only in status frames.
constexpr bool SpeaksForTheRouter(uint16_t commandId, uint16_t stateFlags) {
    if (stateFlags & ROVSTATE_SYSTEMCMD) return true;
    return (commandId == ROVCMD_ROUTER_START || commandId == ROVCMD_ROUTER_STOP) &&
           !(stateFlags & ROVSTATE_QEL);
}

// A message body is whole when its size is 32 + the header's length field.
inline bool MessageBodyConsistent(const uint8_t* body, uint32_t size) {
    return size >= kMessageHeaderSize && le::Load32(body + 20) == size - kMessageHeaderSize;
}

}  // namespace oxqel::wire
