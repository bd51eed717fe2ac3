// Text forms of configuration values for the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "oxqel/internal/registry_store.h"

namespace oxqel::reg {

// "123" or "0x7B", 0 to 4294967295.
std::optional<uint32_t> ParseDword(std::string_view text);
// Pairs of hex digits, nothing else; empty text is zero bytes.
std::optional<std::string> ParseHex(std::string_view text);

std::string ToHex(std::string_view bytes);
const char* TypeName(oxqel::RegType type);
std::optional<oxqel::RegType> TypeFromName(std::string_view name);

// Whether a value is shown as a net id beside its bytes: six raw bytes.
bool IsNetIdValue(const oxqel::RegValue& value);

// The data as a script reads it: a number in decimal, a string as it is, bytes in hex.
std::string DataText(const oxqel::RegValue& value);
// The data as a person reads it in a listing.
std::string DescribeData(const oxqel::RegValue& value);

// Values that hold credentials are printed only when asked for by name.
bool IsSecretValue(std::string_view name);

}  // namespace oxqel::reg
