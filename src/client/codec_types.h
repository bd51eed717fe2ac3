// What the decoder and the encoder share: how a type name or member entry resolves through the
// table, and array geometry.
#pragma once

#include <oxqel/value.h>

#include <cstdint>
#include <string_view>

#include "client/type_table.h"

namespace oxqel {

// Types nest at most this deep; deeper (or cyclic) descriptions are treated as bytes.
inline constexpr int kMaxCodecDepth = 64;

// A type as the codec walks it: a table entry (array, structure), or a base type by name.
struct TypeNode {
    const Datatype* entry = nullptr;  // null: a base type (or a name without a text form)
    std::string_view baseName;        // the base type's name when entry is null
};

// The type a name stands for, through aliases of the table.
TypeNode ResolveName(const TypeTable& types, std::string_view name, int depth);
// The type of a member or element entry: itself when it carries dimensions or members, else
// the type its type string names.
TypeNode ResolveEntry(const TypeTable& types, const Datatype& entry, int depth);

// The product of an array's dimensions.
uint64_t ElementCount(const Datatype& array);
// Whether the elements of the array are packed bits (element type BIT).
bool IsBitArray(const Datatype& array);

// "[1,2]".
std::string IndexText(const std::vector<int64_t>& index);

}  // namespace oxqel
