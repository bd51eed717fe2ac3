// Text forms of configuration values.
#include "value_text.h"

#include <oxqel/byte_order.h>

#include <charconv>
#include <cstdio>

#include "oxqel/internal/net_id_text.h"

namespace oxqel::reg {
namespace {

// Converts registry values and their types to and from text for the commands and the export
// document. The parsers accept a text only as a whole and return nullopt otherwise. DataText gives
// the bare data for get and export, while DescribeData gives the annotated form for listings.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds ASCII letters only, independent of the locale: 'P' is 80, and 80 + 32 = 112 is 'p'.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<uint32_t> ParseDword(std::string_view text) {
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is cut off here. A bare "0x" is too short for
    // this branch and fails as decimal at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // "12x" fails because parsing stops before the end, "4294967296" because it is out of range,
    // and "-1" because an unsigned target takes no sign.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::string> ParseHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "c0" this is 12 * 16 + 0 = 192. Empty text never gets here and yields empty bytes,
        // not nullopt.
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

std::string ToHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would give a negative index into kDigits.
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

const char* TypeName(oxqel::RegType type) {
    switch (type) {
        case oxqel::RegType::kDword:
            return "dword";
        case oxqel::RegType::kString:
            return "string";
        case oxqel::RegType::kBinary:
            return "binary";
    }
    return "unknown";
}

// Must stay the inverse of TypeName: exports store these names, and the match is case-sensitive.
std::optional<oxqel::RegType> TypeFromName(std::string_view name) {
    if (name == "dword") return oxqel::RegType::kDword;
    if (name == "string") return oxqel::RegType::kString;
    if (name == "binary") return oxqel::RegType::kBinary;
    return std::nullopt;
}

bool IsNetIdValue(const oxqel::RegValue& value) {
    // The length decides, not the name, so any six-byte binary value is also shown dotted.
    return value.type == oxqel::RegType::kBinary && value.data.size() == 6;
}

std::string DataText(const oxqel::RegValue& value) {
    switch (value.type) {
        case oxqel::RegType::kDword:
            return std::to_string(oxqel::le::Load32(value.data.data()));
        case oxqel::RegType::kString:
            return value.data;
        case oxqel::RegType::kBinary:
            return ToHex(value.data);
    }
    return {};
}

std::string DescribeData(const oxqel::RegValue& value) {
    switch (value.type) {
        case oxqel::RegType::kDword: {
            char hex[16];
            // A dword of 255 reads as 255 (0x000000ff).
            std::snprintf(hex, sizeof hex, "0x%08x", oxqel::le::Load32(value.data.data()));
            return DataText(value) + " (" + hex + ")";
        }
        case oxqel::RegType::kString:
            return "\"" + value.data + "\"";
        case oxqel::RegType::kBinary:
            if (IsNetIdValue(value))
                return ToHex(value.data) + " (" +
                       oxqel::NetIdText(reinterpret_cast<const uint8_t*>(value.data.data())) + ")";
            return value.data.empty() ? "(empty)" : ToHex(value.data);
    }
    return {};
}

// Both the masking in listings and the omission from exports depend on this test, so a further
// credential name has to be added here.
bool IsSecretValue(std::string_view name) { return EqualNoCase(name, "ImpersonatePassword"); }

}  // namespace oxqel::reg
