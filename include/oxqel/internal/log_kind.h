// The kind of a log message, read from its flags: the library's own reports send 0x11 for a
// message, 0x12 for a warning and 0x14 for an error. The logger names the kind in its lines, and
// readers of its lines choose by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace oxqel {

inline constexpr uint32_t kLogFlagMessage = 0x01;
inline constexpr uint32_t kLogFlagWarning = 0x02;
inline constexpr uint32_t kLogFlagError = 0x04;

// In rising severity.
enum class LogKind { kMessage, kWarning, kError };

// The most severe kind whose flag is set; a message when none is.
LogKind LogKindOf(uint32_t flags);
// "message", "warning", "error".
const char* LogKindName(LogKind kind);
std::optional<LogKind> LogKindFromName(std::string_view name);

}  // namespace oxqel
