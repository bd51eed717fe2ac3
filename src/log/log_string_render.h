// The printf-style rendering of a parsed format text with the values a CQelLogString stored for
// it. The conversion texts handed to the C formatter are built here from what was parsed (flags,
// width, precision, the length the value really has), never taken from the format text, so a
// received format can make the formatter read nothing but the one value given to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oxqel {

// Widths and precisions above this are taken as this.
inline constexpr int kLogFieldMax = 512;

// format as parsed (its %a already read as %s); types and count the entries the parser
// recorded; values the value of each entry in order, as CQelLogString stores them: 32-bit
// integers in 4 bytes, doubles and 64-bit integers in 8, texts as pointers. A conversion for
// which no entries are left, and everything after it, is copied as it stands.
std::string RenderLogFormat(std::string_view format, const char* types, uint32_t count,
                            const uint8_t* values);

// The width of an entry's value in the stored values.
size_t LogValueWidth(char entry);

}  // namespace oxqel
