// The window port against a real oxrouter: messages and router notifications are handled on the
// thread that made the port, while that thread drains its loop.
#include <oxqel/error_codes.h>
#include <oxqel/wnd_port.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/loop_thread.h"
#include "port_fixture.h"

namespace oxqel::test {
namespace {

// Records every message with the thread that handled it and answers it; the hooks record their
// thread too. An optional action runs first inside the handler; when it returns false the
// handler stops there (the port may be gone).
class RecordingWndPort : public CRovWndPort {
public:
    explicit RecordingWndPort(unsigned short port) : CRovWndPort(port, 0, "wnd") {
        (void)RovConnect(0xFFFF, 4096, 80);
    }
    ~RecordingWndPort() override { RovCloseWnd(); }

    struct Seen {
        std::thread::id thread;
        std::vector<uint8_t> message;
    };

    void OnRovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & ROVSTATE_SYSTEMCMD) {
            CRovWndPort::OnRovReceive(cmd);
            return;
        }
        if (action && !action(cmd)) return;
        const auto* bytes = reinterpret_cast<const uint8_t*>(cmd);
        Seen seen{std::this_thread::get_id(), {bytes, bytes + 32 + cmd->head.length}};
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
        }
        RovResponse(cmd, 0);
    }
    void RovOnSystemStartStop(int started) override { Note(started ? starts_ : stops_); }
    void RovOnSystemRemoved() override { Note(removals_); }

    // A message of length zero bytes to target; RovSend's result.
    int SendTo(RovAddr_ target, uint32_t length, uint32_t invokeId) {
        RovCmd* cmd = RovAlloc(static_cast<int32_t>(32 + length));
        RovMakeHead(cmd->head, 7, static_cast<int32_t>(length), target,
                    static_cast<int32_t>(invokeId), 0, 0);
        std::memset(cmd->Data(), 0, length);
        const int sent = RovSend(cmd);
        RovFree(cmd);
        return sent;
    }

    size_t Count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    Seen At(size_t i) {
        std::lock_guard lock(mutex_);
        return seen_.at(i);
    }
    int Starts() { return starts_; }
    int Stops() { return stops_; }
    int Removals() { return removals_; }
    std::thread::id HookThread() {
        std::lock_guard lock(mutex_);
        return hookThread_;
    }

    std::function<bool(RovCmd*)> action;

private:
    void Note(std::atomic<int>& counter) {
        {
            std::lock_guard lock(mutex_);
            hookThread_ = std::this_thread::get_id();
        }
        ++counter;
    }

    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread::id hookThread_;
    std::atomic<int> starts_{0}, stops_{0}, removals_{0};
};

