// Ports of one process through libOxQelW32.so with the runtime switch on, no daemon running.
#include <oxqel/error_codes.h>

#include "node_net_id.h"
#include "oxqel/internal/router_wire.h"
#include "port_fixture.h"

namespace oxqel::test {
namespace {

class RuntimePortTest : public RuntimeSwitchTest {
protected:
    // Runs before the test body, so the switch is set before the first port is constructed.
    void SetUp() override { UseRuntimeFrom(OXQELW32_DIR); }
};

TEST_F(RuntimePortTest, PortsExchangeMessagesInProcess) {
    RecordingR3Port a(900), b(0);
    ASSERT_EQ(a.RovPortConnected(), 1) << a.RovGetLastError();
    ASSERT_EQ(b.RovPortConnected(), 1) << b.RovGetLastError();
    EXPECT_GE(b.RovGetPort(), 32768);
    for (uint32_t length : {44u, 4064u, 1u << 20}) {
        ASSERT_EQ(a.SendTo(b.RovGetAddr(), length, 0, length), 1);
        const auto got = b.Next();
        ASSERT_EQ(got.size(), 32 + length)
            << "larger than the 4096-byte buffer goes the two-step way";
        EXPECT_EQ(got[32 + length - 1], static_cast<uint8_t>((length - 1) * 13 + length));
    }
    ASSERT_EQ(b.SendTo({{{127, 0, 0, 1, 1, 1}}, 900}, 8), 1);
    EXPECT_EQ(a.Next().size(), 40u);

    ASSERT_EQ(a.SendTo({kTestNetId, 901}, 4, 0, 5), 1);
    const auto refusal = a.Next();
    ASSERT_EQ(refusal.size(), 32u);
    EXPECT_EQ(HeadOf(refusal).errorCode, kRovErrTargetPortNotFound);

    RecordingR3Port taken(900);
    EXPECT_EQ(taken.RovGetLastError(), kRovErrPortInUse);
}

TEST_F(RuntimePortTest, StateChangesReachThePorts) {
    RecordingR3Port port(910);
    ASSERT_EQ(port.RovPortConnected(), 1);
    CDrvControl control;
    ASSERT_EQ(control.OpenRouter(0), 0u);
    uint8_t out[4];
    uint32_t done = 0;
    ASSERT_EQ(
        control.IoControl(static_cast<int>(wire::kIoCtlStop), nullptr, 0, out, 4, &done, nullptr),
        0u);
    ASSERT_TRUE(port.WaitFor(port.Stops(), 1));
    EXPECT_EQ(port.RovPortEnabled(), 0);
    ASSERT_EQ(
        control.IoControl(static_cast<int>(wire::kIoCtlStart), nullptr, 0, out, 4, &done, nullptr),
        0u);
    ASSERT_TRUE(port.WaitFor(port.Starts(), 1));
    EXPECT_EQ(port.RovPortEnabled(), 1);
}

}  // namespace
}  // namespace oxqel::test

namespace oxqel::test {
namespace {

// Answers every message from its own receive thread, with RovSend or with RovQueue.
class RuntimeEcho : public RecordingR3Port {
public:
    explicit RuntimeEcho(unsigned short port, bool queued = false)
        : RecordingR3Port(port, 0), queued_(queued) {
        RovConnect(0xFFFF, 4096, 80);
    }
    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & (ROVSTATE_SYSTEMCMD | ROVSTATE_RESPONSE)) return;
        RovSwitchTarget(cmd);
        queued_ ? RovQueue(cmd) : RovSend(cmd);
    }

private:
    bool queued_;
};

// Answers arrive while the receiving thread is between reads and while it waits; each read it
// posts must be the one the runtime fills.
// With the low-latency mode on, the reads are watched instead of waited for, and the same holds;
// and for answers the echo queues.
TEST_F(RuntimePortTest, QuickExchangesKeepEveryReadInItsBuffer) {
    for (const auto& [spinUs, queued] :
         {std::pair{0u, false}, std::pair{50u, false}, std::pair{0u, true}}) {
        RuntimeEcho echo(920, queued);
        RecordingR3Port port(921);
        ASSERT_EQ(echo.RovPortConnected(), 1);
        echo.RovSetLowLatency(spinUs);
        port.RovSetLowLatency(spinUs);
        for (uint32_t i = 0; i < 3000; ++i) {
            ASSERT_EQ(port.SendTo(echo.RovGetAddr(), 44, 0, i), 1);
            const auto answer = port.Next();
            ASSERT_EQ(answer.size(), 76u) << spinUs;
            ASSERT_EQ(HeadOf(answer).invokeId, i) << spinUs;
        }
    }
}

}  // namespace
}  // namespace oxqel::test

namespace oxqel::test {
namespace {

class RuntimeNetIdTest : public RuntimeSwitchTest {
protected:
    void SetUp() override { UseRuntimeFrom(OXQELW32_DIR, false); }
};

// With no net id stored, the runtime takes one by the router's rule and stores it, so the first
// port of the process connects.
TEST_F(RuntimeNetIdTest, ThePortTakesTheNetIdTheRuntimeChoseAndStored) {
    RecordingR3Port port(960);
    ASSERT_EQ(port.RovPortConnected(), 1) << port.RovGetLastError();
    EXPECT_EQ(port.RovGetNetId(), router::ChooseNodeNetId());
    RovNetId_ stored{};
    ASSERT_EQ(OrxRegReadLocalMachineId(stored), 1);
    EXPECT_EQ(stored, port.RovGetNetId());
    ASSERT_EQ(port.SendTo(port.RovGetAddr(), 8), 1);
    EXPECT_EQ(port.Next().size(), 40u);
}

// A stored value that cannot be a net id keeps the runtime closed and stays as it is.
TEST_F(RuntimeNetIdTest, AStoredValueThatCannotBeANetIdKeepsPortsOut) {
    const uint8_t zero[6] = {};
    const RegValue values[] = {RegValue::Dword(7), RegValue::Binary(zero, 6)};
    RegistryStore& store = *DefaultRegistryStore();
    RegKey key;
    ASSERT_TRUE(store.CreateKey(kSystemKey, &key).ok());
    for (const RegValue& value : values) {
        ASSERT_TRUE(store.SetValue(key, "RovNetId", value).ok());
        RecordingR3Port port(961);  // connects even without a net id it could read
        EXPECT_EQ(port.RovPortConnected(), 0);
        EXPECT_EQ(port.RovGetLastError(), kRovErrSystemError) << "the runtime does not open";
        RegValue stored;
        ASSERT_TRUE(store.GetValue(key, "RovNetId", &stored).ok());
        EXPECT_EQ(stored.type, value.type);
        EXPECT_EQ(stored.data, value.data);
    }
    store.CloseKey(key);
}

}  // namespace
}  // namespace oxqel::test
