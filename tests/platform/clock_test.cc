#include "oxqel/internal/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using oxqel::kUnixEpoch100ns;

int64_t SystemClockNow100ns() {
    using namespace std::chrono;
    const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    // The division drops the part below 100 ns, the same rounding the conversion test expects when
    // 99 ns adds nothing.
    return kUnixEpoch100ns + since1970.count() / 100;
}

TEST(ClockTest, UnixTimesConvertTo1601Units) {
    struct Case {
        int64_t seconds, nanoseconds, expected;
    };
    const Case cases[] = {
        {0, 0, 116444736000000000},
        {0, 99, 116444736000000000},  // below one unit
        {0, 100, 116444736000000001},
        {946684800, 0, 125911584000000000},     // 2000-01-01
        {4102444800, 500, 157469184000000005},  // 2100-01-01 and 500 ns
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxqel::UnixTo100ns(c.seconds, c.nanoseconds), c.expected) << c.seconds;
    }
}

TEST(ClockTest, SystemClockAgreesWithTheSystemTime) {
    oxqel::SystemClock clock;
    // Readings taken on either side bracket the tested one, so the comparison needs no tolerance.
    const int64_t before = SystemClockNow100ns();
    const int64_t now = clock.Now100ns();
    const int64_t after = SystemClockNow100ns();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(ClockTest, SystemMonotonicClockNeverGoesBack) {
    oxqel::SystemClock clock;
    uint64_t last = clock.MonotonicMs();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = clock.MonotonicMs();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
    oxqel::ManualClock clock(kUnixEpoch100ns, 500);
    EXPECT_EQ(clock.Now100ns(), kUnixEpoch100ns);
    EXPECT_EQ(clock.MonotonicMs(), 500u);
    EXPECT_EQ(clock.MonotonicMs(), 500u);
    clock.Advance(1500);
    EXPECT_EQ(clock.MonotonicMs(), 2000u);
    // One Advance moves both readings: 1500 ms is 1500 * 10000 = 15000000 units of 100 ns.
    EXPECT_EQ(clock.Now100ns(), kUnixEpoch100ns + 1500 * 10000);
    clock.Advance(0);
    EXPECT_EQ(clock.MonotonicMs(), 2000u);
}

TEST(ClockTest, DefaultClockIsReplacedForAScope) {
    oxqel::ManualClock manual(oxqel::UnixTo100ns(946684800, 0));
    // The address is kept because the end of the test must find the very same object, not just a
    // clock with a similar time.
    const oxqel::Clock* system = &oxqel::DefaultClock();
    {
        oxqel::ScopedDefaultClock scope(manual);
        EXPECT_EQ(&oxqel::DefaultClock(), &manual);
        EXPECT_EQ(oxqel::DefaultClock().Now100ns(), 125911584000000000);
    }
    EXPECT_EQ(&oxqel::DefaultClock(), system);
    EXPECT_GE(oxqel::DefaultClock().Now100ns(), kUnixEpoch100ns);
}

}  // namespace
