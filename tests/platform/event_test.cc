#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/wait_until.h"

namespace oxqel {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EventReset.
void PrintTo(EventReset reset, std::ostream* out) {
    *out << (reset == EventReset::kManual ? "manual" : "auto");
}
}  // namespace oxqel

namespace {

using oxqel::Event;
using oxqel::EventReset;
using oxqel::kWaitInfinite;
using oxqel::WaitResult;
using oxqel::test::kGenerousMs;
using oxqel::test::kShortMs;
using oxqel::test::WaitUntil;

class EventKindTest : public ::testing::TestWithParam<EventReset> {};

TEST_P(EventKindTest, UnsignalledWaitTimesOut) {
    Event event(GetParam());
    ASSERT_TRUE(event.Valid());
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
    EXPECT_EQ(event.Wait(kShortMs), WaitResult::kTimeout);
}

TEST_P(EventKindTest, SignalledWaitReturnsAtOnce) {
    Event set(GetParam());
    ASSERT_TRUE(set.Set());
    EXPECT_EQ(set.Wait(kWaitInfinite), WaitResult::kFirst);

    // The second constructor argument creates the event already signalled, with no call to Set.
    Event initially(GetParam(), true);
    EXPECT_EQ(initially.Wait(0), WaitResult::kFirst);
}

TEST_P(EventKindTest, ResetClearsTheSignal) {
    Event event(GetParam(), true);
    EXPECT_TRUE(event.Reset());
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
    EXPECT_TRUE(event.Reset());  // resetting an unsignalled event is harmless
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
}

TEST_P(EventKindTest, SetWakesAThreadWaitingForEver) {
    Event event(GetParam());
    // Starts as kFailed, so a result that was never stored can't pass for a successful wait.
    std::atomic<WaitResult> result{WaitResult::kFailed};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        result = event.Wait(kWaitInfinite);
        done = true;
    });
    // Set may run before or after the thread begins to wait. Both orders must work, as the signal
    // stays until a wait takes it or a Reset clears it.
    event.Set();
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, WaitResult::kFirst);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, EventKindTest,
                         ::testing::Values(EventReset::kManual, EventReset::kAuto),
                         [](const auto& info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names.
                             return info.param == EventReset::kManual ? "Manual" : "Auto";
                         });

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    Event event(EventReset::kManual);
    event.Set();
    EXPECT_EQ(event.Wait(0), WaitResult::kFirst);
    EXPECT_EQ(event.Wait(0), WaitResult::kFirst);
    event.Set();
    event.Reset();  // one Reset undoes any number of Sets
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
}

TEST(EventTest, AutoResetIsTakenByTheWaitItReleases) {
    Event event(EventReset::kAuto);
    event.Set();
    event.Set();  // a second Set of a signalled event adds nothing
    EXPECT_EQ(event.Wait(0), WaitResult::kFirst);
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
    constexpr int kWaiters = 4;
    Event event(EventReset::kAuto);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kGenerousMs) == WaitResult::kFirst) ++released;
        });
    }
    for (int set = 1; set <= kWaiters; ++set) {
        event.Set();
        // The next Set has to wait until this signal is taken: two in a row would count as one and
        // leave a waiter without its release.
        ASSERT_TRUE(WaitUntil([&] { return released.load() >= set; }));
        // Catches a Set that lets more than one waiter through: after the second Set, for example,
        // the count must be 2 and not 3.
        EXPECT_EQ(released.load(), set);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);  // every signal was taken by one waiter
}

TEST(EventTest, ManualResetReleasesAllWaiters) {
    constexpr int kWaiters = 4;
    Event event(EventReset::kManual);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kGenerousMs) == WaitResult::kFirst) ++released;
        });
    }
    // Some threads may not be waiting yet. They still get through, because the signal stays on for
    // latecomers.
    event.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_EQ(event.Wait(0), WaitResult::kFirst);
}

TEST(EventTest, TryWaitTakesAnAutoResetSignalAndLeavesAManualOne) {
    Event autoReset(EventReset::kAuto, true), manual(EventReset::kManual, true);
    EXPECT_TRUE(autoReset.TryWait());
    EXPECT_FALSE(autoReset.TryWait());
    EXPECT_TRUE(manual.TryWait());
    EXPECT_TRUE(manual.TryWait());
    Event unsignalled(EventReset::kAuto);
    EXPECT_FALSE(unsignalled.TryWait());
}

TEST(EventTest, AutoResetSetWakesAThreadPollingItsDescriptor) {
    Event event(EventReset::kAuto), other(EventReset::kManual);
    std::atomic<WaitResult> result{WaitResult::kFailed};
    std::thread waiter([&] { result = oxqel::WaitForEither(event, other, kGenerousMs); });
    event.Set();
    waiter.join();
    EXPECT_EQ(result, WaitResult::kFirst);
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);  // the poll took the signal
}

TEST(EventTest, ADescriptorWakeUpForASignalAlreadyTakenSendsThePollBackToWaiting) {
    Event event(EventReset::kAuto);
    (void)event.WaitFd();  // from now on every Set writes the descriptor
    event.Set();
    ASSERT_TRUE(event.TryWait());  // takes the signal, leaves the descriptor readable
    EXPECT_EQ(oxqel::WaitForOne(event, kShortMs), WaitResult::kTimeout);
    event.Set();
    EXPECT_EQ(oxqel::WaitForOne(event, 0), WaitResult::kFirst);
}

TEST(EventTest, DataWrittenBeforeSetIsSeenAfterTheWait) {
    // The hand-over of a blocking call: one thread fills a buffer and signals, the waiter reads.
    for (EventReset kind : {EventReset::kManual, EventReset::kAuto}) {
        Event event(kind);
        // Deliberately not atomic and without a lock: the Set and the Wait are what orders the
        // write before the read.
        std::vector<int> buffer;
        std::thread producer([&] {
            buffer.assign(64, 7);
            event.Set();
        });
        ASSERT_EQ(event.Wait(kGenerousMs), WaitResult::kFirst);
        EXPECT_EQ(buffer.size(), 64u);
        producer.join();
    }
}

}  // namespace
