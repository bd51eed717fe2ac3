// The base-type table: the type names every table knows without declaring them (BOOL to LREAL,
// LTIME, STRING(n), WSTRING(n), pointers and references), with their sizes and type ids; and
// the kind of value each holds, as the codec reads it. One table for the server and the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxqel {

// Size and type id of a type name (upper case) that a datatype table does not hold. A name that
// is no base type has size 4 and the id of "any other type" (0x41); pointers and references are
// pointers of this process.
uint32_t BaseTypeSize(const char* name);
uint32_t BaseTypeId(const char* name);
// A name of the base-type table: the exact names, "STRING(n)" and "WSTRING(n)".
bool IsBaseTypeName(const std::string& name);

enum class BaseKind { kBool, kSigned, kUnsigned, kReal, kString, kWString, kPointer };

struct BaseType {
    BaseKind kind;
    uint32_t width;     // bytes of the value; of one character for strings
    uint32_t capacity;  // strings: characters without the terminating zero
};

// The base type of a name (letter case aside), nullopt for any other name. A pointer or
// reference is as wide as the value (size) when that is 4 or 8 bytes, else a pointer of this
// process. BIT, the element of packed bit arrays, is a one-byte BOOL to the codec; it is no name
// of the table, which never types a symbol so (BaseTypeSize gives it the size of any other name).
std::optional<BaseType> FindBaseType(std::string_view name, size_t size = 0);

// The bytes a value of the base type takes (DINT 4, STRING(20) 21).
uint32_t BaseTypeBytes(const BaseType& type);

}  // namespace oxqel
