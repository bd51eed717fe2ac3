// Shared by the fuzz targets and their seed generator: the reader that takes a target's fields
// from the front of an input, the writer that lays out seeds the same way, and the check that
// turns a broken property into a finding.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oxqel::fuzz {

using Bytes = std::vector<uint8_t>;

// A broken property is a finding like a sanitizer report: it names itself and aborts.
#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// Takes little-endian fields from the front of an input; past its end every field reads 0, so
// any input is a valid one.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : p_(data), size_(size) {}

    bool Empty() const { return pos_ == size_; }
    size_t Remaining() const { return size_ - pos_; }

    uint8_t U8() { return pos_ < size_ ? p_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    // The next n bytes, fewer at the end.
    Bytes Take(size_t n) {
        if (n > Remaining()) n = Remaining();
        Bytes out(p_ + pos_, p_ + pos_ + n);
        pos_ += n;
        return out;
    }
    Bytes Rest() { return Take(Remaining()); }

private:
    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
};

// Lays out a seed field by field, as FuzzInput reads it back.
class SeedWriter {
public:
    SeedWriter& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    SeedWriter& U16(uint16_t v) {
        return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8));
    }
    SeedWriter& U32(uint32_t v) {
        return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
    }
    SeedWriter& Append(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    SeedWriter& Append(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A copy of size bytes in a heap block of exactly that size, so that a read past them is caught
// (one byte for none: as in a received message, there is always an address).
inline std::unique_ptr<uint8_t[]> ExactCopy(const void* data, size_t size) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(block.get(), data, size);
    return block;
}
inline std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& bytes) {
    return ExactCopy(bytes.data(), bytes.size());
}

inline volatile uint8_t touchedSum;

// Reads every byte of a range, so that a range reaching past its buffer is reported by the
// address sanitizer at the handler that was given it.
inline void TouchBytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    touchedSum = sum;
}

// A folder of this process, removed at its normal end (a crash leaves it for inspection): in
// TMPDIR when set, else in memory (/dev/shm) where there is one, as store files are written at
// every run.
inline const std::string& PrivateFolder() {
    // Never destroyed, so that the removal at exit can still name it.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        auto* pattern = new std::string(base + "/oxqel-fuzz-XXXXXX");
        FUZZ_CHECK(mkdtemp(pattern->data()) != nullptr);
        std::atexit([] { std::filesystem::remove_all(PrivateFolder()); });
        return pattern;
    }();
    return *folder;
}

// Points the library's configuration store at a file of this process, so that a target never
// reads or writes the user's store.
inline std::string UsePrivateStore() {
    const std::string path = PrivateFolder() + "/registry.db";
    FUZZ_CHECK(setenv("OX_REGISTRY_FILE", path.c_str(), 1) == 0);
    return path;
}

}  // namespace oxqel::fuzz
