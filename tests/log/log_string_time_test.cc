// CQelLogString::TimeToString in fixed time zones and the C locale's formats, and the OEM
// conversion behind %a.
#include <gtest/gtest.h>
#include <oxqel/log_string.h>
#include <unistd.h>

#include <string>

#include "log/log_string_support.h"
#include "oxqel/internal/clock.h"
#include "oxqel/internal/oem_text.h"

namespace {

using oxqel::test::ScopedEnv;

constexpr int64_t kSecond = 10000000;

// 2021-07-01 12:00:00 UTC and 2021-01-01 12:00:00 UTC.
constexpr int64_t kSummerNoon = oxqel::UnixTo100ns(1625140800, 0);
constexpr int64_t kWinterNoon = oxqel::UnixTo100ns(1609502400, 0);

struct TimeCase {
    const char* name;
    const char* tz;
    int64_t time;
    const char* text;
    bool zoneFile = false;  // TZ names a zone file of the machine's zone files (tzdata)
};

class TimeStamps : public testing::TestWithParam<TimeCase> {
protected:
    ScopedEnv lcAll_{"LC_ALL", "C"};
};

TEST_P(TimeStamps, AreLocalDateTimeAndMilliseconds) {
    if (GetParam().zoneFile && access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
        GTEST_SKIP() << "needs the zone files (tzdata)";
    }
    ScopedEnv tz("TZ", GetParam().tz);
    CQelLogString s;
    static_cast<CStringA&>(s) = "replaced";
    s.TimeToString(GetParam().time);
    EXPECT_EQ(std::string(s.GetString()), GetParam().text);
}

// The C locale writes dates as mm/dd/yy and times as HH:MM:SS.
INSTANTIATE_TEST_SUITE_P(
    LogString, TimeStamps,
    testing::Values(TimeCase{"FirstOf1601", "UTC0", 0, "01/01/01 00:00:00 000 ms"},
                    TimeCase{"Milliseconds", "UTC0", kWinterNoon + 1234567,
                             "01/01/21 12:00:00 123 ms"},
                    TimeCase{"WinterTimeInCentralEurope", "CET-1CEST,M3.5.0,M10.5.0/3", kWinterNoon,
                             "01/01/21 13:00:00 000 ms"},
                    TimeCase{"SummerTimeInCentralEurope", "CET-1CEST,M3.5.0,M10.5.0/3", kSummerNoon,
                             "07/01/21 14:00:00 000 ms"},
                    TimeCase{"WestOfGreenwich", "EST5EDT,M3.2.0,M11.1.0", kSummerNoon + 999 * 10000,
                             "07/01/21 08:00:00 999 ms"},
                    TimeCase{"BeforeTheUnixEpoch", "UTC0", oxqel::UnixTo100ns(-1, 0) + 5000000,
                             "12/31/69 23:59:59 500 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// Zone files name the zone's history; a date is shown by the zone's present rule, the standard
// offset and daylight saving of today, whatever the zone kept on that date (the C library would
// show 1601 in Berlin in its local mean time, 00:53:28).
INSTANTIATE_TEST_SUITE_P(
    PresentRules, TimeStamps,
    testing::Values(
        TimeCase{"BerlinIn1601", "Europe/Berlin", 0, "01/01/01 01:00:00 000 ms", true},
        TimeCase{"BerlinWinter1900", ":Europe/Berlin", oxqel::UnixTo100ns(-2208945600, 0),
                 "01/01/00 13:00:00 000 ms", true},
        TimeCase{"BerlinSummer1900", "Europe/Berlin", oxqel::UnixTo100ns(-2193307200, 0),
                 "07/01/00 14:00:00 000 ms", true},
        TimeCase{"BerlinBeforeSpringForward", "Europe/Berlin", oxqel::UnixTo100ns(1711846799, 0),
                 "03/31/24 01:59:59 000 ms", true},
        TimeCase{"BerlinAtSpringForward", "Europe/Berlin", oxqel::UnixTo100ns(1711846800, 0),
                 "03/31/24 03:00:00 000 ms", true},
        TimeCase{"BerlinBeforeFallBack", "Europe/Berlin", oxqel::UnixTo100ns(1729990799, 0),
                 "10/27/24 02:59:59 000 ms", true},
        TimeCase{"BerlinAtFallBack", "Europe/Berlin", oxqel::UnixTo100ns(1729990800, 0),
                 "10/27/24 02:00:00 000 ms", true},
        TimeCase{"NewYorkIn1601", "America/New_York", 0, "12/31/00 19:00:00 000 ms", true},
        TimeCase{"KolkataIn1601", "Asia/Kolkata", 0, "01/01/01 05:30:00 000 ms", true},
        // South of the equator daylight saving spans the turn of the year.
        TimeCase{"SydneyInJuly", "Australia/Sydney", kSummerNoon, "07/01/21 22:00:00 000 ms", true},
        TimeCase{"SydneyInJanuary", "Australia/Sydney", kWinterNoon, "01/01/21 23:00:00 000 ms",
                 true},
        TimeCase{"EmptyZoneIsUtc", "", 0, "01/01/01 00:00:00 000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogStringTime, ZoneChangesAreSeenAtOnce) {
    ScopedEnv lcAll("LC_ALL", "C");
    CQelLogString s;
    {
        ScopedEnv tz("TZ", "UTC0");
        s.TimeToString(kWinterNoon);
    }
    EXPECT_EQ(std::string(s.GetString()), "01/01/21 12:00:00 000 ms");
    ScopedEnv tz("TZ", "JST-9");
    s.TimeToString(kWinterNoon + kSecond);
    EXPECT_EQ(std::string(s.GetString()), "01/01/21 21:00:01 000 ms");
}

TEST(LogStringTime, TimesOutsideTheCalendarGiveTheNumber) {
    CQelLogString s;
    s.TimeToString(INT64_MIN);
    EXPECT_EQ(std::string(s.GetString()), "-9223372036854775808");
}

TEST(OemText, CodePage437BecomesTheProcessCharacterSet) {
    // The plain C locale takes 8-bit text as UTF-8.
    EXPECT_EQ(oxqel::OemToAnsi("abc"), "abc");
    EXPECT_EQ(oxqel::OemToAnsi("\x80\x9a\xe1"), "\xc3\x87\xc3\x9c\xc3\x9f");  // Ç Ü ß
    EXPECT_EQ(oxqel::OemToAnsi("\xc9\xcd\xbb"), "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");  // ╔═╗
    EXPECT_EQ(oxqel::OemToAnsi("\xff"), "\xc2\xa0");  // no-break space
}

}  // namespace
