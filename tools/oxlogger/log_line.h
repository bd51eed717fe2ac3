// The lines oxlogger writes: a text line or a JSON object for each log message, for a malformed
// message, and for the logger's own news (registered, router gone, file reopened).
//
// Text:  <local time> [<device>] 0x<flags>: <text>
//        <local time> [oxlogger] malformed log message from <source> (<n> bytes): <why>
//        <local time> [oxlogger] <news>
// Control characters in texts are written as \n, \t, \r or \xHH, so one message is one line.
//
// JSON: {"time", "timeStamp", "source", "device", "flags", "id", "text", "args"} with "time" in
// UTC (ISO 8601, milliseconds) and "args" the values the format's conversions took (numbers,
// strings, {"blob": hex}); "argBytes" (hex) instead when no format said what they are. A malformed
// message gives {"time", "source", "length", "malformed"}, news {"time", "logger"}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log_record.h"

namespace oxlogger {

enum class LineFormat { kText, kJson };

// The line of a record; now (100 ns units since 1601, UTC) stamps malformed ones.
std::string RecordLine(const LogRecord& record, LineFormat format, int64_t now);
std::string NewsLine(std::string_view news, LineFormat format, int64_t now);

// Control characters made visible.
std::string Escaped(std::string_view text);
// A time stamp as ISO 8601 in UTC with milliseconds: 2024-01-15T13:03:07.123Z.
std::string IsoUtc(int64_t time);

}  // namespace oxlogger
