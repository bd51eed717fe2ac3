// The wait for a confirmation, on a clock the test moves: time-outs, the debug-mode and
// runtime-question rules, a time-out changed during the wait, and the sliced progress wait.
#include "services/sync_wait.h"

#include <gtest/gtest.h>
#include <oxqel/error_codes.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "oxqel/internal/clock.h"
#include "platform/message_box.h"
#include "platform/wait_until.h"

namespace {

using oxqel::ConfirmationWait;
using oxqel::Event;
using oxqel::EventReset;
using oxqel::ManualClock;
using oxqel::ScopedDefaultClock;
using oxqel::WaitResult;
using oxqel::test::WaitUntil;

class FakePolicy final : public oxqel::TimeoutPolicy {
public:
    bool DebugMode() override {
        ++debugReads;
        return debugModeFor-- > 0;
    }
    bool RuntimeSwitch() override {
        ++switchReads;
        return runtimeSwitch;
    }
    bool AskToKeepWaiting() override {
        ++questions;
        return answerYes;
    }
    std::atomic<int> debugModeFor{0};  // time-outs answered "debug mode on"
    bool runtimeSwitch = false;
    bool answerYes = false;
    std::atomic<int> debugReads{0}, switchReads{0}, questions{0};
};

// Runs a wait on its own thread. Advance moves the clock once that thread waits on it again:
// timeOuts counts the time-outs the wait has seen, so a wait that just ended is not mistaken for
// the next one.
class WaitRunner {
public:
    WaitRunner(ManualClock& clock, std::function<int()> timeOuts)
        : clock_(clock), timeOuts_(std::move(timeOuts)) {}
    ~WaitRunner() {
        if (thread_.joinable()) thread_.join();
    }
    template <typename F>
    void Start(F&& wait) {
        thread_ = std::thread([this, wait] {
            result_ = wait();
            done_ = true;
        });
    }
    // Moves the clock by ms as soon as the wait is measured on it.
    void Advance(uint64_t ms) {
        ASSERT_TRUE(WaitUntil(
            [&] { return done_ || (timeOuts_() == advances_ && clock_.WaiterCount() == 1); }));
        clock_.Advance(ms);
        ++advances_;
    }
    // Moves the clock without ending a wait.
    void AdvanceWithin(uint64_t ms) {
        ASSERT_TRUE(WaitUntil(
            [&] { return done_ || (timeOuts_() == advances_ && clock_.WaiterCount() == 1); }));
        clock_.Advance(ms);
    }
    ConfirmationWait Finish() {
        thread_.join();
        return result_;
    }
    bool Done() const { return done_; }

private:
    ManualClock& clock_;
    std::function<int()> timeOuts_;
    int advances_ = 0;
    std::thread thread_;
    ConfirmationWait result_;
    std::atomic<bool> done_{false};
};

// A confirmation wait run on its own thread, on a clock the test moves; the policy counts what
// the wait reads and asks.
class ConfirmationWaitTest : public testing::Test {
protected:
    void StartWait(int32_t ms) {
        timeout = ms;
        runner.Start([this] { return oxqel::WaitForConfirmation(event, timeout, policy); });
    }

