// Calendar time as a user reads it: a time stamp turned into local time and written in the date
// and time formats of the user's locale, or in the one fixed form the tools print.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel {

struct LocalDateTime {
    std::string date;  // the locale's date format (%x), at most 80 characters
    std::string time;  // the locale's time format (%X), at most 80 characters
    int milliseconds;  // 0 to 999
};

// time is in 100 ns units since 1601-01-01 00:00:00 UTC. Local time is by the present rule of
// the zone of TZ, else of the machine (/etc/localtime): today's standard offset and
// daylight-saving rule, applied to the date whatever the zone kept then (zone_rule.h); where no
// rule can be read, by the C library's conversion. The formats come from the user's locale
// settings (LC_ALL, LC_TIME, LANG); a locale that is not installed reads as "C". False only for
// a time the calendar functions cannot represent.
bool ToLocalDateTime(int64_t time, LocalDateTime& out);

// The tools' form of a time stamp, local time by the C library's conversion (the zone's rules of
// that date), to the millisecond: "2027-01-03 14:03:07.250". For a time the calendar cannot
// hold, the number itself.
std::string LocalTimeStampText(int64_t time);
// The same as ISO 8601 with the offset from UTC: "2027-01-03T14:03:07.250+01:00" (an offset of
// the local mean time of long ago shows its seconds: "+00:53:28").
std::string IsoTimeStampText(int64_t time);

}  // namespace oxqel
