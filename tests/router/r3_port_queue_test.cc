// Queued sends of the user-mode port against a real oxrouter: order with RovSend, the writes the
// receive thread makes at the end of a burst, the write at 64 KiB, RovFlush and RovDisconnect.
#include <oxqel/error_codes.h>

#include "port_fixture.h"

namespace oxqel::test {
namespace {

// Answers every message with RovQueue from its receive thread.
class QueueingEcho : public RecordingR3Port {
public:
    explicit QueueingEcho(unsigned short port) : RecordingR3Port(port, 0) {
        RovConnect(0xFFFF, 4096, 80);
    }
    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & (ROVSTATE_SYSTEMCMD | ROVSTATE_RESPONSE)) return;
        RovSwitchTarget(cmd);
        (void)RovQueue(cmd);
    }
};

// A message of length bytes to target with invokeId, for RovQueue.
struct Message {
    Message(CRovR3Port& port, RovAddr_ target, uint32_t length, uint32_t invokeId)
        : bytes(32 + length, static_cast<uint8_t>(invokeId)) {
        port.RovMakeHead(Cmd()->head, 7, static_cast<int32_t>(length), target,
                         static_cast<int32_t>(invokeId), 0, 0);
    }
    RovCmd* Cmd() { return reinterpret_cast<RovCmd*>(bytes.data()); }
    std::vector<uint8_t> bytes;
};

TEST_F(PortTest, QueuedMessagesGoOutBeforeTheNextSendInTheirOrder) {
    RecordingR3Port sender(740), receiver(741);
    for (uint32_t id = 1; id <= 3; ++id) {
        Message m(sender, receiver.RovGetAddr(), 20, id);
        ASSERT_EQ(sender.RovQueue(m.Cmd()), 1);
    }
    ASSERT_EQ(sender.SendTo(receiver.RovGetAddr(), 20, 0, 4), 1);
    for (uint32_t id = 1; id <= 4; ++id) {
        const auto got = receiver.Next();
        ASSERT_EQ(got.size(), 52u);
        EXPECT_EQ(HeadOf(got).invokeId, id);
    }
    EXPECT_EQ(sender.RovFlush(), 1);  // nothing left
}

TEST_F(PortTest, AnswersQueuedByAHandlerLeaveWhenTheBurstIsDelivered) {
    QueueingEcho echo(742);
    RecordingR3Port sender(743);
    constexpr uint32_t kMessages = 500;
    for (uint32_t id = 0; id < kMessages; ++id)
        ASSERT_EQ(sender.SendTo(echo.RovGetAddr(), 44, 0, id), 1);
    for (uint32_t id = 0; id < kMessages; ++id) {
        const auto got = sender.Next();
        ASSERT_EQ(got.size(), 76u) << id;
        EXPECT_EQ(HeadOf(got).invokeId, id);
    }
}

// 100 frames of 8 + 32 + 1000 bytes pass the 64 KiB at which a queue is written by itself; the
// rest goes with the flush. (The receive thread may write some before either, as it writes the
// queue before each of its waits.) What a port queued last goes out when it disconnects.
TEST_F(PortTest, QueuedMessagesArriveWholeAndInOrderAcrossWritesAndDisconnect) {
    RecordingR3Port receiver(745);
    {
        RecordingR3Port sender(744);
        for (uint32_t id = 0; id < 100; ++id) {
            Message m(sender, receiver.RovGetAddr(), 1000, id);
            ASSERT_EQ(sender.RovQueue(m.Cmd()), 1);
        }
        ASSERT_EQ(sender.RovFlush(), 1);
        for (uint32_t id = 100; id < 103; ++id) {
            Message m(sender, receiver.RovGetAddr(), 1000, id);
            ASSERT_EQ(sender.RovQueue(m.Cmd()), 1);
        }
    }
    for (uint32_t id = 0; id < 103; ++id) {
        const auto got = receiver.Next();
        ASSERT_EQ(got.size(), 1032u) << id;
        ASSERT_EQ(HeadOf(got).invokeId, id);
        EXPECT_EQ(got[1031], static_cast<uint8_t>(id));
    }
}

TEST_F(PortTest, AQueueOnAnUnconnectedPortIsRefusedWith13) {
    RecordingR3Port port(746, 0);
    Message m(port, {kTestNetId, 747}, 4, 1);
    EXPECT_EQ(port.RovQueue(m.Cmd()), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrNotConnected);
    EXPECT_EQ(port.RovFlush(), 1);  // nothing was queued
}

}  // namespace
}  // namespace oxqel::test
