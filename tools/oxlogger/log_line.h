// The lines oxlogger writes: a text line or a JSON object for each log message, for a malformed
// message, and for the logger's own news (registered, router gone, file reopened).
//
// Text:  <local time> [<device> from <source>] <kind>: <text>
//        <local time> [oxlogger] malformed log message from <source> (<n> bytes): <why>
//        <local time> [oxlogger] <news>
//        <local time> [oxlogger] <n> messages lost (the router had no room for them)
// The local time reads 2024-01-15 13:03:07.123; the kind is error, warning or message (by the
// flags); the source is "net id:port", for a port of this node's router followed by ", pid N
// program" (", pid unknown" when the router does not list the port). Control characters (C0, C1,
// DEL), bytes that are no UTF-8 and the characters that turn the direction of text or break a
// line are written as \n, \t, \r, \xHH or \uHHHH, and the brackets of a device name as \x5b
// and \x5d, so one message is one line and no sender can pass for another or for the logger.
//
// JSON: {"time", "timeStamp", "source", "pid", "program", "device", "kind", "flags", "id",
// "text", "args"} with "time" the local time in ISO 8601 with its offset from UTC, "pid" and
// "program" for a local source only ("pid" null when unknown), "args" the values the format's
// conversions took (numbers, strings, {"blob": hex}); "argBytes" (hex) instead when no format
// said what they are. A malformed message gives {"time", "source", "pid", "program", "length",
// "malformed"}, news {"time", "logger"}, lost messages {"time", "logger", "lost"}. Texts that
// are no UTF-8 have the bad bytes replaced; the characters that act on a view (C1, direction,
// line breaks) are written as \uHHHH.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log_record.h"

namespace oxqel::logger {

enum class LineFormat { kText, kJson };

// The line of a record; now (100 ns units since 1601, UTC) stamps malformed ones.
std::string RecordLine(const LogRecord& record, LineFormat format, int64_t now);
std::string NewsLine(std::string_view news, LineFormat format, int64_t now);
// The logger's line for lost messages that the router refused to its port.
std::string LostLine(uint64_t lost, LineFormat format, int64_t now);

// Control characters, bytes that are no UTF-8, and the characters that turn the direction of
// text or break a line, made visible.
std::string Escaped(std::string_view text);

}  // namespace oxqel::logger
