// Calendar time as a user reads it: a time stamp turned into local time by the machine's
// time-zone rules and written in the date and time formats of the user's locale.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel {

struct LocalDateTime {
    std::string date;  // the locale's date format (%x), at most 80 characters
    std::string time;  // the locale's time format (%X), at most 80 characters
    int milliseconds;  // 0 to 999
};

// time is in 100 ns units since 1601-01-01 00:00:00 UTC. The time-zone rules are those of TZ,
// else the machine's (/etc/localtime), daylight saving included, read afresh on every call. The
// formats come from the user's locale settings (LC_ALL, LC_TIME, LANG); a locale that is not
// installed reads as "C". False only for a time the calendar functions cannot represent.
bool ToLocalDateTime(int64_t time, LocalDateTime& out);

}  // namespace oxqel
