// The user-mode port against a real oxrouter, with ports in other processes where it matters.
#include <oxqel/error_codes.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "client.h"
#include "oxqel/internal/router_wire.h"
#include "port_fixture.h"
#include "routerd/engine_fixture.h"

namespace oxqel::test {
namespace {

using router::RouterClient;

// Three ports on one router: one asks for 700, one passes 0 and is given a number, and one asks
// for 700 again and is refused. The refused object stays usable, so it can connect later.
TEST_F(PortTest, RegistersRequestedAndAssignedPorts) {
    RecordingR3Port wanted(700);
    ASSERT_EQ(wanted.RovPortConnected(), 1) << wanted.RovGetLastError();
    EXPECT_EQ(wanted.RovGetPort(), 700);
    EXPECT_EQ(wanted.RovPortEnabled(), 1);
    EXPECT_EQ(wanted.RovGetNetId(), kTestNetId);

    RecordingR3Port assigned(0);
    ASSERT_EQ(assigned.RovPortConnected(), 1);
    // Numbers handed out by the router start at 32768, which keeps them apart from the fixed
    // numbers used in these tests.
    EXPECT_GE(assigned.RovGetPort(), 32768);

    RecordingR3Port taken(700);
    EXPECT_EQ(taken.RovPortConnected(), 0);
    EXPECT_EQ(taken.RovGetLastError(), kRovErrPortInUse);

    // A second connect is refused but leaves the first connection alone, which is why the
    // disconnect below still returns 1.
    EXPECT_EQ(wanted.RovConnect(0xFFFF, 4096, 80), 0);
    EXPECT_EQ(wanted.RovGetLastError(), kRovErrAlreadyConnected);

    EXPECT_EQ(wanted.RovDisconnect(), 1);
    EXPECT_EQ(wanted.RovDisconnect(), 0);
    // 0xFFFF falls back to the number given to the constructor, here 700.
    EXPECT_EQ(taken.RovConnect(0xFFFF, 4096, 80), 1) << "the port was freed";
    EXPECT_EQ(taken.RovGetPort(), 700);
}

TEST_F(PortTest, ConnectNumberWinsOverTheConstructorsUnlessFFFF) {
    // The second argument 0 keeps the constructor from connecting, so the test can choose the
    // number in RovConnect.
    RecordingR3Port port(710, 0);
    ASSERT_EQ(port.RovConnect(711, 4096, 80), 1);
    EXPECT_EQ(port.RovGetPort(), 711);
    ASSERT_EQ(port.RovDisconnect(), 1);
    ASSERT_EQ(port.RovConnect(0, 4096, 80), 1);
    EXPECT_GE(port.RovGetPort(), 32768) << "0 asks the router";
}

TEST_F(PortTest, MessagesGoEachWayBetweenProcesses) {
    ChildProcess echo;
    ASSERT_TRUE(StartHelper(echo, "echo", 720));
    RecordingR3Port port(721);
    for (uint32_t length : {44u, 0u, 4000u, 1u << 20}) {
        ASSERT_EQ(port.SendTo({kTestNetId, 720}, length, 0, length + 3), 1)
            << port.RovGetLastError();
        const auto answer = port.Next();
        ASSERT_EQ(answer.size(), 32 + length);
        const RovHead head = HeadOf(answer);
        EXPECT_EQ(head.source, (RovAddr_{kTestNetId, 720}));
        EXPECT_EQ(head.target, (RovAddr_{kTestNetId, 721}));
        EXPECT_EQ(head.stateFlags & ROVSTATE_RESPONSE, ROVSTATE_RESPONSE);
        EXPECT_EQ(head.invokeId, length + 3);
        for (uint32_t i = 0; i < length; i += 997)
            ASSERT_EQ(answer[32 + i], static_cast<uint8_t>(i * 13 + length + 3));
    }
}

TEST_F(PortTest, TheLowLatencyModeIsTheProcessSettingAtConnectUnlessThePortHasItsOwn) {
    setenv("OX_LOW_LATENCY", "75", 1);
    RecordingR3Port port(731);
    unsetenv("OX_LOW_LATENCY");
    EXPECT_EQ(port.RovGetLowLatency(), 75u);
    port.RovSetLowLatency(20000);
    EXPECT_EQ(port.RovGetLowLatency(), 10000u);
    port.RovSetLowLatency(0);
    EXPECT_EQ(port.RovGetLowLatency(), 0u);
    // With the mode on, messages of every size still go both ways.
    ChildProcess echo;
    ASSERT_TRUE(StartHelper(echo, "echo", 730));
    port.RovSetLowLatency(50);
    for (uint32_t length : {44u, 0u, 4000u, 1u << 20}) {
        ASSERT_EQ(port.SendTo({kTestNetId, 730}, length, 0, length + 3), 1)
            << port.RovGetLastError();
        const auto answer = port.Next();
        ASSERT_EQ(answer.size(), 32 + length);
        EXPECT_EQ(HeadOf(answer).invokeId, length + 3);
    }
}

TEST_F(PortTest, SendWritesExactlyTheHeaderAndLength) {
    // A raw client takes the place of the receiving port, so the test sees the size of the message
    // as the router delivers it.
    RouterClient raw;
    ASSERT_EQ(raw.Connect(router.SocketPath()), 0u);
    RovRegisterR3PortIn record(730, "raw", 1, 0, 80, ROVPORT_R3, ROVPORTFLAG_R3);
    std::vector<uint8_t> out;
    ASSERT_EQ(raw.Request(wire::kIoRegisterPort, &record, sizeof record, &out, 4), 0u);
    RecordingR3Port port(731);
    RovCmd* cmd = port.RovAlloc(32 + 100);
    // The block holds 132 bytes, but the header made next announces only 10 payload bytes. Sending
    // the whole block would show up as 132 instead of 42.
    std::memset(static_cast<void*>(cmd), 0xEE, 32 + 100);
    port.RovMakeHead(cmd->head, 9, 10, RovAddr_{kTestNetId, 730}, 5, 0, 0);
    ASSERT_EQ(port.RovSend(cmd), 1);
    port.RovFree(cmd);
    const RouterClient::Item item = raw.Next(static_cast<int>(kGenerousMs));
    ASSERT_EQ(item.kind, RouterClient::Item::kMessage);
    EXPECT_EQ(item.message.size(), 42u) << "32 + length, not the whole block";
}

TEST_F(PortTest, StopAndStartFlipEnabled) {
    RecordingR3Port port(740);
    ASSERT_EQ(port.RovPortEnabled(), 1);
    ASSERT_EQ(router.Ctl("stop"), 0);
    // The counters only grow, so a notification that came before this call is not missed.
    ASSERT_TRUE(port.WaitFor(port.Stops(), 1));
    EXPECT_EQ(port.RovPortEnabled(), 0);
    // A disabled port refuses the send itself: the result is 0 and the error is set, with no
    // answer to wait for.
    EXPECT_EQ(port.SendTo({kTestNetId, 740}, 4), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrPortDisabled);

    RecordingR3Port late(741);
    ASSERT_EQ(late.RovPortConnected(), 1) << "registered while stopped";
    // Registration works while the router is stopped, but the port begins disabled and is enabled
    // by the start notification.
    EXPECT_EQ(late.RovPortEnabled(), 0);

    ASSERT_EQ(router.Ctl("start"), 0);
    ASSERT_TRUE(port.WaitFor(port.Starts(), 1));
    ASSERT_TRUE(late.WaitFor(late.Starts(), 1));
    EXPECT_EQ(port.RovPortEnabled(), 1);
    EXPECT_EQ(late.RovPortEnabled(), 1);
    EXPECT_EQ(port.SendTo({kTestNetId, 741}, 4), 1);
    // 36 is the 32-byte header plus the 4 payload bytes.
    EXPECT_EQ(late.Next().size(), 36u);
}

TEST_F(PortTest, KilledRouterRemovesThePortAndARestartedOneTakesItBack) {
    RecordingR3Port port(750);
    ASSERT_EQ(port.RovPortConnected(), 1);
    router.Kill();
    ASSERT_TRUE(port.WaitFor(port.Removals(), 1));
    // The port is disabled, then disconnected, right after the hook; a send in between fails
    // with 18, so wait for the disconnection itself before sending.
    ASSERT_TRUE(WaitUntil([&] { return port.RovPortConnected() == 0; }));
    EXPECT_EQ(port.SendTo({kTestNetId, 750}, 4), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrNotConnected);
    EXPECT_EQ(port.RovDisconnect(), 0);

    ASSERT_TRUE(router.Start());
    // The port does not reconnect by itself. The same object must call RovConnect again, and
    // 0xFFFF brings back its number 750.
    ASSERT_EQ(port.RovConnect(0xFFFF, 4096, 80), 1) << port.RovGetLastError();
    EXPECT_EQ(port.RovGetPort(), 750);
    EXPECT_EQ(port.SendTo({kTestNetId, 750}, 8), 1);
    EXPECT_EQ(port.Next().size(), 40u);
}

TEST_F(PortTest, TerminatedRouterTellsThePortItIsRemoved) {
    RecordingR3Port port(755);
    // Unlike Kill, this is an orderly end with exit code 0, and the port has to hear of its
    // removal here too.
    EXPECT_EQ(router.Stop(), 0);
    ASSERT_TRUE(port.WaitFor(port.Removals(), 1));
}

TEST_F(PortTest, APortOfADeadProcessIsFreed) {
    ChildProcess holder;
    ASSERT_TRUE(StartHelper(holder, "echo", 760));
    RecordingR3Port blocked(760);
    EXPECT_EQ(blocked.RovGetLastError(), kRovErrPortInUse);
    holder.Signal(SIGKILL);
    ASSERT_NE(holder.Wait(static_cast<int>(kGenerousMs)), -1);
    int connected = 0;
    for (int attempt = 0; attempt < 1000 && !connected; ++attempt)
        connected = blocked.RovConnect(0xFFFF, 4096, 80);
    EXPECT_EQ(connected, 1);
}

class SmallMailboxTest : public PortTest {
    // PortTest calls this from SetUp rather than from its constructor, so the override is in
    // effect when the router starts.
    std::vector<std::string> RouterOptions() override { return {"--mailbox", "4"}; }
};

TEST_F(SmallMailboxTest, AFullMailboxIsAnswered0x502) {
    ChildProcess stalled;
    ASSERT_TRUE(StartHelper(stalled, "stall", 770));
    RecordingR3Port port(771);
    int sent = 0;
    uint32_t error = 0;
    // The stalled receiver takes one message; then its socket buffer and mailbox fill.
    while (error == 0 && sent < 100000) {
        // Large payloads fill the buffers after few messages. The send keeps returning 1 even when
        // the mailbox is full, because the refusal comes back later as a message.
        ASSERT_EQ(port.SendTo({kTestNetId, 770}, 60000, 0, static_cast<uint32_t>(sent)), 1);
        ++sent;
        // The first three sends only poll; from the fourth on the test allows 20 ms for a refusal.
        // The stalled helper never answers, so whatever arrives comes from the router.
        const auto answer = port.Next(sent < 4 ? 0 : 20);
        if (!answer.empty()) error = HeadOf(answer).errorCode;
    }
    EXPECT_EQ(error, kRovErrMailboxFull);
}

TEST_F(PortTest, UnknownPortAndNodeAreAnswered6And7) {
    RecordingR3Port port(780);
    // Differs from the test node only in the fourth number, 41 instead of 40, while port 780 does
    // exist on the local node.
    const RovNetId_ elsewhere = {{10, 20, 30, 41, 1, 1}};
    struct Case {
        RovAddr_ target;
        uint32_t error;
    } cases[] = {{{kTestNetId, 781}, kRovErrTargetPortNotFound},
                 {{elsewhere, 780}, kRovErrTargetMachineNotFound}};
    for (const Case& k : cases) {
        ASSERT_EQ(port.SendTo(k.target, 12, ROVSTATE_QEL, 77), 1);
        const auto answer = port.Next();
        // The answer is a bare header; the 12 payload bytes are not sent back.
        ASSERT_EQ(answer.size(), 32u);
        const RovHead head = HeadOf(answer);
        EXPECT_EQ(head.errorCode, k.error);
        EXPECT_EQ(head.invokeId, 77u);
        // The request's flags come back with the response bit added, and the invoke id lets the
        // sender match the failure to its request.
        EXPECT_EQ(head.stateFlags, ROVSTATE_QEL | ROVSTATE_RESPONSE);
    }
}

TEST_F(PortTest, ANetIdMismatchFailsBeforeAnyRegistration) {
    const RovNetId_ other = {{10, 20, 30, 99, 1, 1}};
    ASSERT_EQ(OrxRegWriteLocalMachineId(other), 1);  // the router keeps the id it started with
    RecordingR3Port port(790);
    EXPECT_EQ(port.RovPortConnected(), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrInvalidNetId);
    std::string ports;
    ASSERT_EQ(router.Ctl("ports", &ports), 0);
    // Looks for the number in the router's own port list, as a registration made and then
    // abandoned would not show in the port's error.
    EXPECT_EQ(ports.find("790"), std::string::npos) << ports;
}

TEST_F(PortTest, ARouterThatIsNotThereFailsWith12) {
    router.Stop();
    RecordingR3Port port(795);
    EXPECT_EQ(port.RovPortConnected(), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrSystemError);
}

TEST_F(PortTest, DisconnectFromAHandlerEndsTheReceiveThread) {
    class SelfClosing : public RecordingR3Port {
    public:
        using RecordingR3Port::RecordingR3Port;
        void RovReceive(RovCmd* cmd) override {
            // Runs on the receive thread, so RovDisconnect must not wait for that thread to end.
            // The base class reads cmd only afterwards, which shows that the message outlives the
            // disconnect.
            if (!(cmd->head.stateFlags & ROVSTATE_SYSTEMCMD)) result = RovDisconnect();
            RecordingR3Port::RovReceive(cmd);
        }
        // -1 stands for a handler that never ran, since RovDisconnect returns 0 or 1 in these
        // tests.
        std::atomic<int> result{-1};
    } port(800, 0);
    ASSERT_EQ(port.RovConnect(0xFFFF, 4096, 80), 1);
    ASSERT_EQ(port.SendTo({kTestNetId, 800}, 20), 1);
    const auto got = port.Next();
    ASSERT_EQ(got.size(), 52u) << "the message stays valid after the disconnect";
    // The handler sets the result before it records the message, so once Next has returned the
    // value is final.
    EXPECT_EQ(port.result.load(), 1);
    EXPECT_EQ(port.RovPortConnected(), 0);
}

// A port whose handler blocks until the test opens its gate; the gate lives outside the port so
// the handler can use it while the port is being destroyed.
struct HandlerGate {
    std::mutex mutex;
    std::condition_variable changed;
    // The flags are written under the mutex and only ever go from false to true, so a waiter
    // cannot miss a state that has passed.
    bool entered = false, open = false, returned = false, destroyed = false;
    std::vector<uint8_t> seen;