    ManualClock clock;
    ScopedDefaultClock scope{clock};
    Event event{EventReset::kAuto};
    FakePolicy policy;
    std::atomic<int32_t> timeout{0};
    WaitRunner runner{clock, [this] { return policy.debugReads.load(); }};
};

TEST(SyncWaitTest, SignalledEventEndsTheWaitWithSuccess) {
    Event event(EventReset::kAuto);
    FakePolicy policy;
    std::atomic<int32_t> timeout{5000};
    ASSERT_TRUE(event.Set());
    const ConfirmationWait wait = oxqel::WaitForConfirmation(event, timeout, policy);
    EXPECT_EQ(wait.result, WaitResult::kFirst);
    EXPECT_EQ(oxqel::ConfirmationResult(wait), 0u);
    EXPECT_EQ(policy.debugReads, 0);
}

TEST_F(ConfirmationWaitTest, TimeOutWithDebugModeAndSwitchOffGivesUp) {
    StartWait(5000);
    runner.AdvanceWithin(4999);
    EXPECT_FALSE(runner.Done());
    runner.Advance(1);
    const ConfirmationWait wait = runner.Finish();
    EXPECT_EQ(oxqel::ConfirmationResult(wait), oxqel::kQelErrTimeout);
    EXPECT_EQ(policy.debugReads, 1);
    EXPECT_EQ(policy.switchReads, 1);
    EXPECT_EQ(policy.questions, 0);
}

TEST_F(ConfirmationWaitTest, DebugModeWaitsAgainAndIsReadAtEveryTimeOut) {
    policy.debugModeFor = 3;
    StartWait(1000);
    for (int i = 0; i < 4; ++i) runner.Advance(1000);
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
    EXPECT_EQ(policy.debugReads, 4);
}

TEST_F(ConfirmationWaitTest, RuntimeQuestionIsAskedOnlyAfterTheFirstWait) {
    policy.runtimeSwitch = true;
    policy.answerYes = true;
    StartWait(1000);
    runner.Advance(1000);  // first time-out: asked, Yes
    runner.Advance(1000);  // second time-out: not asked again
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
    EXPECT_EQ(policy.questions, 1);
}

TEST_F(ConfirmationWaitTest, AnswerNoEndsTheWaitAtTheFirstTimeOut) {
    policy.runtimeSwitch = true;
    StartWait(1000);
    runner.Advance(1000);
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
    EXPECT_EQ(policy.questions, 1);
}

TEST_F(ConfirmationWaitTest, NewTimeOutTakesEffectAtTheNextWaitOfARunningCall) {
    policy.debugModeFor = 1;  // one more wait after the first time-out
    StartWait(1000);
    runner.AdvanceWithin(0);  // the first wait has begun, for 1000 ms
    timeout = 3000;
    runner.Advance(1000);  // ends the first wait
    runner.AdvanceWithin(2999);
    EXPECT_FALSE(runner.Done());
    runner.Advance(1);
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
}

TEST(SyncWaitTest, QuestionRunsOnItsOwnThroughTheMessageBox) {
    static std::atomic<int> asked{0};
    static std::atomic<bool> onOtherThread{false};
    static std::thread::id caller;
    caller = std::this_thread::get_id();
    struct Boxes {
        static oxqel::MessageAnswer Yes(const oxqel::MessageBoxRequest& r) {
            ++asked;
            onOtherThread = std::this_thread::get_id() != caller;
            EXPECT_STREQ(r.text, "Timeout occured - WIN32 Runtime may in DEBUG mode - try again");
            EXPECT_STREQ(r.caption, "Orlix WIN32 Runtime");
            EXPECT_EQ(r.buttons, oxqel::MessageButtons::kYesNo);
            EXPECT_EQ(r.icon, oxqel::MessageIcon::kQuestion);
            return oxqel::MessageAnswer::kYes;
        }
    };
    // Without a user the default box answers No.
    EXPECT_FALSE(oxqel::AskToKeepWaitingOnThread());
    const oxqel::MessageBoxFn previous = oxqel::SetMessageBox(&Boxes::Yes);
    EXPECT_TRUE(oxqel::AskToKeepWaitingOnThread());
    oxqel::SetMessageBox(previous);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(onOtherThread);
}

struct ProgressLog {
    static int Record(uint32_t user, uint32_t elapsed) {
        std::lock_guard lock(mutex);
        calls.push_back({user, elapsed});
        return stopAt >= 0 && calls.size() > static_cast<size_t>(stopAt) ? 1 : 0;
    }
    static void Reset(int stopAfter) {
        std::lock_guard lock(mutex);
        calls.clear();
        stopAt = stopAfter;
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    static inline std::mutex mutex;
    static inline std::vector<std::pair<uint32_t, uint32_t>> calls;
    static inline int stopAt = -1;  // return 1 from this call index on; -1 never
};

// A sliced wait run on its own thread, on a clock the test moves; ProgressLog records its reports.
class SlicedWaitTest : public testing::Test {
protected:
    // Waits timeoutMs in slices of 1000 ms; the callback ends it from call stopAt on (-1: never).
    void StartWait(int32_t timeoutMs, uint32_t user, int stopAt) {
        ProgressLog::Reset(stopAt);
        runner.Start([this, timeoutMs, user] {
            return oxqel::WaitInSlices(event, timeoutMs, 1000, &ProgressLog::Record, user);
        });
    }

    ManualClock clock;
    ScopedDefaultClock scope{clock};
    Event event{EventReset::kAuto};
    WaitRunner runner{clock, [] { return static_cast<int>(ProgressLog::Calls().size()); }};
};

TEST_F(SlicedWaitTest, SlicedWaitReportsTheTimeBeforeEachSlice) {
    StartWait(5000, 77, -1);
    for (int i = 0; i < 5; ++i) runner.Advance(1000);
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {77, 0}, {77, 1000}, {77, 2000}, {77, 3000}, {77, 4000}};
    EXPECT_EQ(ProgressLog::Calls(), expected);
}

TEST_F(SlicedWaitTest, SliceCountIsRoundedUp) {
    StartWait(2500, 0, -1);
    for (int i = 0; i < 3; ++i) runner.Advance(1000);
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
    EXPECT_EQ(ProgressLog::Calls().size(), 3u);
}

TEST_F(SlicedWaitTest, CallbackReturningNonZeroEndsTheWaitAsATimeOut) {
    StartWait(5000, 0, 0);  // 1 from the first call on
    runner.Advance(1000);
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), oxqel::kQelErrTimeout);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 0}};
    EXPECT_EQ(ProgressLog::Calls(), expected);
}

TEST_F(SlicedWaitTest, SignalDuringASliceEndsTheSlicedWaitWithSuccess) {
    StartWait(5000, 0, -1);
    runner.Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return ProgressLog::Calls().size() == 1; }));
    ASSERT_TRUE(event.Set());
    EXPECT_EQ(oxqel::ConfirmationResult(runner.Finish()), 0u);
    EXPECT_EQ(ProgressLog::Calls().size(), 1u);
}

TEST(SyncWaitTest, ResultsOfEveryWayAWaitEnds) {
    EXPECT_EQ(oxqel::ConfirmationResult({WaitResult::kFirst, 0}), 0u);
    EXPECT_EQ(oxqel::ConfirmationResult({WaitResult::kTimeout, 0}), oxqel::kQelErrTimeout);
    EXPECT_EQ(oxqel::ConfirmationResult({WaitResult::kFailed, 9}), 9u);
    EXPECT_EQ(oxqel::ConfirmationResult({WaitResult::kSecond, 0}), oxqel::kQelErrWaitFailed);
}

}  // namespace
