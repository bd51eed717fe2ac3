// Little-endian encoders and decoders of the device-services payload records. Encode writes
// exactly sizeof(record) bytes (the wire size of each record); Decode reads them from a
// WireReader and fails, reading nothing, when fewer bytes are left.
#pragma once

#include <oxqel/services.h>

#include <cstring>

#include "oxqel/internal/wire_io.h"

namespace oxqel {

// Four 32-bit fields stand at 0, 4, 8 and 12, and the reserved bytes follow from 16. They are
// carried along, so a decoded record encodes back to the same bytes.
inline void Encode(const QelNotificationAttrib& a, uint8_t* out) {
    le::Store32(out, a.dataLength);
    le::Store32(out + 4, static_cast<uint32_t>(a.transMode));
    le::Store32(out + 8, a.maxDelay);
    le::Store32(out + 12, a.cycleTime);
    std::memcpy(out + 16, a.reserved, sizeof a.reserved);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelNotificationAttrib& a) {
    const uint8_t* p = nullptr;
    // One View takes the whole record or fails, so the loads below need no checks of their own and
    // a short input leaves a unchanged.
    if (!in.View(p, sizeof(QelNotificationAttrib))) return false;
    a.dataLength = le::Load32(p);
    // The number is not compared with the enumerators, so a false result means too few bytes and
    // not an unknown mode.
    a.transMode = static_cast<nQelTransMode>(le::Load32(p + 4));
    a.maxDelay = le::Load32(p + 8);
    a.cycleTime = le::Load32(p + 12);
    std::memcpy(a.reserved, p + 16, sizeof a.reserved);
    return true;
}

inline void Encode(const QelVersion& v, uint8_t* out) {
    out[0] = v.version;
    out[1] = v.revision;
    le::Store16(out + 2, v.build);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelVersion& v) {
    // The size is tested before the first read because each read moves the reader: with 3 bytes
    // left, version and revision would otherwise be consumed before build failed.
    return in.Remaining() >= sizeof v && in.Read8(v.version) && in.Read8(v.revision) &&
           in.Read16(v.build);
}

// Requests.

inline void Encode(const QelReadRequest& r, uint8_t* out) {
    le::Store32(out, r.indexGroup);
    le::Store32(out + 4, r.indexOffset);
    le::Store32(out + 8, r.length);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelReadRequest& r) {
    return in.Remaining() >= sizeof r && in.Read32(r.indexGroup) && in.Read32(r.indexOffset) &&
           in.Read32(r.length);
}

inline void Encode(const QelWriteRequest& r, uint8_t* out) {
    le::Store32(out, r.indexGroup);
    le::Store32(out + 4, r.indexOffset);
    le::Store32(out + 8, r.length);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelWriteRequest& r) {
    return in.Remaining() >= sizeof r && in.Read32(r.indexGroup) && in.Read32(r.indexOffset) &&
           in.Read32(r.length);
}

inline void Encode(const QelWriteControlRequest& r, uint8_t* out) {
    // The two 16-bit states share the first four bytes, which puts length at 4 and makes the
    // record 8 bytes long.
    le::Store16(out, r.qelState);
    le::Store16(out + 2, r.deviceState);
    le::Store32(out + 4, r.length);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelWriteControlRequest& r) {
    return in.Remaining() >= sizeof r && in.Read16(r.qelState) && in.Read16(r.deviceState) &&
           in.Read32(r.length);
}

inline void Encode(const QelAddDeviceNotificationRequest& r, uint8_t* out) {
    le::Store32(out, r.indexGroup);
    le::Store32(out + 4, r.indexOffset);
    // The nested record starts at 8, so its own offsets shift by that much: dataLength lands at 8,
    // cycleTime at 20 and the reserved bytes from 24.
    Encode(r.attrib, out + 8);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelAddDeviceNotificationRequest& r) {
    // sizeof r includes the nested attributes, so once this test passes the inner Decode has its
    // bytes as well.
    return in.Remaining() >= sizeof r && in.Read32(r.indexGroup) && in.Read32(r.indexOffset) &&
           Decode(in, r.attrib);
}

inline void Encode(const QelDelDeviceNotificationRequest& r, uint8_t* out) {
    le::Store32(out, r.handle);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelDelDeviceNotificationRequest& r) {
    // A single field needs no size test first: the one read either gets its four bytes or fails.
    return in.Read32(r.handle);
}

inline void Encode(const QelDeviceNotificationRequest& r, uint8_t* out) {
    le::Store32(out, r.length);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelDeviceNotificationRequest& r) {
    return in.Read32(r.length);
}

inline void Encode(const QelReadWriteRequest& r, uint8_t* out) {
    le::Store32(out, r.indexGroup);
    le::Store32(out + 4, r.indexOffset);
    // Both lengths have the same type, so swapping them would compile unnoticed; the read length
    // goes first, here and in Decode.
    le::Store32(out + 8, r.readLength);
    le::Store32(out + 12, r.writeLength);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelReadWriteRequest& r) {
    return in.Remaining() >= sizeof r && in.Read32(r.indexGroup) && in.Read32(r.indexOffset) &&
           in.Read32(r.readLength) && in.Read32(r.writeLength);
}

// Responses.

inline void Encode(const QelReadDeviceInfoResponse& r, uint8_t* out) {
    le::Store32(out, r.result);
    Encode(r.version, out + 4);
    // The name goes out at its full fixed width, whatever follows a terminator included. Decode
    // copies the same width and adds no terminator, so the array size is the bound for reading it.
    std::memcpy(out + 8, r.deviceName, sizeof r.deviceName);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelReadDeviceInfoResponse& r) {
    return in.Remaining() >= sizeof r && in.Read32(r.result) && Decode(in, r.version) &&
           in.ReadBytes(r.deviceName, sizeof r.deviceName);
}

inline void Encode(const QelReadResponse& r, uint8_t* out) {
    le::Store32(out, r.result);
    le::Store32(out + 4, r.length);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelReadResponse& r) {
    return in.Remaining() >= sizeof r && in.Read32(r.result) && in.Read32(r.length);
}

inline void Encode(const QelResultResponse& r, uint8_t* out) { le::Store32(out, r.result); }
[[nodiscard]] inline bool Decode(WireReader& in, QelResultResponse& r) {
    return in.Read32(r.result);
}

inline void Encode(const QelReadStateResponse& r, uint8_t* out) {
    le::Store32(out, r.result);
    // The result comes first, so the states sit at 4 and 6, not at 0 and 2 as in the write-control
    // request.
    le::Store16(out + 4, r.qelState);
    le::Store16(out + 6, r.deviceState);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelReadStateResponse& r) {
    return in.Remaining() >= sizeof r && in.Read32(r.result) && in.Read16(r.qelState) &&
           in.Read16(r.deviceState);
}

inline void Encode(const QelAddDeviceNotificationResponse& r, uint8_t* out) {
    le::Store32(out, r.result);
    le::Store32(out + 4, r.handle);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelAddDeviceNotificationResponse& r) {
    // Both fields are required whatever the result says: an error answer of only four bytes fails
    // to decode.
    return in.Remaining() >= sizeof r && in.Read32(r.result) && in.Read32(r.handle);
}

// Notification streams.

inline void Encode(const QelNotificationBlockHead& b, uint8_t* out) {
    le::Store64(out, static_cast<uint64_t>(b.timeStamp));
    le::Store32(out + 8, b.itemCount);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelNotificationBlockHead& b) {
    uint64_t time = 0;
    uint32_t count = 0;
    // The locals take the unsigned values the reader delivers, and b is written only after both
    // reads have succeeded.
    if (in.Remaining() < sizeof b || !in.Read64(time) || !in.Read32(count)) return false;
    b.timeStamp = static_cast<int64_t>(time);
    b.itemCount = count;
    return true;
}

inline void Encode(const QelNotificationItemHead& i, uint8_t* out) {
    le::Store32(out, i.handle);
    le::Store32(out + 4, i.size);
}
[[nodiscard]] inline bool Decode(WireReader& in, QelNotificationItemHead& i) {
    return in.Remaining() >= sizeof i && in.Read32(i.handle) && in.Read32(i.size);
}

// Walks the len bytes of a notification stream in stream order, calling
// item(timeStamp, handle, size, data) for every item. Returns false at the first count, item head
// or size that runs past len; bytes after the last block are allowed (a log message carries its
// text there behind a block count of 0). The walk costs at most one step per 8 bytes of len,
// whatever the counts claim.
template <typename ItemFn>
[[nodiscard]] bool WalkNotificationStream(const void* stream, size_t len, ItemFn&& item) {
    // A null stream counts as empty whatever len says, so the walk fails at the block count.
    WireReader in(stream, stream ? len : 0);
    uint32_t blockCount = 0;
    if (!in.Read32(blockCount)) return false;
    // The count comes from the stream and is not checked up front; each pass must decode a 12-byte
    // block head or return, which ends the loop when the bytes run out.
    for (uint32_t b = 0; b < blockCount; ++b) {
        QelNotificationBlockHead block{};
        if (!Decode(in, block)) return false;
        for (uint32_t i = 0; i < block.itemCount; ++i) {
            QelNotificationItemHead head{};
            const uint8_t* data = nullptr;
            // The size is checked against the bytes left before the item is reported. One block
            // with one 4-byte item needs 4 + 12 + 8 + 4 = 28 bytes; with 27 the View fails and
            // item is not called.
            if (!Decode(in, head) || !in.View(data, head.size)) return false;
            // Items are reported as they are reached, so those before a malformed one have already
            // been delivered when the walk returns false.
            item(block.timeStamp, head.handle, head.size, data);
        }
    }
    return true;
}

// True when every block and item the stream declares lies within its len bytes.
[[nodiscard]] inline bool IsWellFormedNotificationStream(const void* stream, size_t len) {
    // The empty callback leaves only the bounds checks. Running this before a delivering walk over
    // the same bytes gives all or nothing.
    return WalkNotificationStream(stream, len, [](int64_t, uint32_t, uint32_t, const uint8_t*) {});
}

}  // namespace oxqel
