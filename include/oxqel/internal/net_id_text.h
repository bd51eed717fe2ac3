// Net ids as the tools and the router print and take them: six dotted decimal numbers of 0 to
// 255 ("192.168.1.10.1.1").
#pragma once

#include <oxqel/transport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxqel {

// "a.b.c.d.e.f", as RovNetId_::Id2String writes an id without a reference.
std::string NetIdText(const RovNetId_& id);
// The same for the six bytes at octets (a field of a wire record, a stored value).
std::string NetIdText(const uint8_t* octets);

// Six dotted decimal numbers of 0 to 255 and nothing else, else nullopt. Whether the id is valid
// (its last two numbers not 0) is the caller's to ask.
std::optional<RovNetId_> ParseNetId(std::string_view text);

}  // namespace oxqel
