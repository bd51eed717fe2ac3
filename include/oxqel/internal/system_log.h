// The system log as syslog(3) reaches it: a datagram (or stream) socket at /dev/log, which the
// C library writes to and drops every message silently when nothing listens.
#pragma once

#include <cstdint>

namespace oxqel {

inline constexpr const char* kSystemLogSocket = "/dev/log";

// 0 when a system log takes messages now (its socket accepts a connection); else the system's
// error number of the connection (ENOENT: no system log runs here).
uint32_t SystemLogReachable();

}  // namespace oxqel
