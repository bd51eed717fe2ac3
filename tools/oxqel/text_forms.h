// Text forms the oxqel command line reads and prints: numbers, addresses, device states and time
// stamps. Targets, hex bytes and values are the library's (<oxqel/client.h>,
// oxqel/internal/text_forms.h).
#pragma once

#include <oxqel/transport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oxqel/internal/net_id_text.h"

namespace oxqel::cli {

// A 32-bit number in decimal or with 0x in hex, nothing else around it.
std::optional<uint32_t> ParseU32(std::string_view text);
// A device-services state by name (RUN, STOP, ..., any letter case) or by number 0 to 65535.
std::optional<uint16_t> ParseState(std::string_view text);

std::string HexNumber(uint32_t value);       // "0x4020"
std::string AddrText(const RovAddr_& addr);  // "NETID:PORT"
// The name of a state, "INVALID" for a number without one.
std::string StateName(uint16_t state);
// A time stamp of 100-ns units since 1601 UTC in the machine's local time, to the millisecond:
// "2024-05-01 14:03:07.250".
std::string LocalTimeText(int64_t stamp100ns);
// The same in UTC as ISO 8601: "2024-05-01T12:03:07.250Z".
std::string UtcTimeText(int64_t stamp100ns);

}  // namespace oxqel::cli
