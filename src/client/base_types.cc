#include "oxqel/internal/base_types.h"

#include <oxqel/watch.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "oxqel/internal/text_forms.h"
#include "server/symbol_table.h"

namespace oxqel {

namespace {

// Type ids of the base-type table, by the kind of value they hold.
std::optional<BaseKind> KindOfId(uint32_t id) {
    switch (id) {
        case 0x21: return BaseKind::kBool;
        case 0x10: case 0x02: case 0x03: case 0x14: return BaseKind::kSigned;
        case 0x11: case 0x12: case 0x13: case 0x15: return BaseKind::kUnsigned;
        case 0x04: case 0x05: return BaseKind::kReal;
        case 0x1E: return BaseKind::kString;
        case 0x1F: return BaseKind::kWString;
        default: return std::nullopt;
    }
}

std::optional<BaseType> Lookup(std::string_view name, size_t size) {
    std::string upper(name);
    AsciiUpper(upper.data(), upper.size());
    if (StartsWith(upper.c_str(), kPointerPrefix) || StartsWith(upper.c_str(), kReferencePrefix)) {
        const uint32_t width = size == 4 || size == 8 ? static_cast<uint32_t>(size) : kQelPointerSize;
        return BaseType{BaseKind::kPointer, width, 0};
    }
    if (upper == "BIT") return BaseType{BaseKind::kBool, 1, 0};
    if (!IsBaseTypeName(upper)) return std::nullopt;
    const uint32_t bytes = BaseTypeSize(upper.c_str());
    // LTIME has a size but no type id of its own: 64-bit nanoseconds.
    const std::optional<BaseKind> kind = upper == "LTIME" ? BaseKind::kUnsigned : KindOfId(BaseTypeId(upper.c_str()));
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