// Whether a message waits for the loop's thread to take it.
bool HandOverWaits(const CRovMessageLoop& loop, int timeoutMs) {
    pollfd p{loop.WaitFd(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

class WndPortTest : public PortTest {
protected:
    void SetUp() override {
        PortTest::SetUp();
        sender = std::make_unique<RecordingR3Port>(0);
        ASSERT_EQ(sender->RovPortConnected(), 1);
    }
    // A recording window port made on the loop thread.
    void MakePort(unsigned short number) {
        owner.Do([&] { port = std::make_unique<RecordingWndPort>(number); });
        ASSERT_EQ(port->RovPortConnected(), 1) << port->RovGetLastError();
    }
    void TearDown() override {
        owner.Do([&] { port.reset(); });
    }

    RovAddr_ PortAddr() const { return {kTestNetId, port->RovGetPort()}; }

    LoopThread owner;
    std::unique_ptr<RecordingWndPort> port;
    std::unique_ptr<RecordingR3Port> sender;
};

// The plain port connects in its constructor or later with RovConnect(0xFFFF, 4096, 80); either
// way its default handling, on the draining thread, refuses every message with error 11.
TEST_F(WndPortTest, APortConnectedLaterBehavesAsOneConnectedByItsConstructor) {
    for (const int connect : {1, 0}) {
        SCOPED_TRACE(connect ? "connected by the constructor" : "connected afterwards");
        std::unique_ptr<CRovWndPort> plain;
        owner.Do([&] { plain = std::make_unique<CRovWndPort>(900, connect); });
        if (connect == 0) {
            EXPECT_EQ(plain->RovPortConnected(), 0);
            owner.Do([&] { ASSERT_EQ(plain->RovConnect(0xFFFF, 4096, 80), 1); });
        }
        ASSERT_EQ(plain->RovPortConnected(), 1) << plain->RovGetLastError();
        EXPECT_EQ(plain->RovGetPort(), 900) << "0xFFFF keeps the constructor's number";
        EXPECT_EQ(plain->portFlags, ROVPORTFLAG_WINDOW | ROVPORTFLAG_R3);
        ASSERT_EQ(sender->SendTo({kTestNetId, 900}, 16, 0, 5), 1);
        EXPECT_TRUE(HandOverWaits(owner.Loop(), static_cast<int>(kGenerousMs)));
        owner.StartDraining();
        const auto refusal = sender->Next();
        ASSERT_EQ(refusal.size(), 32u);
        EXPECT_EQ(HeadOf(refusal).errorCode, kRovErrCommandNotHandled);
        EXPECT_EQ(HeadOf(refusal).invokeId, 5u);
        owner.StopDraining();
        owner.Do([&] { plain.reset(); });
    }
}

TEST_F(WndPortTest, MessagesAreHandledOnTheOwningThread) {
    MakePort(905);
    owner.StartDraining();
    const uint32_t lengths[] = {0, 44, 5000};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sender->SendTo(PortAddr(), lengths[i], 0, i + 1), 1);
        const auto answer = sender->Next();
        ASSERT_EQ(answer.size(), 32 + lengths[i]) << "answered from the handler";
        EXPECT_EQ(HeadOf(answer).invokeId, i + 1);
    }
    ASSERT_EQ(port->Count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto seen = port->At(i);
        EXPECT_EQ(seen.thread, owner.Id());
        ASSERT_EQ(seen.message.size(), 32 + lengths[i]);
        for (uint32_t b = 0; b < lengths[i]; ++b) {
            ASSERT_EQ(seen.message[32 + b], static_cast<uint8_t>(b * 13 + i + 1)) << b;
        }
    }
}

// While the handler runs, the receive thread waits: it hands nothing more over, and the
// handler's message is not overwritten by the next one.
TEST_F(WndPortTest, TheReceiveThreadWaitsUntilTheHandlerHasReturned) {
    MakePort(910);
    std::atomic<bool> open{false};
    std::atomic<int> entered{0};
    bool intact = false;
    port->action = [&](RovCmd* cmd) {
        if (entered++ != 0) return true;
        const std::vector<uint8_t> before(cmd->Data(), cmd->Data() + cmd->head.length);
        (void)WaitUntil([&] { return open.load(); });
        intact = cmd->head.invokeId == 1 && std::equal(before.begin(), before.end(), cmd->Data());
        return true;
    };
    owner.StartDraining();
    ASSERT_EQ(sender->SendTo(PortAddr(), 64, 0, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return entered == 1; }));
    ASSERT_EQ(sender->SendTo(PortAddr(), 64, 0, 2), 1);
    EXPECT_FALSE(HandOverWaits(owner.Loop(), static_cast<int>(kShortMs)))
        << "the receive thread is still in the first hand-over";
    open = true;
    EXPECT_EQ(sender->Next().size(), 96u);
    EXPECT_EQ(sender->Next().size(), 96u);
    EXPECT_TRUE(intact);
    EXPECT_EQ(port->Count(), 2u);
}

TEST_F(WndPortTest, AThreadThatStopsDrainingReceivesNothingMoreButStillSends) {
    MakePort(920);
    owner.StartDraining();
    ASSERT_EQ(sender->SendTo(PortAddr(), 8, 0, 1), 1);
    ASSERT_EQ(sender->Next().size(), 40u);
    owner.StopDraining();

    ASSERT_EQ(sender->SendTo(PortAddr(), 8, 0, 2), 1);
    ASSERT_EQ(sender->SendTo(PortAddr(), 8, 0, 3), 1);
    EXPECT_TRUE(HandOverWaits(owner.Loop(), static_cast<int>(kGenerousMs)));
    EXPECT_EQ(port->Count(), 1u);
    int sent = 0;
    owner.Do([&] { sent = port->SendTo(sender->RovGetAddr(), 12, 99); });
    EXPECT_EQ(sent, 1);
    const auto fromStuckThread = sender->Next();
    ASSERT_EQ(fromStuckThread.size(), 44u);
    EXPECT_EQ(HeadOf(fromStuckThread).invokeId, 99u);

    owner.StartDraining();  // what waited is handled, in order
    EXPECT_EQ(HeadOf(sender->Next()).invokeId, 2u);
    EXPECT_EQ(HeadOf(sender->Next()).invokeId, 3u);
    EXPECT_EQ(port->Count(), 3u);
}

