// Decoding the encoded arguments of a log message by the entries of a parsed format text: one
// value per entry, every length checked against the bytes given before anything is read.
#pragma once

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace oxqel {

struct LogArgValue {
    enum class Kind { kInt32, kDouble, kInt64, kString, kBlob };
    Kind kind = Kind::kInt32;
    char entry = 0;  // the type list's entry that took it
    int32_t int32 = 0;
    double real = 0;
    int64_t int64 = 0;
    std::string_view bytes;  // a string without its zero, or a blob's bytes
};

// How an entry of the type list is encoded; false for one the decoder does not take.
inline bool LogArgKindOf(char entry, LogArgValue::Kind& kind) {
    switch (entry) {
        case '*':
        case 'P':
        case 'X':
        case 'c':
        case 'd':
        case 'i':
        case 'o':
        case 'p':
        case 'u':
        case 'x':
            kind = LogArgValue::Kind::kInt32;
            return true;
        case 'E':
        case 'G':
        case 'e':
        case 'f':
        case 'g':
            kind = LogArgValue::Kind::kDouble;
            return true;
        case 'L':
            kind = LogArgValue::Kind::kInt64;
            return true;
        case 'a':
        case 's':
            kind = LogArgValue::Kind::kString;
            return true;
        case 'Q':
        case 'q':
            kind = LogArgValue::Kind::kBlob;
            return true;
        default:
            return false;
    }
}

// Decodes count entries of types from the size bytes at args, calling take(value) for each; a
// non-zero result of take ends the walk with it. Returns 0; 0x70B for an entry the decoder does
// not take; 0x705 for a value that runs past size (a string needs its zero within). *used, when
// given, receives the bytes consumed.
template <typename Take>
uint32_t DecodeLogArgs(const char* types, uint32_t count, const char* args, size_t size,
                       Take&& take, size_t* used = nullptr) {
    size_t pos = 0;
    for (uint32_t k = 0; k < count; ++k) {
        LogArgValue v;
        v.entry = types[k];
        if (!LogArgKindOf(v.entry, v.kind)) return kQelErrInvalidParamValues;
        const char* at = args + pos;
        const size_t left = size - pos;
        switch (v.kind) {
            case LogArgValue::Kind::kInt32:
                if (left < 4) return kQelErrInvalidSize;
                v.int32 = static_cast<int32_t>(le::Load32(at));
                pos += 4;
                break;
            case LogArgValue::Kind::kDouble: {
                if (left < 8) return kQelErrInvalidSize;
                const uint64_t bits = le::Load64(at);
                std::memcpy(&v.real, &bits, sizeof v.real);
                pos += 8;
                break;
            }
            case LogArgValue::Kind::kInt64:
                if (left < 8) return kQelErrInvalidSize;
                v.int64 = static_cast<int64_t>(le::Load64(at));
                pos += 8;
                break;
            case LogArgValue::Kind::kString: {
                const size_t length = strnlen(at, left);
                if (length == left) return kQelErrInvalidSize;  // no zero within
                v.bytes = std::string_view(at, length);
                pos += length + 1;
                break;
            }
            case LogArgValue::Kind::kBlob: {
                if (left < 1) return kQelErrInvalidSize;
                const size_t n = static_cast<uint8_t>(at[0]);
                if (left - 1 < n) return kQelErrInvalidSize;
                v.bytes = std::string_view(at + 1, n);
                pos += 1 + n;
                break;
            }
        }
        if (uint32_t r = take(v)) return r;
    }
    if (used) *used = pos;
    return kErrNoError;
}

}  // namespace oxqel
