/*
 * Turns names, bytes, numbers and text into the text forms used elsewhere, and some of them back.
 * Its functions share no changing state, so they can be called in any order. DecodeUtf8 decides
 * what counts as UTF-8, and its callers differ in how they take a refusal: Utf16FromUtf8 gives up
 * on the whole text, AppendJsonString puts in a replacement character, and EscapeTextBy escapes or
 * copies the single byte. PutUtf8 works the other way and serves Utf8FromUtf16.
 */
#include "oxqel/internal/text_forms.h"

#include <oxqel/value.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace oxqel {

namespace {

// Bytes outside a to z pass unchanged, so the bytes of a multi-byte UTF-8 character are compared
// exactly and the locale plays no part.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of the UTF-8 sequence at text[i] and its length; length 0 when the bytes there
// are not UTF-8 (a stray continuation byte, a cut or overlong sequence, a surrogate).
uint32_t DecodeUtf8(std::string_view text, size_t i, size_t* length) {
    const auto b = static_cast<uint8_t>(text[i]);
    *length = 0;
    // The lead byte's top bits say how many continuation bytes follow: 0xE2 >> 4 is 14, so two. A
    // continuation byte such as 0x82 fits no row and gives -1.
    const int extra = b < 0x80         ? 0
                      : (b >> 5) == 6  ? 1
                      : (b >> 4) == 14 ? 2
                      : (b >> 3) == 30 ? 3
                                       : -1;
    // The bytes left must exceed extra, because the lead byte is among them.
    if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
    // bytes. E2 82 AC starts as 2, becomes 0x82 after the second byte and 0x20AC after the third.
    uint32_t c = extra == 0 ? b : b & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto n = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
        if ((n & 0xC0) != 0x80) return 0;
        c = c << 6 | (n & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast holds the smallest code point that needs each length, so C0 80, which works out to 0,
    // is refused as overlong. Callers must test length and not the result, since a real NUL byte
    // also returns 0, with length 1.
    if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
    *length = static_cast<size_t>(extra) + 1;
    return c;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // An empty prefix matches every text.
    return text.size() >= prefix.size() &&
           SameNameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string HexBytes(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        // The space goes before each byte but the first, so 0A FF becomes "0a ff" with nothing to
        // trim at the end.
        if (i) out.push_back(' ');
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

// Reads back what HexBytes writes, and also accepts upper case, a 0x prefix and pairs without
// spaces. Empty text gives an empty vector, not nullopt. Spaces may stand between pairs but not
// inside one: "0 a" fails because the space is no digit.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // A single digit is left over, as in "0a f".
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

// Without a precision, to_chars writes the shortest text that reads back to the same number. For
// width 4 the value is narrowed to float first, so 1.2f held in a double gives "1.2" and not the
// longer digits of that double.
std::string RealText(double v, unsigned width) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char text[64];
    const auto [end, ec] = width == 4
                               ? std::to_chars(text, text + sizeof text, static_cast<float>(v))
                               : std::to_chars(text, text + sizeof text, v);
    return std::string(text, ec == std::errc() ? end : text);
}

namespace {

// Checks nothing: the caller must keep surrogates and values above 0x10FFFF out, as Utf8FromUtf16
// does. 0x20AC takes the three-byte branch and gives E2 82 AC.
void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the low
            // half, which would otherwise be read again as a lone surrogate.
            PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00u));
        } else if (u >= 0xD800 && u < 0xE000) {
            // A surrogate without its partner becomes U+FFFD, so this conversion cannot fail, but
            // such input does not survive a round trip.
            PutUtf8(out, 0xFFFD);
        } else {
            PutUtf8(out, u);
        }
    }
    return out;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
    std::u16string units;
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        const uint32_t c = DecodeUtf8(text, i, &length);
        if (length == 0) return std::nullopt;
        if (c >= 0x10000) {
            // The inverse of the pairing in Utf8FromUtf16: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return units;
}

// Adds to out without clearing it. What it appends is valid UTF-8 whatever bytes text holds.
void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = 0;
            (void)DecodeUtf8(text, i, &length);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                // Moves on by one byte only, so a good character right after a bad byte is kept. A
                // cut E2 82 yields two replacement characters.
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // JSON forbids raw characters below 0x20; DEL is escaped along with them. The six
                // characters and the terminator fit in hex.
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

// C1 controls, line and paragraph separators, and the marks that set or override text direction:
// they change how the surrounding text is laid out.
bool ActsOnTheView(uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Control characters, brackets and bytes that are not UTF-8 are escaped when rules.controls is
// set, and rules.brackets counts only together with it. Characters that ActsOnTheView names are
// escaped under any rules.
std::string EscapeTextBy(std::string_view text, const EscapeRules& rules) {
    std::string out;
    out.reserve(text.size());
    char hex[16];
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        const uint32_t point = DecodeUtf8(text, i, &length);
        const bool escaped = length == 0 || point < 0x20 || point == 0x7F ||
                             (rules.brackets && (point == '[' || point == ']'));
        // Whatever is escaped here is one byte long, an ASCII character or a byte that did not
        // decode, so c is all of it and a step of one is right.
        if (rules.controls && escaped) {
            if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
            ++i;
        } else if (length != 0 && ActsOnTheView(point)) {
            std::snprintf(hex, sizeof hex, rules.bracedCodePoints ? "\\u{%04x}" : "\\u%04x", point);
            out += hex;
            i += length;
        } else {
            // Length is 0 here only when rules.controls is off; the undecodable byte is then
            // copied as it came.
            const size_t n = length == 0 ? 1 : length;
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string EscapeText(std::string_view text) { return EscapeTextBy(text, EscapeRules{}); }

}  // namespace oxqel
