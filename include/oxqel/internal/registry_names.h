// Checks of key paths, value names and values before they reach the store.
#pragma once

#include <string_view>
#include <vector>

#include "oxqel/internal/registry_store.h"

namespace oxqel {

// Splits "A\B\C" into its key names; an empty path is the root, one trailing backslash is
// ignored. Empty names, names longer than kMaxKeyNameLength, more than kMaxKeyDepth names and
// text that is not UTF-8 are refused with kInvalidArgument.
RegStatus SplitKeyPath(std::string_view path, std::vector<std::string_view>* parts);

// One name of a key path: not empty, at most kMaxKeyNameLength bytes of UTF-8, no backslash.
RegStatus CheckKeyName(std::string_view name);

// A value name may be empty (the key's unnamed value), is UTF-8 and at most kMaxValueNameLength.
RegStatus CheckValueName(std::string_view name);

// A 32-bit value has four bytes; a string is UTF-8 without a zero inside.
RegStatus CheckValue(const RegValue& value);

bool IsUtf8(std::string_view text);

}  // namespace oxqel
