// Values by their type: the bytes of a value decoded into JSON (numbers, TRUE/FALSE as booleans,
// strings, arrays, structures member by member) and into lines of text, and a value text encoded
// into the bytes of its type. Types are the table's datatypes (arrays, structures, aliases) and
// the base types by name (BOOL, the integers, REAL, LREAL, STRING(n), WSTRING(n), POINTER TO X).
// Decoding never reads past the bytes it is given; a type it has no form for shows its bytes in
// hex.
#pragma once

#include "symbol_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::tool {

// One leaf of a decoded value: its path below the name (".A", "[2]", "[1,0].X", "" for the value
// itself), its value and its text (TRUE, 42, 1.5, 'text', [1, 2, 3]).
struct ValueLeaf {
    std::string path;
    nlohmann::json value;
    std::string text;
};

struct DecodedValue {
    nlohmann::json value;
    std::vector<ValueLeaf> leaves;  // arrays of plain values are one leaf
};

// Values of property members, read on their own, by their path below the name (".P").
using PropertyValues = std::map<std::string, ValueLeaf>;

// Decodes size bytes as a value of the named type; bit marks a one-bit value (read as one byte).
DecodedValue DecodeValue(const TypeTable& types, const std::string& typeName, bool bit,
                         const uint8_t* data, size_t size, const PropertyValues& properties = {});

// A property member below a value: its path (".P", ".INNER.P") and the member's type and size.
struct PropertyMember {
    std::string path;
    std::string type;
    uint32_t size = 0;
};
// The property members of a structure and of the structures inside it (not inside arrays).
std::vector<PropertyMember> PropertyMembers(const TypeTable& types, const std::string& typeName);

// The bytes a value of a base type takes (DINT 4, STRING(20) 21); nullopt for other names.
std::optional<uint32_t> BaseTypeSize(const std::string& typeName);

// True for the base types and pointers, whose values need no datatype table.
bool IsBaseType(const std::string& typeName);

// True when values of the type are written as JSON (arrays and structures).
bool IsComposite(const TypeTable& types, const std::string& typeName);

// Encodes text as a value of the named type into bytes (size bytes, holding the present value
// on entry, so that a structure or array given in part keeps its other members). Plain values
// are given as they are ("42", "-1.5", "TRUE", "hello"), arrays and structures as JSON
// ([1, 2, 3], {"A": 1, "B": "text"}). Returns nullopt on success, else why the text is refused.
std::optional<std::string> EncodeValue(const TypeTable& types, const std::string& typeName,
                                       bool bit, const std::string& text,
                                       std::vector<uint8_t>* bytes);

}  // namespace oxqel::tool
