// The text forms of the command line: numbers, states, times.
#include "text_forms.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace oxqel::cli;

TEST(TextForms, Numbers) {
    EXPECT_EQ(ParseU32("0"), 0u);
    EXPECT_EQ(ParseU32("4294967295"), 4294967295u);
    EXPECT_EQ(ParseU32("0x4020"), 0x4020u);
    EXPECT_EQ(ParseU32("0XfFfF"), 0xFFFFu);
    for (const char* bad : {"", "-1", "4294967296", "0x", "12a", " 1", "0x1 "}) {
        EXPECT_FALSE(ParseU32(bad).has_value()) << bad;
    }
}

TEST(TextForms, States) {
    EXPECT_EQ(ParseState("RUN"), 5);
    EXPECT_EQ(ParseState("stop"), 6);
    EXPECT_EQ(ParseState("Config"), 15);
    EXPECT_EQ(ParseState("16"), 16);
    EXPECT_EQ(ParseState("0x20"), 32);
    EXPECT_FALSE(ParseState("RUNNING").has_value());
    EXPECT_FALSE(ParseState("65536").has_value());
    EXPECT_EQ(StateName(5), "RUN");
    EXPECT_EQ(StateName(99), "INVALID");
}

TEST(TextForms, TimesToTheMillisecond) {
    // 2024-01-02 03:04:05.678 UTC
    const int64_t stamp = 116444736000000000 + 1704164645678LL * 10000 + 9999;
    EXPECT_EQ(UtcTimeText(stamp), "2024-01-02T03:04:05.678Z");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(LocalTimeText(stamp), "2024-01-02 03:04:05.678");
}

}  // namespace
