// The one place where the system's error variable is read. Platform code turns a failed system
// call into our error value, the Linux errno number, through these helpers and nowhere else.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel {

// The calling thread's last system error: the errno number left by the call that just failed.
[[nodiscard]] uint32_t LastSystemError();

// Clears it, for calls whose failure value is also a valid result (getpriority returns -1).
void ClearLastSystemError();

// The system's message for an error number, in the process locale.
std::string SystemErrorText(uint32_t error);

}  // namespace oxqel
