// The bridge's own lines: what it connected to, lost and got back, on standard output (the
// journal under systemd), one whole line at a time from any thread.
#pragma once

#include <string_view>

namespace oxqel::bridge {

// Prints "oxbridge: LINE".
void Say(std::string_view line);

}  // namespace oxqel::bridge