    // The condition is evaluated with the mutex held, so it may read the flags directly but must
    // not call Set.
    template <typename P>
    bool WaitUntil(P done, int timeoutMs = static_cast<int>(kGenerousMs)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    // The member pointer lets one method set whichever flag the caller names. Notifying under the
    // lock means notify_all is done before a waiter can see the flag.
    void Set(bool HandlerGate::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
};

class SlowHandlerPort : public RecordingR3Port {
public:
    SlowHandlerPort(unsigned short port, HandlerGate& gate)
        : RecordingR3Port(port, 0), gate_(gate) {}
    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & ROVSTATE_SYSTEMCMD) return RecordingR3Port::RovReceive(cmd);
        HandlerGate& gate = gate_;  // the port may be gone once the gate opens
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.entered = true;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&] { return gate.open; });
        const auto* bytes = reinterpret_cast<const uint8_t*>(cmd);
        gate.seen.assign(bytes, bytes + 32 + cmd->head.length);
        gate.returned = true;
        gate.changed.notify_all();
    }

private:
    HandlerGate& gate_;
};

TEST_F(PortTest, AHandlerThatOutlastsDisconnectKeepsItsMessage) {
    HandlerGate gate;
    SlowHandlerPort port(820, gate);
    ASSERT_EQ(port.RovConnect(0xFFFF, 4096, 80), 1);
    ASSERT_EQ(port.SendTo({kTestNetId, 820}, 20), 1);
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.entered; }));
    EXPECT_EQ(port.RovDisconnect(), 1) << "after its bounded wait, with the handler still running";
    gate.Set(&HandlerGate::open);
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.returned; }));
    ASSERT_EQ(gate.seen.size(), 52u);
    const RovHead head = HeadOf(gate.seen);
    EXPECT_EQ(head.target, (RovAddr_{kTestNetId, 820}));
    EXPECT_EQ(head.length, 20u);
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(gate.seen[32 + i], static_cast<uint8_t>(i * 13 + 1)) << i;
}

