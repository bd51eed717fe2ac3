// Little-endian loads and stores of 16, 32 and 64 bits at any alignment: how every wire record
// of the library is read and written, the inline accessors of the public headers included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxqel::le {

inline uint16_t Load16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t Load32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t Load64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint64_t>(Load32(b)) | (static_cast<uint64_t>(Load32(b + 4)) << 32);
}
inline void Store16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
inline void Store64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    Store32(b, static_cast<uint32_t>(v));
    Store32(b + 4, static_cast<uint32_t>(v >> 32));
}

// A number of 1 to 8 bytes, as the width of a value's type gives it.
inline uint64_t Load(const void* p, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t{b[i]} << (8 * i);
    return v;
}
inline void Store(void* p, size_t bytes, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace oxqel::le
