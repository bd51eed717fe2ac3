// The text forms of the command line: numbers, net ids and targets, hex bytes, states, times.
#include "text_forms.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace oxqel::tool;

TEST(TextForms, Numbers) {
    EXPECT_EQ(ParseU32("0"), 0u);
    EXPECT_EQ(ParseU32("4294967295"), 4294967295u);
    EXPECT_EQ(ParseU32("0x4020"), 0x4020u);
    EXPECT_EQ(ParseU32("0XfFfF"), 0xFFFFu);
    for (const char* bad : {"", "-1", "4294967296", "0x", "12a", " 1", "0x1 "}) {
        EXPECT_FALSE(ParseU32(bad).has_value()) << bad;
    }
}

TEST(TextForms, Targets) {
    auto t = ParseTarget("192.168.1.10.1.1:851");
    ASSERT_TRUE(t);
    EXPECT_EQ(AddrText(*t), "192.168.1.10.1.1:851");
    for (const char* bad : {"", "851", "1.2.3.4.5:851", "1.2.3.4.5.6.7:1", "1.2.3.4.5.256:1", "1.2.3.4.5.6:0",
                            "1.2.3.4.5.6:65536", "1.2.3.4.5.6:", "1..3.4.5.6:1", "a.b.c.d.e.f:1"}) {
        EXPECT_FALSE(ParseTarget(bad).has_value()) << bad;
    }
}

TEST(TextForms, HexBytes) {
    EXPECT_EQ(ParseHexBytes("0a0B ff"), (std::vector<uint8_t>{0x0A, 0x0B, 0xFF}));
    EXPECT_EQ(ParseHexBytes("0x0102"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(ParseHexBytes(""), std::vector<uint8_t>{});
    for (const char* bad : {"1", "0g", "01 2", "zz"}) EXPECT_FALSE(ParseHexBytes(bad).has_value()) << bad;
    const uint8_t bytes[] = {0, 0xAB};
    EXPECT_EQ(HexBytes(bytes, 2), "00 ab");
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
