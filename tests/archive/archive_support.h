// Helpers for the archive tests: the stored bytes of an archive, and hex text for messages.
#pragma once

#include <oxqel/archive.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::test {

inline std::vector<uint8_t> Stored(CQelArchive& ar) {
    const auto* p = static_cast<const uint8_t*>(static_cast<const void*>(ar));
    return p ? std::vector<uint8_t>(p, p + ar.GetDataSize()) : std::vector<uint8_t>{};
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace oxqel::test
