// Text forms the codec reads and writes: names compared without regard to ASCII case, bytes in
// hex, reals in their shortest form, and JSON strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxqel {

bool SameNameIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// "01 ab ff".
std::string HexBytes(const uint8_t* data, size_t size);
// Pairs of hex digits, optionally after 0x; spaces between bytes are allowed.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);

// The shortest text that reads back as the same number: as a 4-byte number for width 4; "nan",
// "inf" and "-inf" for the others.
std::string RealText(double v, unsigned width);

// UTF-16 code units (of a WSTRING) as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view units);
// UTF-8 as UTF-16 code units; nullopt for bytes that are not UTF-8.
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);

// Appends text as a JSON string with its quotes; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace oxqel
