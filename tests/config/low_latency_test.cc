// The low-latency mode's setting: the environment's text, the store's value, their order and
// the bound.
#include "oxqel/internal/low_latency.h"

#include <stdlib.h>

#include <optional>

#include "test_support.h"

namespace {

using oxtest::kOlderSystem;
using oxtest::kSystem;

// Each row pairs a text with the microseconds it must give. No value means the text names no
// setting at all, which is not the same as 0, the setting for off. Numbers above 10000 are cut to
// 10000, even one of twenty digits that no 64-bit integer can hold, while a sign, a unit, a
// leading blank or a capital letter makes the text name nothing.
TEST(LowLatencySetting, EnvironmentTexts) {
    const struct {
        const char* text;
        std::optional<uint32_t> us;
    } cases[] = {
        {"on", 50},
        {"off", 0},
        {"0", 0},
        {"120", 120},
        {"10000", 10000},
        {"10001", 10000},
        {"99999999999999999999", 10000},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"12us", std::nullopt},
        {"On", std::nullopt},
        {" 5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oxqel::ParseLowLatency(c.text), c.us) << '"' << c.text << '"';
}

class LowLatencyStoreTest : public oxtest::StoreTest {
protected:
    // The variable belongs to the whole process, so one left set would override the stored value
    // in later tests.
    void TearDown() override {
        unsetenv(oxqel::kLowLatencyVariable);
        StoreTest::TearDown();
    }
};

TEST_F(LowLatencyStoreTest, TheStoreValueHoldsUnlessTheEnvironmentNamesOne) {
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 0u);  // nothing stored: off
    SetDword(kSystem, "LowLatencyUs", 80);
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 80u);
    EXPECT_EQ(oxqel::ReadLowLatencyUs(store()), 80u);
    // The stored 80 stays in place from here on, so a 0 shows that "off" is a setting of its own
    // and does not fall back to the store.
    setenv(oxqel::kLowLatencyVariable, "off", 1);
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 0u);
    setenv(oxqel::kLowLatencyVariable, "on", 1);
    EXPECT_EQ(oxqel::ReadLowLatencyUs(store()), 50u);
    setenv(oxqel::kLowLatencyVariable, "fast", 1);  // names nothing: the store's value
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 80u);
    // The environment still holds "fast", so this number is the one read, and the bound of 10000
    // applies to it as well.
    SetDword(kSystem, "LowLatencyUs", 1000000);
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 10000u);
}

TEST_F(LowLatencyStoreTest, OnlyA32BitNumberOfTheSystemKeyCounts) {
    // The digits would be a valid setting as environment text, but a stored string is not
    // converted, so the result is the same as with nothing stored.
    SetString(kSystem, "LowLatencyUs", "50");
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 0u);
    SetDword(kOlderSystem, "LowLatencyUs", 30);  // the newer key exists: the older is not read
    EXPECT_EQ(oxqel::ReadLowLatencyUs(), 0u);
}

}  // namespace
