// Text in the OEM character set, code page 437 (the character set of text consoles), turned into
// the 8-bit character set of the process.
#pragma once

#include <string>
#include <string_view>

namespace oxqel {

// Each byte of oem as the character code page 437 gives it, in the process locale's 8-bit
// character set (UTF-8 in the plain C locale); a character that set lacks becomes '?'. Bytes
// below 0x80 stay as they are.
std::string OemToAnsi(std::string_view oem);

}  // namespace oxqel
