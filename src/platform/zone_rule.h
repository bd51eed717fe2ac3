// The present rule of a time zone: its standard offset from UTC and, where it keeps daylight
// saving, the offset then and when it begins and ends each year. Applied to any date, it gives
// the time the machine's clock would show on that date under today's rules, which is what a
// date in a log reads as: never the local mean time of centuries ago, nor a rule long given up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxqel {

struct ZoneRule {
    // A day of the year, as a POSIX TZ rule names it, and the local time of day (seconds, may
    // lie outside 0 to 86399) at which the change happens.
    struct Change {
        enum class Form { kJulian, kZeroBased, kMonthWeekDay } form = Form::kMonthWeekDay;
        int day = 0;  // kJulian: 1 to 365, 29 February never counted; kZeroBased: 0 to 365
        int month =
            0;  // kMonthWeekDay: month 1 to 12, week 1 to 5 (5 the last), weekday 0 (Sunday) to 6
        int week = 0;
        int weekday = 0;
        int64_t time = 7200;
    };
    int64_t standardOffset = 0;  // seconds east of UTC
    bool daylightSaving = false;
    int64_t daylightOffset = 0;  // seconds east of UTC
    Change begins;               // in standard time
    Change ends;                 // in daylight-saving time
};

// A rule written as the POSIX TZ variable writes it: "CET-1CEST,M3.5.0,M10.5.0/3", "JST-9",
// "<+0330>-3:30", with the hours of a change from -167 to 167. Daylight saving without dates
// changes as the C library assumes (M3.2.0 and M11.1.0). nullopt for text that is no such rule.
std::optional<ZoneRule> ParseZoneRule(std::string_view text);

// The rule a zone file (TZif, version 2 or later) ends with; nullopt for a file without one.
std::optional<ZoneRule> ZoneFileRule(const std::string& path);

// The rule of the zone that TZ names (a zone name or file, or a rule written out), else of the
// machine's zone (/etc/localtime); an empty TZ is UTC. nullopt when neither gives a rule. Read
// anew when TZ or the zone file changes.
std::optional<ZoneRule> CurrentZoneRule();

// The offset from UTC, in seconds east, that the rule gives at a time in seconds since the
// Unix epoch.
int64_t ZoneOffsetAt(const ZoneRule& rule, int64_t unixSeconds);

}  // namespace oxqel
