// QelGetResultText: one readable text for any code, with the code in hex.
#include <oxqel/texts.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "services/texts_tables.h"

namespace oxqel {
namespace {

// Numbers the library returns that no table has a text for.
constexpr CodeText kOwnTexts[] = {
    {19, "rov port is already connected"},
    {87, "invalid parameter"},
    {997, "operation is pending"},
    {0x50B, "ROUTER: router not accessible to this user"},
    {0x50C, "ROUTER: no link to the target node"},
    {0x50D, "ROUTER: the sender does not hold the source port"},
};

// Below this, a number is a routing code, even where it is also an errno number.
constexpr uint32_t kFirstSystemOnlyNumber = 28;
// The string table's id 1000 is a message pattern about missing resources, not a code's text.
constexpr uint32_t kResourceMissingId = 0x3E8;

constexpr std::string_view kDroppedPrefixes[] = {"GLOBAL: ", "QEL ERROR: "};

const char* OwnText(uint32_t code) {
    for (const CodeText& e : kOwnTexts)
        if (e.code == code) return e.text;
    return nullptr;
}

// The text of the first source that has one; buffer holds the string-table copy.
const char* FindText(uint32_t code, char* buffer, uint32_t size) {
    int32_t asSigned = static_cast<int32_t>(code);
    if (const char* t = QelGetHResultText(asSigned); *t) return t;
    if (code >= 0x700 && code <= 0x7FF)
        if (const char* t = QelGetErrorText(asSigned); *t) return t;
    if (const char* t = GetErrorString(code)) return t;
    if (code != kResourceMissingId)
        if (const char* t = ORXSysGetErrorString(code, buffer, size)) return t;
    if (const char* t = OwnText(code)) return t;
    if (code >= kFirstSystemOnlyNumber && code <= 0xFFFF)
        if (const char* t = strerrordesc_np(static_cast<int>(code))) return t;
    return "unknown result code";
}

std::string_view Clean(std::string_view text) {
    for (std::string_view prefix : kDroppedPrefixes)
        if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace
}  // namespace oxqel

CStringA QelGetResultText(uint32_t code) {
    char table[512];
    std::string_view text = oxqel::Clean(oxqel::FindText(code, table, sizeof table));
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%X)", code);
    try {
        CStringA result(text);
        result += hex;
        return result;
    } catch (const std::bad_alloc&) {
        return CStringA();
    }
}
