// Bounds-checked readers and writers of little-endian fields over byte buffers. Decoders of
// received bytes go through WireReader: every read checks what is left and fails rather than
// read past the end.
#pragma once

#include <oxqel/byte_order.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oxqel {

// Reads fields in order from a received buffer. Every Read… returns false, and reads nothing,
// when fewer bytes are left than the field needs.
class WireReader {
public:
    WireReader(const void* data, size_t size)
        : p_(static_cast<const uint8_t*>(data)), size_(size) {}

    size_t Remaining() const { return size_ - pos_; }
    size_t Position() const { return pos_; }
    const uint8_t* Current() const { return p_ + pos_; }

    [[nodiscard]] bool Read8(uint8_t& v) {
        return Take(1, [&](const uint8_t* b) { v = b[0]; });
    }
    [[nodiscard]] bool Read16(uint16_t& v) {
        return Take(2, [&](const uint8_t* b) { v = le::Load16(b); });
    }
    [[nodiscard]] bool Read32(uint32_t& v) {
        return Take(4, [&](const uint8_t* b) { v = le::Load32(b); });
    }
    [[nodiscard]] bool Read64(uint64_t& v) {
        return Take(8, [&](const uint8_t* b) { v = le::Load64(b); });
    }
    [[nodiscard]] bool ReadBytes(void* out, size_t n) {
        return Take(n, [&](const uint8_t* b) {
            if (n) std::memcpy(out, b, n);
        });
    }
    // Hands out a pointer to the next n bytes without copying them.
    [[nodiscard]] bool View(const uint8_t*& out, size_t n) {
        return Take(n, [&](const uint8_t* b) { out = b; });
    }
    [[nodiscard]] bool Skip(size_t n) {
        return Take(n, [](const uint8_t*) {});
    }

private:
    template <typename F>
    bool Take(size_t n, F&& f) {
        if (n > size_ - pos_) return false;
        f(p_ + pos_);
        pos_ += n;
        return true;
    }

    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
};

// Writes fields in order into a buffer the caller sized; callers size it from the record layout,
// so a write past the end is a programming error caught by the returned false.
class WireWriter {
public:
    WireWriter(void* data, size_t size) : p_(static_cast<uint8_t*>(data)), size_(size) {}

    size_t Position() const { return pos_; }

    bool Write8(uint8_t v) {
        return Put(1, [&](uint8_t* b) { b[0] = v; });
    }
    bool Write16(uint16_t v) {
        return Put(2, [&](uint8_t* b) { le::Store16(b, v); });
    }
    bool Write32(uint32_t v) {
        return Put(4, [&](uint8_t* b) { le::Store32(b, v); });
    }
    bool Write64(uint64_t v) {
        return Put(8, [&](uint8_t* b) { le::Store64(b, v); });
    }
    bool WriteBytes(const void* in, size_t n) {
        return Put(n, [&](uint8_t* b) {
            if (n) std::memcpy(b, in, n);
        });
    }
    bool Zero(size_t n) {
        return Put(n, [&](uint8_t* b) { std::memset(b, 0, n); });
    }

private:
    template <typename F>
    bool Put(size_t n, F&& f) {
        if (n > size_ - pos_) return false;
        f(p_ + pos_);
        pos_ += n;
        return true;
    }

    uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace oxqel