TEST_F(PortTest, TheDestructorWaitsForAHandlerThatRunsLong) {
    HandlerGate gate;
    // Allocated on the heap so that another thread can run the destructor while this one watches
    // the gate.
    auto* port = new SlowHandlerPort(821, gate);
    ASSERT_EQ(port->RovConnect(0xFFFF, 4096, 80), 1);
    ASSERT_EQ(port->SendTo({kTestNetId, 821}, 8), 1);
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.entered; }));
    // The flag is set only after delete has returned, so destroyed staying false means the
    // destructor is still waiting.
    std::thread destroyer([&] {
        delete port;
        gate.Set(&HandlerGate::destroyed);
    });
    // Past the disconnect's 2000 ms and a second such wait: the port must still be there.
    EXPECT_FALSE(gate.WaitUntil([&] { return gate.destroyed; }, 4500));
    gate.Set(&HandlerGate::open);
    destroyer.join();
    // Read without the lock: the destructor has waited for the handler and join has ended the
    // other thread, so nobody writes it any more.
    EXPECT_TRUE(gate.returned);
    EXPECT_EQ(gate.seen.size(), 40u);
}

TEST_F(PortTest, AHandlerMayDestroyItsOwnPort) {
    class SelfDestroying : public RecordingR3Port {
    public:
        SelfDestroying(unsigned short port, HandlerGate& gate)
            : RecordingR3Port(port, 0), gate_(gate) {}
        void RovReceive(RovCmd* cmd) override {
            if (cmd->head.stateFlags & ROVSTATE_SYSTEMCMD) return RecordingR3Port::RovReceive(cmd);
            HandlerGate& gate = gate_;
            delete this;
            gate.Set(&HandlerGate::destroyed);
        }

    private:
        HandlerGate& gate_;
    };
    HandlerGate gate;
    auto* port = new SelfDestroying(822, gate);
    ASSERT_EQ(port->RovConnect(0xFFFF, 4096, 80), 1);
    RecordingR3Port sender(823);  // from now on the port belongs to its receive thread
    ASSERT_EQ(sender.SendTo({kTestNetId, 822}, 4), 1);
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.destroyed; }));
    RecordingR3Port again(822);
    EXPECT_EQ(again.RovPortConnected(), 1) << "the destroyed port deregistered";
    EXPECT_EQ(again.SendTo({kTestNetId, 822}, 4), 1);
    EXPECT_EQ(again.Next().size(), 36u);
}

