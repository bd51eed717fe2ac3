// A zone's present rule: POSIX TZ text in all its forms, the rule at the end of a zone file, and
// the offset it gives on either side of its changes.
#include "platform/zone_rule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using oxqel::ParseZoneRule;
using oxqel::ZoneOffsetAt;

constexpr int64_t kHour = 3600;

struct OffsetCase {
    const char* rule;
    int64_t at;      // seconds since 1970, UTC
    int64_t offset;  // seconds east of UTC
};

TEST(ZoneRule, GivesTheOffsetOnEitherSideOfItsChanges) {
    const OffsetCase cases[] = {
        {"UTC0", 0, 0},
        {"JST-9", 0, 9 * kHour},
        {"<+0330>-3:30", 1700000000, 3 * kHour + 30 * 60},
        {"<-03>3", 1700000000, -3 * kHour},
        // Central Europe in 2024: summer time from 31 March 01:00 to 27 October 01:00 UTC.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846799, 1 * kHour},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, 2 * kHour},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990799, 2 * kHour},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800, 1 * kHour},
        // Without dates daylight saving changes on the second Sunday of March and the first of
        // November (10 March and 3 November 2024), at 02:00.
        {"EST5EDT", 1710054000 - 1, -5 * kHour},
        {"EST5EDT", 1710054000, -4 * kHour},
        {"EST5EDT", 1730613600 - 1, -4 * kHour},
        {"EST5EDT", 1730613600, -5 * kHour},
        // Sydney: daylight saving from 6 October 2024 to 7 April 2025 spans the new year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1704067200, 11 * kHour},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1719835200, 10 * kHour},
        // Day numbers: J60 is 1 March also in a leap year, 59 counts 29 February (2024).
        {"XST0XDT,J60/0,J61/0", 1709251200, 1 * kHour},
        {"XST0XDT,59/0,60/0", 1709164800, 1 * kHour},
        {"XST0XDT,59/0,60/0", 1709251200, 0},
        // Hours of a change beyond the day, and daylight saving all year.
        {"XST0XDT,J1/-1,J365/25", 1704067200 + 12 * kHour, 1 * kHour},
        {"EST5EDT,0/0,J365/25", 1719835200, -4 * kHour},
    };
    for (const OffsetCase& c : cases) {
        const auto rule = ParseZoneRule(c.rule);
        ASSERT_TRUE(rule) << c.rule;
        EXPECT_EQ(ZoneOffsetAt(*rule, c.at), c.offset) << c.rule << " at " << c.at;
    }
}

TEST(ZoneRule, TextThatIsNoRuleIsRefused) {
    for (const char* text :
         {"", "UT0", "<AB>0", "CET", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
          "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,J0,J10", "CET-25",
          "CET-1CEST,M3.5.0/168,M10.5.0", "CET-1:60", "CET-1 ", "Europe/Berlin"}) {
        EXPECT_FALSE(ParseZoneRule(text)) << text;
    }
}

TEST(ZoneRule, AZoneFileEndsWithItsRule) {
    const std::string path = testing::TempDir() + "/zone_rule_test.tzif";
    auto write = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    // The binary part may hold newlines; the rule is the text between the last two.
    write(std::string("TZif2") + std::string(40, '\0') +
          "\n\x01\x02\nCET-1CEST,M3.5.0,M10.5.0/3\n");
    auto rule = oxqel::ZoneFileRule(path);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->standardOffset, kHour);
    EXPECT_TRUE(rule->daylightSaving);
    // Version 1 has no rule; nor has a file that is no zone file, or one cut short.
    for (const std::string& bytes :
         {std::string("TZif") + '\0' + std::string(40, '\0') + "\nUTC0\n",
          std::string("not a zone file\nUTC0\n"), std::string("TZif2\nUTC0")}) {
        write(bytes);
        EXPECT_FALSE(oxqel::ZoneFileRule(path));
    }
    EXPECT_FALSE(oxqel::ZoneFileRule(path + ".missing"));
    std::remove(path.c_str());
}

}  // namespace
