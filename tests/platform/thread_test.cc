/*
 * Exercises a thread that is created suspended, let go by Resume and observed through Join, which
 * takes a limit in milliseconds and tells whether the thread has ended. The lambdas talk to the
 * test through atomics and events, so both sides may touch them at once. Joins that are expected
 * to time out get kShortMs or 0, which keeps the tests quick.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "platform/wait_until.h"

namespace {

using oxqel::Event;
using oxqel::EventReset;
using oxqel::Thread;
using oxqel::WaitResult;
using oxqel::test::kGenerousMs;
using oxqel::test::kShortMs;

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> resumeCalled{false};
    std::atomic<int> runs{0};
    std::atomic<bool> sawResume{false};
    auto thread = Thread::CreateSuspended([&] {
        sawResume = resumeCalled.load();
        ++runs;
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->Join(kShortMs));  // a suspended thread does not end
    EXPECT_EQ(runs.load(), 0);
    resumeCalled = true;
    thread->Resume();
    thread->Resume();  // a second Resume does nothing
    ASSERT_TRUE(thread->Join(kGenerousMs));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(sawResume);
    EXPECT_TRUE(thread->Join(0));  // joining again still reports the end
}

TEST(ThreadTest, NeverResumedThreadIsDestroyedWithoutRunning) {
    std::atomic<bool> ran{false};
    auto thread = Thread::CreateSuspended([&] { ran = true; });
    ASSERT_NE(thread, nullptr);
    // Destroying the object has to give up the suspended thread without letting the function run
    // first.
    thread.reset();
    EXPECT_FALSE(ran);
}

TEST(ThreadTest, JoinTimesOutWhileTheThreadRuns) {
    Event release(EventReset::kManual);
    auto thread = Thread::CreateSuspended([&] { (void)release.Wait(kGenerousMs); });
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    // A limit of 0 only polls: the lambda is blocked on the event or has not started yet, and
    // neither counts as ended.
    EXPECT_FALSE(thread->Join(0));
    EXPECT_FALSE(thread->Join(kShortMs));
    release.Set();
    EXPECT_TRUE(thread->Join(kGenerousMs));
}

TEST(ThreadTest, ThreadJoiningItselfTimesOut) {
    std::unique_ptr<Thread> thread;
    Event created(EventReset::kManual);
    // Starts at -1 so that a lambda that never ran differs from a join that timed out (0) or
    // succeeded (1).
    std::atomic<int> selfJoin{-1};
    thread = Thread::CreateSuspended([&] {
        (void)created.Wait(kGenerousMs);
        selfJoin = thread->Join(kShortMs) ? 1 : 0;
    });
    ASSERT_NE(thread, nullptr);
    // The lambda reads the pointer assigned above, so the thread is let go only once that
    // assignment is done.
    created.Set();
    thread->Resume();
    ASSERT_TRUE(thread->Join(kGenerousMs));
    EXPECT_EQ(selfJoin.load(), 0);
}

TEST(ThreadTest, RunningThreadOutlivesItsObject) {
    // Shared ownership, copied into the lambda, keeps both events alive for a thread that may
    // still be inside Set when the test returns.
    auto release = std::make_shared<Event>(EventReset::kManual);
    auto finished = std::make_shared<Event>(EventReset::kManual);
    auto thread = Thread::CreateSuspended([release, finished] {
        (void)release->Wait(kGenerousMs);
        finished->Set();
    });
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    EXPECT_FALSE(thread->Join(0));
    thread.reset();  // detached, still running
    release->Set();
    EXPECT_EQ(finished->Wait(kGenerousMs), WaitResult::kFirst);
}

TEST(ThreadTest, IdIsTheKernelIdOfTheThread) {
    std::atomic<uint32_t> seen{0};
    auto thread = Thread::CreateSuspended([&] { seen = static_cast<uint32_t>(gettid()); });
    ASSERT_NE(thread, nullptr);
    // Read before Resume, so the id must already be known while the thread is suspended.
    const uint32_t id = thread->Id();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, static_cast<uint32_t>(gettid()));
    thread->Resume();
    ASSERT_TRUE(thread->Join(kGenerousMs));
    EXPECT_EQ(seen.load(), id);
}

TEST(ThreadTest, RaisedPriorityIsOnlyReportedWhenInEffect) {
    const int creatorNice = getpriority(PRIO_PROCESS, 0);
    // 99 lies outside the nice range of -20 to 19, so a lambda that never ran fails either branch
    // below.
    std::atomic<int> threadNice{99};
    auto thread = Thread::CreateSuspended([&] { threadNice = getpriority(PRIO_PROCESS, 0); });
    ASSERT_NE(thread, nullptr);
    // Whether the system allows it depends on the process's rights; either way is fine.
    const bool raised = thread->RaisePriority();
    thread->Resume();
    ASSERT_TRUE(thread->Join(kGenerousMs));
    if (raised) {
        EXPECT_LT(threadNice.load(), creatorNice);
        // A lower nice value is a higher priority. With a creator at 0 the thread may be at -1 or
        // -2; at -19 the bound is max(-20, -21) = -20.
        EXPECT_GE(threadNice.load(), std::max(-20, creatorNice - 2));
    } else {
        EXPECT_EQ(threadNice.load(), creatorNice);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), creatorNice);  // the creator is untouched
}

}  // namespace
