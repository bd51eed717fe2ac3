// The text tables behind the free text functions: constant data, looked up without allocation.
#pragma once

#include <cstdint>
#include <span>

#include "oxqel/internal/resource_strings.h"

namespace oxqel {

struct CodeText {
    uint32_t code;
    const char* text;
};

constexpr bool IsSortedByCode(std::span<const CodeText> entries) {
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i - 1].code >= entries[i].code) return false;
    return true;
}

// A device-services code below 0x10000 in its result-code form is this base plus the code.
inline constexpr uint32_t kQelResultCodeBase = 0x98110000;
// Code of the entry that ends the system code table.
inline constexpr uint32_t kSystemCodeTableEnd = 0xFFFFFFFF;

// Texts of result codes, sorted by code (QelGetHResultText).
std::span<const CodeText> ResultCodeTexts();
// The library's own string table, both editions (ORXSysGetErrorString).
const StringTable& LibraryStringTable();
// The system code table with its terminating entry (GetErrorString).
std::span<const CodeText> SystemCodeTable();

}  // namespace oxqel
