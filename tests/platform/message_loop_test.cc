/*
 * Tests the hand-over of messages from sending threads to the thread that owns a loop. The test
 * thread usually creates a binding and so owns the loop, a Sender blocks in Send on a thread of
 * its own, and the test waits until Waiting() shows the queued hand-over before it pumps, closes
 * or detaches. That wait fixes the order of events, since a Sender gives no other sign that its
 * message is queued. Target records what reached the handler, and its action lets a test act while
 * the handler runs and the sender is still blocked.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/wait_until.h"

namespace {

using oxqel::LoopBinding;
using oxqel::MessageLoop;
using oxqel::test::kGenerousMs;
using oxqel::test::kShortMs;
using oxqel::test::WaitUntil;

// Records where its messages ran; an optional action runs inside the handler.
class Target final : public oxqel::MessageTarget {
public:
    // Returns twice the message number, so a test can tell that the result came from this handler:
    // message 7 gives 14. The action runs after the fields are recorded.
    intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
        thread = std::this_thread::get_id();
        lastMessage = message;
        lastParams = wparam + static_cast<uintptr_t>(lparam);
        ++handled;
        if (action) action();
        return static_cast<intptr_t>(message) * 2;
    }

    std::atomic<int> handled{0};
    // Plain fields suffice here, because in these tests the handler runs on the test's own thread,
    // which also reads them.
    std::thread::id thread;
    uint32_t lastMessage = 0;
    uintptr_t lastParams = 0;
    std::function<void()> action;
};

// A send from another thread, which records when it returned.
struct Sender {
    explicit Sender(LoopBinding& binding, uint32_t message = 7)
        : thread([this, &binding, message] {
              delivered = binding.Send(message, 1, 2, &result);
              // Set after delivered and result are written, so a test that has seen returned as
              // true may read both.
              returned = true;
          }) {}
    // Joining blocks until Send has returned, so the hand-over must be served or turned away
    // before a Sender goes out of scope. The binding must outlive the call too, which is why tests
    // declare it before the Sender.
    ~Sender() { thread.join(); }

    std::atomic<bool> returned{false};
    bool delivered = false;
    intptr_t result = 0;
    // Declared last, because the thread writes to the members above as soon as it starts.
    std::thread thread;
};

TEST(MessageLoopTest, HandOverRunsOnTheOwningThreadAndWaitsForTheHandler) {
    Target target;
    auto binding = LoopBinding::Create(target);
    ASSERT_NE(binding, nullptr);
    MessageLoop& loop = binding->Loop();
    bool senderWaitedInHandler = false;
    auto sender = std::make_unique<Sender>(*binding);
    // Can be set after the sender has started, since the handler cannot run until this thread
    // pumps.
    target.action = [&] { senderWaitedInHandler = !sender->returned; };

    ASSERT_TRUE(WaitUntil([&] { return loop.Waiting() == 1; }));
    EXPECT_FALSE(sender->returned);  // nothing drains the loop yet
    EXPECT_EQ(loop.Pump(kGenerousMs), 1);
    ASSERT_TRUE(WaitUntil([&] { return sender->returned.load(); }));

    EXPECT_TRUE(senderWaitedInHandler);
    EXPECT_EQ(target.thread, std::this_thread::get_id());
    EXPECT_EQ(target.lastMessage, 7u);
    // The sender passes 1 and 2, and the target stores their sum.
    EXPECT_EQ(target.lastParams, 3u);
    EXPECT_TRUE(sender->delivered);
    EXPECT_EQ(sender->result, 14);
    EXPECT_EQ(loop.Waiting(), 0u);
}

TEST(MessageLoopTest, SendOnTheOwningThreadCallsTheHandlerDirectly) {
    Target target;
    auto binding = LoopBinding::Create(target);
    ASSERT_NE(binding, nullptr);
    intptr_t result = 0;
    // Nothing pumps here, so a Send that queued its message on the owning thread would block for
    // ever.
    EXPECT_TRUE(binding->Send(5, 0, 0, &result));
    EXPECT_EQ(result, 10);
    EXPECT_EQ(target.handled, 1);
}

TEST(MessageLoopTest, PumpAndRunServeOnlyTheOwningThread) {
    Target target;
    auto binding = LoopBinding::Create(target);
    ASSERT_NE(binding, nullptr);
    MessageLoop& loop = binding->Loop();
    // An empty loop gives 0, the number of hand-overs served, whether Pump returns at once or
    // waits out its time. A thread that does not own the loop gets -1 below.
    EXPECT_EQ(loop.Pump(0), 0);
    EXPECT_EQ(loop.Pump(kShortMs), 0);
    int pumped = 0, ran = 0;
    std::thread other([&] {
        pumped = loop.Pump(0);
        ran = loop.Run();
    });
    other.join();
    EXPECT_EQ(pumped, -1);
    EXPECT_EQ(ran, -1);
}

TEST(MessageLoopTest, QuitEndsRunFromAnyThreadAndAnEarlyQuitEndsTheNextRun) {
    Target target;
    auto binding = LoopBinding::Create(target);
    ASSERT_NE(binding, nullptr);
    MessageLoop& loop = binding->Loop();
    // Quit before Run is remembered and makes the next Run return at once. It is used up by that
    // Run, as the second one below serves two messages before it ends.
    loop.Quit();
    EXPECT_EQ(loop.Run(), 0);

    // A Run serves hand-overs until another thread quits it.
    std::thread quitter([&] {
        { Sender first(*binding, 1); }
        { Sender second(*binding, 2); }
        // Each Sender is joined at the end of its block, so message 1 is handled before message 2
        // is sent and both before the loop is told to quit.
        loop.Quit();
    });
    EXPECT_EQ(loop.Run(), 0);
    quitter.join();
    EXPECT_EQ(target.handled, 2);
    EXPECT_EQ(target.lastMessage, 2u);
}

// A binding that refuses, or is detached, turns senders away and releases the one waiting.
TEST(MessageLoopTest, RefusingAndDetachedBindingsReleaseTheirSenders) {
    // close acts on the binding while a sender waits in it; reopened tells whether a later send
    // must get through.
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<LoopBinding>&)> close;
        bool reopened;
    };
    const Case cases[] = {
        {"refuse", [](auto& b) { b->Refuse(true); }, false},
        {"refuse and accept again",
         [](auto& b) {
             b->Refuse(true);
             b->Refuse(false);
         },
         true},
        {"detach", [](auto& b) { b->Detach(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target target;
        auto binding = LoopBinding::Create(target);
        ASSERT_NE(binding, nullptr);
        {
            Sender waiting(*binding);
            ASSERT_TRUE(WaitUntil([&] { return binding->Loop().Waiting() == 1; }));
            // In the second case the binding accepts again at once, yet the waiting sender must
            // still come back undelivered: accepting again helps later sends and does not revive a
            // hand-over already turned away.
            c.close(binding);
            ASSERT_TRUE(WaitUntil([&] { return waiting.returned.load(); }));
            EXPECT_FALSE(waiting.delivered);
        }
        EXPECT_EQ(binding->Loop().Waiting(), 0u);
        // Sent from the owning thread, so an open binding calls the handler directly and needs no
        // pump.
        EXPECT_EQ(binding->Send(3, 0, 0), c.reopened);
        EXPECT_EQ(target.handled, c.reopened ? 1 : 0);
    }
}

TEST(MessageLoopTest, ALoopWhoseThreadEndsReleasesAndRefusesSenders) {
    Target target;
    std::unique_ptr<LoopBinding> binding;
    std::atomic<bool> bound{false}, end{false};
    std::thread owner([&] {
        // Created on this thread, so the loop belongs to it and ends with it.
        binding = LoopBinding::Create(target);
        bound = true;
        (void)WaitUntil([&] { return end.load(); });  // never drains
    });
    ASSERT_TRUE(WaitUntil([&] { return bound.load(); }));
    ASSERT_NE(binding, nullptr);
    {
        Sender waiting(*binding);
        ASSERT_TRUE(WaitUntil([&] { return binding->Loop().Waiting() == 1; }));
        end = true;
        // The end of the owner's thread, with no Refuse or Detach, is what must release the
        // waiting sender.
        owner.join();
        ASSERT_TRUE(WaitUntil([&] { return waiting.returned.load(); }));
        EXPECT_FALSE(waiting.delivered);
    }
    // The test thread is not the owner, so this would be a hand-over that nobody serves; it must
    // fail instead of blocking.
    EXPECT_FALSE(binding->Send(3, 0, 0));
    EXPECT_EQ(target.handled, 0);
}

TEST(MessageLoopTest, AHandlerThatDetachesItsTargetReleasesItsSender) {
    Target target, other;
    auto binding = LoopBinding::Create(target);
    auto otherBinding = LoopBinding::Create(other);
    ASSERT_NE(binding, nullptr);
    ASSERT_NE(otherBinding, nullptr);
    bool senderReleasedInHandler = false;
    std::unique_ptr<Sender> sender;
    target.action = [&] {
        // Destroys the binding whose handler is running. The sender must be released at that point
        // and not when the handler returns, so the action waits for it before returning.
        binding.reset();
        senderReleasedInHandler = WaitUntil([&] { return sender->returned.load(); });
    };
    sender = std::make_unique<Sender>(*binding);
    // Both bindings were created on this thread and share its loop, so the hand-over to the first
    // is counted here. The other binding also keeps the loop within reach once the first is gone.
    ASSERT_TRUE(WaitUntil([&] { return otherBinding->Loop().Waiting() == 1; }));
    EXPECT_EQ(otherBinding->Loop().Pump(0), 1);
    EXPECT_TRUE(senderReleasedInHandler);
    // The handler did run, but its target was detached before it returned, so the sender is told
    // that nothing was delivered.
    EXPECT_FALSE(sender->delivered);
    sender.reset();

    // The loop serves its other targets as before.
    Sender next(*otherBinding);
    // Pump waits for the hand-over to arrive, so no wait for Waiting() is needed first.
    EXPECT_EQ(otherBinding->Loop().Pump(kGenerousMs), 1);
    EXPECT_EQ(other.handled, 1);
}

TEST(MessageLoopTest, DetachFromAnotherThreadWaitsForTheRunningHandler) {
    Target target;
    auto binding = LoopBinding::Create(target);
    ASSERT_NE(binding, nullptr);
    std::atomic<bool> detaching{false}, detached{false};
    std::thread detacher;
    bool detachWaited = false;
    target.action = [&] {
        detacher = std::thread([&] {
            detaching = true;
            binding->Detach();
            detached = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return detaching.load(); }));
        // Watches for kShortMs that Detach has not returned while this handler still runs.
        detachWaited =
            !WaitUntil([&] { return detached.load(); }, std::chrono::milliseconds(kShortMs));
    };
    Sender sender(*binding);
    ASSERT_TRUE(WaitUntil([&] { return binding->Loop().Waiting() == 1; }));
    EXPECT_EQ(binding->Loop().Pump(0), 1);
    // Joined after Pump has returned: a join inside the handler would wait for a Detach that
    // itself waits for the handler.
    detacher.join();
    EXPECT_TRUE(detachWaited);
    EXPECT_TRUE(detached);
}

TEST(MessageLoopTest, WaitFdPollsReadableWhileAHandOverWaits) {
    Target target;
    auto binding = LoopBinding::Create(target);
    ASSERT_NE(binding, nullptr);
    MessageLoop& loop = binding->Loop();
    oxqel::ReadableFd fd(loop.WaitFd());
    EXPECT_EQ(oxqel::WaitForOne(fd, 0), oxqel::WaitResult::kTimeout);
    Sender sender(*binding);
    // The descriptor itself signals the arrival, so the test does not look at Waiting() first.
    EXPECT_EQ(oxqel::WaitForOne(fd, kGenerousMs), oxqel::WaitResult::kFirst);
    EXPECT_EQ(loop.Pump(0), 1);
    // Serving the last hand-over must make the descriptor unreadable again, or a caller polling it
    // would spin.
    EXPECT_EQ(oxqel::WaitForOne(fd, 0), oxqel::WaitResult::kTimeout);
}

}  // namespace
