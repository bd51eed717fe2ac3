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

// The one rule of making a text from another process safe to show (EscapeText, the logger's
// lines): what is escaped, and how a character that acts on the view is written.
struct EscapeRules {
    // \n, \r, \t, and \xHH for other bytes below 0x20, DEL and bytes that are no UTF-8. Off in
    // a JSON document, whose writer escapes the controls and replaces such bytes itself.
    bool controls = true;
    // '[' and ']' as \x5b and \x5d, for a name the logger writes between brackets.
    bool brackets = false;
    // A character that acts on the view as \u{HHHH} (EscapeText) or \uHHHH (the logger's lines).
    bool bracedCodePoints = true;
};

// Characters a terminal or viewer acts on: the C1 controls, the marks, embeddings, overrides
// and isolates that turn the direction of text, and the line and paragraph separators.
bool ActsOnTheView(uint32_t codePoint);

std::string EscapeTextBy(std::string_view text, const EscapeRules& rules);

}  // namespace oxqel
