// Ports that lose the router: a waiting synchronous call ends at once with 13, and a port with
// automatic reconnection registers again once a router answers, with its own number when it had
// asked for one, and hears it through its start hook.
#include <errno.h>
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync_port.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "router/port_fixture.h"

namespace oxqel::test {
namespace {

// A port the test turns reconnection on for before it connects.
class ReconnectingPort : public RecordingR3Port {
public:
    explicit ReconnectingPort(unsigned short port) : RecordingR3Port(port, 0) {
        RovSetReconnect(1);
        RovConnect(0xFFFF, 4096, 80);
    }
};

// A reconnecting port whose receive thread stays in the handler of the next message while the
// test holds it.
class HeldPort : public ReconnectingPort {
public:
    explicit HeldPort(unsigned short port) : ReconnectingPort(port) {}
    ~HeldPort() override { Release(); }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until the receive thread is in the held handler.
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                 [&] { return inHandler_; });
    }
    void RovReceive(RovCmd* cmd) override {
        if (!(cmd->head.stateFlags & ROVSTATE_SYSTEMCMD)) {
            std::unique_lock<std::mutex> lock(mutex_);
            inHandler_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            inHandler_ = false;
        }
        ReconnectingPort::RovReceive(cmd);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, inHandler_ = false;
};

class ReconnectTest : public PortTest {
protected:
    // The router goes as it does when it is killed (its connections close) or when it shuts
    // down (it tells every port it is removed); then a new one starts on the same folder.
    void RestartRouter(bool kill) {
        if (kill) {
            router.Kill();
        } else {
            ASSERT_EQ(router.Stop(), 0);
        }
        ASSERT_TRUE(router.Start());
    }
    static void StoreSwitch(const char* name, uint32_t value) {
        ConfigKey key;
        ASSERT_TRUE(key.Create(std::string(kSystemKey) + "\\Reconnect"));
        ASSERT_TRUE(key.WriteDword(name, value));
    }
};

TEST_F(ReconnectTest, APortRegistersAgainOnceTheRouterIsBack) {
    struct Case {
        bool kill;
        unsigned short port;  // 0: any free number
    } cases[] = {{true, 760}, {false, 761}, {true, 0}};
    for (const Case& k : cases) {
        ReconnectingPort port(k.port);
        ASSERT_EQ(port.RovPortConnected(), 1) << port.RovGetLastError();
        RestartRouter(k.kill);
        EXPECT_TRUE(port.WaitFor(port.Removals(), 1)) << "the application heard of the loss";
        EXPECT_TRUE(port.WaitFor(port.Starts(), 1)) << "and of the router that took it again";
        EXPECT_EQ(port.RovPortConnected(), 1);
        EXPECT_EQ(port.RovPortEnabled(), 1);
        if (k.port != 0) {
            EXPECT_EQ(port.RovGetPort(), k.port);
        }
        RecordingR3Port other;
        ASSERT_EQ(other.SendTo(port.RovGetAddr(), 8), 1);
        EXPECT_EQ(port.Next().size(), 40u) << "messages reach it again";
    }
}

TEST_F(ReconnectTest, APortRegisteredAgainWhileTheRouterIsStoppedIsDisabledAndHearsSo) {
    ReconnectingPort port(762);
    router.Kill();
    // A router that starts stopped is what a stopped router is to a port that registers.
    ASSERT_TRUE(router.Start());
    ASSERT_EQ(router.Ctl("stop"), 0);
    // Whichever came first, the port registered disabled or heard the stop: it hears that it is
    // stopped, then the start.
    ASSERT_TRUE(WaitUntil([&] { return port.RovPortConnected() == 1; }));
    ASSERT_TRUE(port.WaitFor(port.Stops(), 1));
    EXPECT_EQ(port.RovPortEnabled(), 0);
    const int started = port.Starts();
    ASSERT_EQ(router.Ctl("start"), 0);
    EXPECT_TRUE(port.WaitFor(port.Starts(), started + 1));
    EXPECT_EQ(port.RovPortEnabled(), 1);
}

TEST_F(ReconnectTest, WithoutReconnectionOrAfterRovDisconnectThePortStaysAway) {
    RecordingR3Port plain(763);
    ReconnectingPort disconnected(764), witness(765);
    EXPECT_EQ(plain.RovGetReconnect(), 0);
    router.Kill();
    ASSERT_TRUE(disconnected.WaitFor(disconnected.Removals(), 1));
    // The removal hook runs before the port lets its connections go.
    ASSERT_TRUE(WaitUntil([&] { return disconnected.RovPortConnected() == 0; }));
    EXPECT_EQ(disconnected.RovDisconnect(), 0);
    ASSERT_TRUE(router.Start());
    ASSERT_TRUE(witness.WaitFor(witness.Starts(), 1));
    // The witness's attempt was the one after the others would have been made.
    EXPECT_EQ(plain.RovPortConnected(), 0);
    EXPECT_EQ(disconnected.RovPortConnected(), 0);
    EXPECT_EQ(plain.RovConnect(0xFFFF, 4096, 80), 1) << "the application may connect it itself";
}

TEST_F(ReconnectTest, TheStoreTurnsItOnForAProgramOrForEvery) {
    EXPECT_EQ(RecordingR3Port(0, 0).RovGetReconnect(), 0);
    StoreSwitch("*", 1);
    EXPECT_EQ(RecordingR3Port(0, 0).RovGetReconnect(), 1);
    StoreSwitch(program_invocation_short_name, 0);
    EXPECT_EQ(RecordingR3Port(0, 0).RovGetReconnect(), 0) << "the program's own value comes first";
    StoreSwitch(program_invocation_short_name, 1);
    RecordingR3Port port(0, 0);
    EXPECT_EQ(port.RovGetReconnect(), 1);
    port.RovSetReconnect(0);
    EXPECT_EQ(port.RovGetReconnect(), 0) << "the call wins over the store";
}

TEST_F(ReconnectTest, AWaitingSyncCallEndsAtOnceWith13WhenTheRouterGoes) {
    for (bool kill : {true, false}) {
        RecordingR3Port silent(766);  // takes every message and never answers
        CRovSyncPort port(767, 1, "waiting");
        ASSERT_EQ(port.RovPortConnected(), 1);
        alignas(8) uint8_t bytes[32 + 8] = {};
        auto* cmd = reinterpret_cast<RovCmd*>(bytes);
        port.RovMakeHead(cmd->head, 7, 8, silent.RovGetAddr(), 0, 0, 0);
        auto call =
            std::async(std::launch::async, [&] { return port.RovSyncSend(cmd, 0xFFFFFFFF, 0); });
        ASSERT_EQ(silent.Next().size(), 40u) << "the request is out";
        RestartRouter(kill);
        EXPECT_EQ(call.get(), static_cast<int32_t>(kRovErrNotConnected));
        EXPECT_EQ(port.RovPortConnected(), 0);
        EXPECT_EQ(port.RovSyncSend(cmd, 1000, 0), static_cast<int32_t>(kRovErrSyncSendFailed));
        EXPECT_EQ(port.RovGetLastError(), kRovErrNotConnected);
    }
}

// A send that finds the router gone before the receive thread has heard it: the port is not
// connected (13, as every call after the loss), not a failed write (12), and says so to every
// send after it; the receive thread then tears it down as for a removal, and it registers again.
TEST_F(ReconnectTest, ASendThatFindsTheRouterGoneSays13UntilThePortIsRegisteredAgain) {
    HeldPort port(768);
    RecordingR3Port other(769);
    ASSERT_EQ(port.RovPortConnected(), 1);
    port.Hold();
    ASSERT_EQ(other.SendTo(port.RovGetAddr(), 8), 1);
    ASSERT_TRUE(port.WaitHeld()) << "the receive thread cannot hear the loss meanwhile";
    router.Kill();
    EXPECT_EQ(port.SendTo(other.RovGetAddr(), 8), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrNotConnected);
    EXPECT_EQ(port.RovPortEnabled(), 0) << "the router takes nothing from it";
    EXPECT_EQ(port.SendTo(other.RovGetAddr(), 8), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrNotConnected);
    port.Release();
    EXPECT_TRUE(port.WaitFor(port.Removals(), 1)) << "the loss is told as a removal";
    ASSERT_TRUE(router.Start());
    ASSERT_TRUE(port.WaitFor(port.Starts(), 1));
    ASSERT_TRUE(
        WaitUntil([&] { return port.RovPortConnected() == 1 && port.RovPortEnabled() == 1; }));
    RecordingR3Port again(770);
    EXPECT_EQ(port.SendTo(again.RovGetAddr(), 8), 1) << port.RovGetLastError();
    EXPECT_EQ(again.Next().size(), 40u);
}

// The router closes only the connection a port sends on (a frame beyond its input limit): the
// port is as good as gone for it, and is told so the same way.
class ReconnectInputLimitTest : public ReconnectTest {
protected:
    std::vector<std::string> RouterOptions() override {
        return {"--input-bytes", std::to_string(1u << 20)};
    }
};

TEST_F(ReconnectInputLimitTest, APortWhoseSendingConnectionTheRouterClosedRegistersAgain) {
    ReconnectingPort port(771);
    RecordingR3Port other(772);
    ASSERT_EQ(port.RovPortConnected(), 1);
    // The router closes the connection while this is still being written, or right after.
    (void)port.SendTo(other.RovGetAddr(), 2u << 20);
    ASSERT_TRUE(WaitUntil([&] { return port.SendTo(other.RovGetAddr(), 8) == 0; }));
    EXPECT_EQ(port.RovGetLastError(), kRovErrNotConnected);
    EXPECT_TRUE(port.WaitFor(port.Removals(), 1));
    EXPECT_TRUE(port.WaitFor(port.Starts(), 1)) << "registered again with the same router";
    ASSERT_TRUE(
        WaitUntil([&] { return port.RovPortConnected() == 1 && port.RovPortEnabled() == 1; }));
    EXPECT_EQ(port.SendTo(other.RovGetAddr(), 8), 1) << port.RovGetLastError();
    EXPECT_EQ(other.Next().size(), 40u);
}

}  // namespace
}  // namespace oxqel::test