TEST_F(PortTest, SendsFromManyThreadsAllArrive) {
    ChildProcess echo;
    ASSERT_TRUE(StartHelper(echo, "echo", 810));
    RecordingR3Port port(811);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&port, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_EQ(
                    port.SendTo({kTestNetId, 810}, 44, 0, static_cast<uint32_t>(t * kEach + i)), 1);
        });
    }
    for (auto& s : senders) s.join();
    std::vector<bool> seen(kThreads * kEach, false);
    for (int i = 0; i < kThreads * kEach; ++i) {
        const auto m = port.Next();
        ASSERT_EQ(m.size(), 76u);
        seen[HeadOf(m).invokeId] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kEach);
}

// A server reconnecting from its own handler: the receive thread reads the new connection once
// the handler has returned.
TEST_F(PortTest, AHandlerMayConnectItsPortAgain) {
    class Reconnecting : public RecordingR3Port {
    public:
        using RecordingR3Port::RecordingR3Port;
        void RovReceive(RovCmd* cmd) override {
            if (!(cmd->head.stateFlags & ROVSTATE_SYSTEMCMD) && !done) {
                done = true;
                disconnected = RovDisconnect();
                connected = RovConnect(0xFFFF, 4096, 80);
                error = RovGetLastError();
            }
            RecordingR3Port::RovReceive(cmd);
        }
        bool done = false;
        int disconnected = -1, connected = -1;
        uint32_t error = 0;
    } port(830, 0);
    ASSERT_EQ(port.RovConnect(0xFFFF, 4096, 80), 1);
    RecordingR3Port sender(831);
    ASSERT_EQ(sender.SendTo({kTestNetId, 830}, 4), 1);
    ASSERT_EQ(port.Next().size(), 36u);  // recorded after the handler connected again
    EXPECT_EQ(port.disconnected, 1);
    EXPECT_EQ(port.connected, 1) << port.error;
    EXPECT_EQ(port.RovPortConnected(), 1);
    EXPECT_EQ(port.RovGetPort(), 830);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sender.SendTo({kTestNetId, 830}, 8, 0, i), 1);
        const auto got = port.Next();
        ASSERT_EQ(got.size(), 40u) << "the new connection is read";
        EXPECT_EQ(HeadOf(got).invokeId, i);
    }
    EXPECT_EQ(port.RovDisconnect(), 1);
}

