// Waits whose time-out is measured on a clock that a test moves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "oxqel/internal/clock.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/wait_until.h"

namespace {

using oxqel::Event;
using oxqel::EventReset;
using oxqel::ManualClock;
using oxqel::ScopedDefaultClock;
using oxqel::WaitResult;
using oxqel::test::WaitUntil;

// Long enough that real time cannot end the wait during a test; a time-out must come from the
// manual clock.
constexpr uint32_t kHourMs = 3600 * 1000;

TEST(ManualClockWaitTest, WaitTimesOutWhenTheClockPassesTheDeadline) {
    ManualClock clock;
    ScopedDefaultClock scope(clock);
    Event event(EventReset::kAuto);
    // Starts with a value the test does not expect, so a waiter that stored nothing would show.
    std::atomic<WaitResult> result{WaitResult::kFailed};
    std::thread waiter([&] { result = event.Wait(kHourMs); });
    // The clock is moved once the waiter has registered with it, so the whole hour falls within
    // the wait.
    ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() == 1; }));
    clock.Advance(kHourMs);  // an hour of test time ends the wait at once
    waiter.join();
    EXPECT_EQ(result, WaitResult::kTimeout);
    EXPECT_EQ(clock.WaiterCount(), 0u);
}

TEST(ManualClockWaitTest, WaitGoesOnUntilTheDeadlineIsReached) {
    ManualClock clock;
    ScopedDefaultClock scope(clock);
    Event event(EventReset::kAuto);
    std::atomic<WaitResult> result{WaitResult::kFailed};
    std::thread waiter([&] { result = event.Wait(1000); });
    ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() == 1; }));
    // One millisecond short of the 1000 ms time-out, so the waiter must still be there to take the
    // signal.
    clock.Advance(999);
    event.Set();  // still within its time-out: the wait sees the signal
    waiter.join();
    EXPECT_EQ(result, WaitResult::kFirst);
}

TEST(ManualClockWaitTest, ZeroTimeOutNeedsNoAdvance) {
    ManualClock clock;
    ScopedDefaultClock scope(clock);
    Event event(EventReset::kManual);
    // No other thread exists here to move the clock, so a zero wait that needed an Advance would
    // hang the test.
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
    event.Set();
    EXPECT_EQ(event.Wait(0), WaitResult::kFirst);
}

TEST(ManualClockWaitTest, ContendedLockTimesOutOnTheClock) {
    ManualClock clock;
    ScopedDefaultClock scope(clock);
    oxqel::Mutex mutex;
    // This thread holds the mutex throughout, which forces the contender to wait on the clock.
    ASSERT_TRUE(mutex.Lock(0));
    // -1 tells a contender that never stored its result from one that was refused, which stores 0.
    std::atomic<int> obtained{-1};
    std::thread contender([&] { obtained = mutex.Lock(5000) ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() == 1; }));
    clock.Advance(5000);
    contender.join();
    EXPECT_EQ(obtained, 0);
    // The contender's time-out must leave the ownership with this thread, or the Unlock would
    // fail.
    EXPECT_TRUE(mutex.Unlock());
}

}  // namespace
