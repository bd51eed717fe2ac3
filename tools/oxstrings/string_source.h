// The text source of a module's string table, and the forms the build gives the table: a C++
// source that puts it into the module's ".oxqel_strings" section, or a table file.
//
// A source is UTF-8 text, one entry per line:
//   # a comment; blank lines are skipped
//   [en]                       the edition the following lines belong to (en, de)
//   1000 Server started on port %d
//   0x3E9 Task %s overran its cycle
// An entry is an id (decimal, or hexadecimal after 0x), blanks, and the text up to the end of
// the line; in the text \n, \t and \\ stand for a line feed, a tab and a backslash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oxqel/internal/resource_strings.h"

namespace oxqel::strings {

struct StringSourceError {
    size_t line = 0;  // 1-based
    std::string message;
};

// The editions of source, in the order they first appear (an edition may be continued later).
// False, with the first error, for a line that is neither comment, edition nor entry, an entry
// before the first edition, an id given twice in one edition, or an unknown escape.
bool ParseStringSource(std::string_view source, std::vector<StringTableEdition>& editions,
                       StringSourceError& error);

// A C++ source that defines the table as the contents of the ".oxqel_strings" section.
std::string TableAsCxxSource(const std::vector<uint8_t>& table, std::string_view sourceName);

}  // namespace oxqel::strings
