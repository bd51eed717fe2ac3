#include "oxqel/internal/system_error.h"

#include <cerrno>
#include <cstring>

namespace oxqel {

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

void ClearLastSystemError() { errno = 0; }

std::string SystemErrorText(uint32_t error) {
    char buffer[256];
    // The GNU form returns either buffer or a static text.
    return strerror_r(static_cast<int>(error), buffer, sizeof buffer);
}

}  // namespace oxqel
