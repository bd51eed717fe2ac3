// The one codec of the library: the bytes of a value decoded by its type into a Value, and a Value
// encoded into the bytes of its type. Types are the table's datatypes (arrays, structures,
// aliases) and the base types by name (BOOL, the integers, REAL, LREAL, STRING(n), WSTRING(n),
// POINTER TO X); a type without a text form is its bytes. The bytes come from another process:
// decoding reads no byte past those it is given, however large the type says it is.
#pragma once

#include <oxqel/result.h>
#include <oxqel/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/type_table.h"
#include "oxqel/internal/base_types.h"

namespace oxqel {

// Values of property members below a value, read on their own, by their path (".SPEED").
using PropertyValues = std::map<std::string, Value>;

// Decodes size bytes as a value of the named type; bit marks a one-bit value (one byte, 0 or 1).
// A member whose bytes did not come is kNone; an array ends at its last element that came whole.
// properties gives the values of property members (kNone for those it lacks).
Value DecodeValue(const TypeTable& types, std::string_view type, bool bit, const uint8_t* data,
                  size_t size, const PropertyValues* properties = nullptr);

// The same for a base type found already (FindBaseType), without looking its name up.
Value DecodeBase(const BaseType& type, const uint8_t* data, size_t size);

// A property member below a value: its path (".P", ".INNER.P"), type and size.
struct PropertyMember {
    std::string path;
    std::string type;
    uint32_t size = 0;
};
// The property members of a structure and of the structures inside it (not inside arrays).
std::vector<PropertyMember> PropertyMembers(const TypeTable& types, std::string_view type);

// True when values of the type are arrays or structures.
bool IsComposite(const TypeTable& types, std::string_view type);

// What a write of a value sends.
struct EncodedWrite {
    // The bytes of the whole value, when the value gives all of it.
    std::optional<std::vector<uint8_t>> whole;
    // Parts written on their own, each by the value's name followed by its path: everything
    // given when the value is given in part (a member or element given whole is one part), and
    // property members, which no write of the whole value reaches.
    struct Part {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    std::vector<Part> parts;
    // What is written, as the type reads it: the given members and elements only.
    Value written;
};

// Encodes a value of the named type that takes size bytes. Plain values take a value of their
// kind or a text that parses for the type ("42", "TRUE", "0x1F"); arrays take lists (nested per
// dimension, all lists of one dimension of the same length, a shorter list leaving the elements
// after it alone), structures members by name (letter case aside; members not given are left
// alone). Fails with 0x741 and a detail that says which part does not fit and what it takes.
Status EncodeValue(const TypeTable& types, std::string_view type, bool bit, uint32_t size,
                   const Value& value, EncodedWrite* out);

}  // namespace oxqel
