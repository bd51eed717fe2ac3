// The ports whose holders may forward requests for other requesters, beside the router's own
// user and root: the string value Forwarders of Software\Vandrel\Orlix3\System\Router, port
// numbers and ranges separated by commas or blanks ("851, 10000-10010").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oxqel/internal/registry_store.h"

namespace oxqel::link {

// The ports of a Forwarders text; false with *why for a word that is not a port from 1 to 65535
// or a range of them (low-high, low not above high).
bool ParseForwarders(std::string_view text, std::vector<uint16_t>* ports, std::string* why);

// The stored text, "" when there is none; false with *why when the value cannot be read or is
// not a string.
bool LoadForwardersText(RegistryStore& store, std::string* text, std::string* why);

}  // namespace oxqel::link