TEST_F(WndPortTest, DisconnectingWhileAMessageWaitsReleasesTheReceiveThread) {
    MakePort(930);
    ASSERT_EQ(sender->SendTo(PortAddr(), 8, 0, 1), 1);
    ASSERT_TRUE(HandOverWaits(owner.Loop(), static_cast<int>(kGenerousMs)));
    int disconnected = 0;
    owner.Do([&] { disconnected = port->RovDisconnect(); });
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(HandOverWaits(owner.Loop(), 0)) << "the waiting message was dropped";
    owner.StartDraining();
    owner.StopDraining();
    EXPECT_EQ(port->Count(), 0u);

    // It connects again and receives as before.
    owner.Do([&] { ASSERT_EQ(port->RovConnect(0xFFFF, 4096, 80), 1); });
    owner.StartDraining();
    ASSERT_EQ(sender->SendTo(PortAddr(), 8, 0, 2), 1);
    EXPECT_EQ(HeadOf(sender->Next()).invokeId, 2u);
}

TEST_F(WndPortTest, DestroyingThePortWhileAMessageWaitsReleasesTheReceiveThread) {
    MakePort(935);
    ASSERT_EQ(sender->SendTo(PortAddr(), 8, 0, 1), 1);
    ASSERT_TRUE(HandOverWaits(owner.Loop(), static_cast<int>(kGenerousMs)));
    owner.Do([&] { port.reset(); });
    EXPECT_FALSE(HandOverWaits(owner.Loop(), 0));
    RecordingR3Port again(935);
    EXPECT_EQ(again.RovPortConnected(), 1) << "the destroyed port deregistered";
}

TEST_F(WndPortTest, RouterNotificationsReachRovDispatchOnTheOwningThread) {
    MakePort(940);
    owner.StartDraining();
    ASSERT_EQ(router.Ctl("stop"), 0);
    ASSERT_TRUE(WaitUntil([&] { return port->Stops() == 1; }));
    EXPECT_EQ(port->HookThread(), owner.Id());
    EXPECT_EQ(port->RovPortEnabled(), 0);
    ASSERT_EQ(router.Ctl("start"), 0);
    ASSERT_TRUE(WaitUntil([&] { return port->Starts() == 1; }));
    EXPECT_EQ(port->RovPortEnabled(), 1);

    ASSERT_EQ(router.Stop(), 0);
    ASSERT_TRUE(WaitUntil([&] { return port->Removals() == 1; }));
    EXPECT_EQ(port->HookThread(), owner.Id());
    ASSERT_TRUE(WaitUntil([&] { return port->RovPortConnected() == 0; }));
}

TEST_F(WndPortTest, NotificationsWaitForAThreadThatDoesNotDrain) {
    MakePort(950);
    ASSERT_EQ(router.Ctl("stop"), 0);
    ASSERT_TRUE(HandOverWaits(owner.Loop(), static_cast<int>(kGenerousMs)));
    EXPECT_EQ(port->Stops(), 0);
    EXPECT_EQ(port->RovPortEnabled(), 1) << "enabled changes only where the hook runs";
    owner.StartDraining();
    ASSERT_TRUE(WaitUntil([&] { return port->Stops() == 1; }));
    EXPECT_EQ(port->RovPortEnabled(), 0);
}

TEST_F(WndPortTest, AHandlerMayDestroyItsOwnPort) {
    MakePort(960);
    port->action = [&](RovCmd*) {
        port.reset();
        return false;
    };
    owner.StartDraining();
    ASSERT_EQ(sender->SendTo(PortAddr(), 4, 0, 1), 1);
    ASSERT_TRUE(WaitUntil([&] {
        bool gone = false;
        owner.Do([&] { gone = port == nullptr; });
        return gone;
    }));
    RecordingR3Port again(960);
    EXPECT_EQ(again.RovPortConnected(), 1) << "the destroyed port deregistered";
}

TEST_F(WndPortTest, AHandlerMayConnectItsPortAgain) {
    MakePort(965);
    std::atomic<int> reconnected{-1};
    port->action = [&](RovCmd* cmd) {
        if (cmd->head.invokeId != 1) return true;
        (void)port->RovDisconnect();
        reconnected = port->RovConnect(0xFFFF, 4096, 80);
        return false;  // the message belonged to the connection that ended
    };
    owner.StartDraining();
    ASSERT_EQ(sender->SendTo(PortAddr(), 4, 0, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return reconnected.load() != -1; }));
    EXPECT_EQ(reconnected.load(), 1);
    ASSERT_EQ(sender->SendTo(PortAddr(), 4, 0, 2), 1);
    EXPECT_EQ(HeadOf(sender->Next()).invokeId, 2u) << "the new connection receives and answers";
}

}  // namespace
}  // namespace oxqel::test
