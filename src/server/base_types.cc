// The base-type table, the one list of the type names every table knows without declaring them,
// with their sizes and type ids; and the kind of value each holds, as the codec reads it.
#include "oxqel/internal/base_types.h"

#include <oxqel/watch.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "oxqel/internal/text_forms.h"
#include "server/symbol_table.h"

namespace oxqel {

namespace {

struct BaseTypeRow {
    const char* name;
    uint32_t size;
    uint32_t id;
};

// In the order the type ids are looked up; LTIME has a size but no id of its own.
constexpr BaseTypeRow kBaseTypes[] = {
    {"BOOL", 1, 0x21},  {"BYTE", 1, 0x11}, {"USINT", 1, 0x11}, {"SINT", 1, 0x10},
    {"WORD", 2, 0x12},  {"UINT", 2, 0x12}, {"INT", 2, 2},      {"DWORD", 4, 0x13},
    {"UDINT", 4, 0x13}, {"DINT", 4, 3},    {"LWORD", 8, 0x15}, {"ULINT", 8, 0x15},
    {"LINT", 8, 0x14},  {"REAL", 4, 4},    {"LREAL", 8, 5},    {"LTIME", 8, 0x41},
};

constexpr uint32_t kOtherSize = 4;
constexpr uint32_t kOtherId = 0x41;

// n of "PREFIX(n)", or -1. A name shorter than the prefix plus three characters has no number.
int64_t StringLength(const char* name, const char* format, size_t minLength) {
    if (std::strlen(name) < minLength) return -1;
    int n = 0;
    if (std::sscanf(name, format, &n) != 1 || n < 0) return -1;
    return n;
}

}  // namespace

uint32_t BaseTypeSize(const char* name) {
    for (const BaseTypeRow& t : kBaseTypes) {
        if (std::strcmp(name, t.name) == 0) return t.size;
    }
    if (std::strcmp(name, "STRING") == 0) return 81;
    if (std::strcmp(name, "WSTRING") == 0) return 162;
    if (StartsWith(name, "STRING")) {
        const int64_t n = StringLength(name, "STRING(%d)", 9);
        return n < 0 ? kOtherSize : static_cast<uint32_t>(n + 1);
    }
    if (StartsWith(name, "WSTRING")) {
        const int64_t n = StringLength(name, "WSTRING(%d)", 10);
        return n < 0 || n > 0x7FFFFFFE ? kOtherSize : static_cast<uint32_t>(2 * n + 2);
    }
    // Pointers and references are pointers of this process.
    if (StartsWith(name, kPointerPrefix) || StartsWith(name, kReferencePrefix)) {
        return kQelPointerSize;
    }
    return kOtherSize;
}

bool IsBaseTypeName(const std::string& name) {
    for (const BaseTypeRow& t : kBaseTypes) {
        if (name == t.name) return true;
    }
    if (name == "STRING" || name == "WSTRING") return true;
    for (const char* prefix : {"STRING(", "WSTRING("}) {
        const size_t n = std::strlen(prefix);
        if (name.size() <= n + 1 || name.compare(0, n, prefix) != 0 || name.back() != ')') continue;
        const std::string digits = name.substr(n, name.size() - n - 1);
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        return digits.size() == 1 || digits[0] != '0';
    }
    return false;
}

uint32_t BaseTypeId(const char* name) {
    for (const BaseTypeRow& t : kBaseTypes) {
        if (std::strcmp(name, t.name) == 0) return t.id;
    }
    if (StartsWith(name, "STRING")) return 0x1E;
    if (StartsWith(name, "WSTRING")) return 0x1F;
    return kOtherId;
}

namespace {

// Type ids of the base-type table, by the kind of value they hold.
std::optional<BaseKind> KindOfId(uint32_t id) {
    switch (id) {
        case 0x21:
            return BaseKind::kBool;
        case 0x10:
        case 0x02:
        case 0x03:
        case 0x14:
            return BaseKind::kSigned;
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x15:
            return BaseKind::kUnsigned;
        case 0x04:
        case 0x05:
            return BaseKind::kReal;
        case 0x1E:
            return BaseKind::kString;
        case 0x1F:
            return BaseKind::kWString;
        default:
            return std::nullopt;
    }
}

std::optional<BaseType> Lookup(std::string_view name, size_t size) {
    std::string upper(name);
    AsciiUpper(upper.data(), upper.size());
    if (StartsWith(upper.c_str(), kPointerPrefix) || StartsWith(upper.c_str(), kReferencePrefix)) {
        const uint32_t width =
            size == 4 || size == 8 ? static_cast<uint32_t>(size) : kQelPointerSize;
        return BaseType{BaseKind::kPointer, width, 0};
    }
    if (upper == "BIT") return BaseType{BaseKind::kBool, 1, 0};
    if (!IsBaseTypeName(upper)) return std::nullopt;
    const uint32_t bytes = BaseTypeSize(upper.c_str());
    // LTIME has a size but no type id of its own: 64-bit nanoseconds.
    const std::optional<BaseKind> kind =
        upper == "LTIME" ? BaseKind::kUnsigned : KindOfId(BaseTypeId(upper.c_str()));
    if (!kind) return std::nullopt;
    switch (*kind) {
        case BaseKind::kString:
            return BaseType{*kind, 1, bytes - 1};
        case BaseKind::kWString:
            return BaseType{*kind, 2, (bytes - 2) / 2};
        default:
            return BaseType{*kind, bytes, 0};
    }
}

// Type names repeat (every value of a table names one of a few types): the answers are kept,
// up to a bound, so that decoding looks a name up once. A pointer's width depends on the size
// it is asked with, so pointers are not kept.
constexpr size_t kKeptNames = 4096;

struct Kept {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::optional<BaseType>> names;
};

Kept& KeptNames() {
    static Kept* kept = new Kept;  // outlives every static destructor
    return *kept;
}

}  // namespace

std::optional<BaseType> FindBaseType(std::string_view name, size_t size) {
    Kept& kept = KeptNames();
    {
        std::shared_lock<std::shared_mutex> read(kept.lock);
        auto it = kept.names.find(std::string(name));
        if (it != kept.names.end()) return it->second;
    }
    std::optional<BaseType> found = Lookup(name, size);
    if (found && found->kind == BaseKind::kPointer) return found;
    std::unique_lock<std::shared_mutex> write(kept.lock);
    if (kept.names.size() < kKeptNames) kept.names.emplace(std::string(name), found);
    return found;
}

uint32_t BaseTypeBytes(const BaseType& type) {
    switch (type.kind) {
        case BaseKind::kString:
            return type.capacity + 1;
        case BaseKind::kWString:
            return (type.capacity + 1) * 2;
        default:
            return type.width;
    }
}

}  // namespace oxqel