// A hostile port sends what looks like the router's word; the router refuses it, so the victim
// is neither disabled nor removed.
TEST_F(PortTest, AHostilePortCannotDisableOrRemoveAnother) {
    RecordingR3Port victim(840);
    RouterClient hostile;
    ASSERT_EQ(hostile.Connect(router.SocketPath()), 0u);
    for (const router::test::ForgedNotice& k : router::test::kForgedNotices) {
        RovHead head{{kTestNetId, 840}, {kTestNetId, 841}, k.command, k.flags, 0, 0, 0};
        ASSERT_TRUE(hostile.Send(&head, sizeof head));
    }
    RecordingR3Port witness(841);  // a plain message after them, from the port they named
    ASSERT_EQ(witness.SendTo({kTestNetId, 840}, 4, 0, 9), 1);
    const auto got = victim.Next();
    ASSERT_EQ(got.size(), 36u);
    EXPECT_EQ(HeadOf(got).invokeId, 9u);
    EXPECT_EQ(victim.Stops(), 0);
    EXPECT_EQ(victim.Removals(), 0);
    EXPECT_EQ(victim.RovPortConnected(), 1);
    EXPECT_EQ(victim.RovPortEnabled(), 1);
}

// A router whose socket this user may not reach is told apart from no router at all: its own
// last error for the port, and a message in the tools that says what to do.
TEST_F(PortTest, ARouterClosedToThisUserIsToldApartFromNoRouter) {
    const bool root = geteuid() == 0;
    // Root reaches every socket: the port is tried by another user. Otherwise the socket is
    // closed to its own user.
    if (!root) {
        ASSERT_EQ(chmod(router.SocketPath().c_str(), 0), 0);
    }
    auto run = [&](const std::string& program, const std::vector<std::string>& args,
                   std::string* out, std::string* err) {
        ChildProcess child;
        if (root) child.RunAs(65534, 65534);
        const std::string outFile = temp.Path() + "/as-other.out",
                          errFile = temp.Path() + "/as-other.err";
        if (!child.Start(program, args, outFile, errFile)) return -1;
        const int code = child.Wait(static_cast<int>(kGenerousMs));
        *out = ReadFile(outFile);
        *err = ReadFile(errFile);
        return code;
    };
    std::string out, err;
    const int code = run(PORT_HELPER_PATH, {"connect", "850"}, &out, &err);
    if (code == 127) GTEST_SKIP() << "the other user cannot run the test's programs here";
    EXPECT_EQ(code, 1) << out << err;
    EXPECT_EQ(out, "failed " + std::to_string(kRovErrRouterAccessDenied) + "\n");

    EXPECT_EQ(
        run(OxrouterPath(), {"ctl", "status", "--device-dir", router.DeviceFolder()}, &out, &err),
        1);
    const std::string user = root ? "nobody" : "";
    EXPECT_EQ(err.rfind("oxrouter ctl: router at " + router.SocketPath() +
                            " is not accessible to user " + user,
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("; add the user to group "), std::string::npos) << err;
    if (!root) chmod(router.SocketPath().c_str(), 0660);
}

}  // namespace
}  // namespace oxqel::test
