/*
 * Checks a mutex that belongs to a thread: the owner may lock it repeatedly and must unlock as
 * often, while other threads time out or wait. Holder keeps the mutex locked on a thread of its
 * own, so a test can meet contention at a known moment. The remaining tests cover counting under
 * contention and the scope guard, including its early release.
 */
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/wait_until.h"

namespace {

using oxqel::Event;
using oxqel::EventReset;
using oxqel::kWaitInfinite;
using oxqel::Mutex;
using oxqel::MutexLock;
using oxqel::WaitResult;
using oxqel::test::kGenerousMs;
using oxqel::test::kShortMs;

// Holds a mutex on another thread until told to let go.
class Holder {
public:
    // Returns once the new thread has the mutex, so whatever the test does next meets a locked
    // one. Locking and unlocking both happen on that thread, because Unlock refuses any thread but
    // the owner.
    explicit Holder(Mutex& mutex)
        : thread_([this, &mutex] {
              locked_ = mutex.Lock(kWaitInfinite);
              held_.Set();
              (void)release_.Wait(kGenerousMs);
              if (locked_) (void)mutex.Unlock();
          }) {
        EXPECT_EQ(held_.Wait(kGenerousMs), WaitResult::kFirst);
        EXPECT_TRUE(locked_);
    }
    ~Holder() { Release(); }
    void Release() {
        // Lets Release run twice, once from a test and again from the destructor; after the first
        // join there is nothing left to do.
        if (!thread_.joinable()) return;
        release_.Set();
        thread_.join();
    }

private:
    Event held_{EventReset::kManual};
    Event release_{EventReset::kManual};
    // A plain bool is enough: it is written before held_ is set and read by the constructor after
    // waiting for held_.
    bool locked_ = false;
    // Must stay the last member. The thread starts while the members are being initialised and
    // uses the events and the flag above at once.
    std::thread thread_;
};

TEST(MutexTest, TimedLockFailsWhileAnotherThreadHoldsIt) {
    Mutex mutex;
    Holder holder(mutex);
    EXPECT_FALSE(mutex.Lock(0));
    EXPECT_FALSE(mutex.Lock(kShortMs));
    EXPECT_FALSE(mutex.Unlock());  // not ours
    holder.Release();
    ASSERT_TRUE(mutex.Lock(kShortMs));
    EXPECT_TRUE(mutex.Unlock());
}

TEST(MutexTest, OwnerMayLockAgainAndMustUnlockAsOften) {
    Mutex mutex;
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(kWaitInfinite));
    // Three locks need three unlocks. With 2 and then 1 level left the other thread must still be
    // refused, and at 0 it gets the mutex.
    for (int remaining = 2; remaining >= 0; --remaining) {
        EXPECT_TRUE(mutex.Unlock());
        std::atomic<bool> otherGotIt{true};
        std::thread other([&] {
            otherGotIt = mutex.Lock(0);
            if (otherGotIt) (void)mutex.Unlock();
        });
        other.join();
        EXPECT_EQ(otherGotIt, remaining == 0) << remaining;
    }
    EXPECT_FALSE(mutex.Unlock());  // unlocked more often than locked
}

TEST(MutexTest, WaitingThreadObtainsTheMutexWhenReleased) {
    Mutex mutex;
    ASSERT_TRUE(mutex.Lock(0));
    std::atomic<bool> obtained{false};
    std::thread waiter([&] {
        obtained = mutex.Lock(kGenerousMs);
        if (obtained) (void)mutex.Unlock();
    });
    // The waiter may try before or after this unlock; it must obtain the mutex either way.
    EXPECT_TRUE(mutex.Unlock());
    waiter.join();
    EXPECT_TRUE(obtained);
}

TEST(MutexTest, ContendedCountingLosesNothing) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    Mutex mutex;
    int counter = 0;  // guarded by mutex
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                MutexLock lock(mutex, kGenerousMs);
                if (!lock) {
                    ++failures;
                    continue;
                }
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads of 2000 rounds make 8000; a lower count would mean that two increments overlapped.
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(MutexTest, GuardReleasesAtScopeEndOrEarly) {
    Mutex mutex;
    {
        MutexLock lock(mutex, 0);
        EXPECT_TRUE(static_cast<bool>(lock));
        {
            MutexLock again(mutex, 0);  // recursion through the guard
            EXPECT_TRUE(static_cast<bool>(again));
        }
        // The inner guard has already given back its level, so this releases the last one, and the
        // guard's destructor must not unlock again.
        lock.Unlock();
        EXPECT_FALSE(static_cast<bool>(lock));
        EXPECT_FALSE(mutex.Unlock());  // both levels were released
    }
    Holder holder(mutex);
    MutexLock refused(mutex, kShortMs);
    EXPECT_FALSE(static_cast<bool>(refused));
}

}  // namespace
