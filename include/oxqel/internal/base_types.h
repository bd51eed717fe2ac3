// The base types as the codec sees them: what kind of value a name holds, read from the
// library's one base-type table (server/symbol_table.h), which gives sizes and type ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace oxqel {

enum class BaseKind { kBool, kSigned, kUnsigned, kReal, kString, kWString, kPointer };

struct BaseType {
    BaseKind kind;
    uint32_t width;     // bytes of the value; of one character for strings
    uint32_t capacity;  // strings: characters without the terminating zero
};

// The base type of a name (letter case aside), nullopt for any other name. A pointer or
// reference is as wide as the value (size) when that is 4 or 8 bytes, else a pointer of this
// process. BIT, the element of packed bit arrays, is a one-byte BOOL.
std::optional<BaseType> FindBaseType(std::string_view name, size_t size = 0);

// The bytes a value of the base type takes (DINT 4, STRING(20) 21).
uint32_t BaseTypeBytes(const BaseType& type);

}  // namespace oxqel
