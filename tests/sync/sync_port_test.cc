// The synchronous port against the test device through a real router: one call at a time with
// the same invoke id, late answers, answers cut to the buffer and a disabled port.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync_port.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "sync_fixture.h"

namespace {

using namespace oxqel::test;
namespace dev = oxqel::test::device;

// A read request message from port in an 8-aligned buffer of the given size.
class ReadMessage {
public:
    // The capacity is rounded up to whole 64-bit words: 256 gives (256 + 7) / 8 = 32 words, 257
    // would give 33. The vector starts out zeroed and is not resized afterwards, so the pointers
    // handed out below stay valid as long as the message lives.
    ReadMessage(CRovPort& port, const RovAddr_& target, uint32_t offset, uint32_t length,
                size_t capacity = 256)
        : storage_((capacity + 7) / 8) {
        // The 12 is the byte count of the three 32-bit fields stored next: index group at 0,
        // offset at 4, length at 8. It must change with them.
        port.RovMakeHead(cmd()->head, oxqel::kQelCmdRead, 12, target, 0xDEADBEEF, 0, ROVSTATE_QEL);
        oxqel::le::Store32(cmd()->Data(), dev::kIgMemory);
        oxqel::le::Store32(cmd()->Data() + 4, offset);
        oxqel::le::Store32(cmd()->Data() + 8, length);
    }
    RovCmd* cmd() { return reinterpret_cast<RovCmd*>(storage_.data()); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage_.data()); }
    // The answer replaces the request in the same buffer, so Result, Length and Payload mean
    // something only after RovSyncSend has returned 0. Before that, the same bytes hold the index
    // group, the offset and the requested length.
    uint32_t Result() { return oxqel::le::Load32(cmd()->Data()); }
    uint32_t Length() { return oxqel::le::Load32(cmd()->Data() + 4); }
    const uint8_t* Payload() { return cmd()->Data() + 8; }

private:
    std::vector<uint64_t> storage_;
};

class SyncPortTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        device_ = StartDevice();
        port_ = std::make_unique<CRovSyncPort>();
        ASSERT_EQ(port_->RovPortConnected(), 1) << port_->RovGetLastError();
        // Byte i of the device's memory holds the value i, so a byte read back tells which offset
        // it came from. Control() writes the pattern, so the port under test has carried no call
        // before the test body runs.
        std::vector<uint8_t> pattern(256);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(Control().QelSyncWriteReq(device_, dev::kIgMemory, 0, 256, pattern.data()), 0);
    }
    void TearDown() override { port_.reset(); }

    RovAddr_ device_;
    std::unique_ptr<CRovSyncPort> port_;
};

TEST_F(SyncPortTest, CallsOneAtATimeAllUseInvokeIdZero) {
    // The mask leaves the top bit out of the comparison; the other 31 bits must match exactly.
    EXPECT_EQ(port_->portFlags & 0x7FFFFFFF, 0x14u);
    for (uint32_t offset : {0u, 16u, 32u}) {
        ReadMessage msg(*port_, device_, offset, 4);
        ASSERT_EQ(port_->RovSyncSend(msg.cmd(), kGenerousMs, 0), 0);
        EXPECT_EQ(msg.cmd()->head.invokeId, 0u);
        EXPECT_EQ(msg.cmd()->head.stateFlags, ROVSTATE_QEL | ROVSTATE_RESPONSE);
        EXPECT_EQ(msg.cmd()->head.source, device_);
        EXPECT_EQ(msg.Result(), 0u);
        ASSERT_EQ(msg.Length(), 4u);
        EXPECT_EQ(msg.Payload()[0], offset);
        // The device reports the id it received with the read. Reading the counter does not
        // disturb it, as counter reads are not among the requests it records.
        EXPECT_EQ(Counter(device_, dev::kLastInvokeId), 0u);
    }
}

TEST_F(SyncPortTest, AnswerIsCutToTheBufferSizeButKeepsItsLength) {
    // size 0 with a 12-byte request takes at most 44 bytes: 8 of the 100 data bytes.
    ReadMessage msg(*port_, device_, 0, 100);
    // The marker shows where writing stops: an uncut answer would put data byte 4 at position 44,
    // not 0xEE. The last byte taken is 43, which is Payload()[3].
    std::memset(msg.bytes() + 44, 0xEE, 256 - 44);
    ASSERT_EQ(port_->RovSyncSend(msg.cmd(), kGenerousMs, 0), 0);
    EXPECT_EQ(msg.cmd()->head.length, 108u);  // as the answer states it
    EXPECT_EQ(msg.Length(), 100u);
    EXPECT_EQ(msg.Payload()[3], 3);
    EXPECT_EQ(msg.bytes()[44], 0xEE);

    // An explicit size counts from the start of the message, head included. Of 60 bytes, 40 go to
    // the head, result and length, which leaves 20 data bytes, with index 19 as the last.
    ReadMessage sized(*port_, device_, 0, 100);
    std::memset(sized.bytes() + 60, 0xEE, 256 - 60);
    ASSERT_EQ(port_->RovSyncSend(sized.cmd(), kGenerousMs, 60), 0);
    EXPECT_EQ(sized.Payload()[19], 19);
    EXPECT_EQ(sized.bytes()[60], 0xEE);
}

TEST_F(SyncPortTest, LateAnswerIsRefusedWith11) {
    // Holding one answer guarantees that the 100 ms run out first, however fast the machine is.
    SetAnswerMode(device_, dev::kHoldAnswer, 0, 1);
    ReadMessage msg(*port_, device_, 0, 4);
    EXPECT_EQ(port_->RovSyncSend(msg.cmd(), 100, 0),
              static_cast<int32_t>(oxqel::kRovErrSyncTimeout));
    ReleaseHeld(device_);
    EXPECT_TRUE(CounterReaches(device_, dev::kRefusalsReceived, 1));
}

TEST_F(SyncPortTest, LateAnswerIsTakenByTheNextCallWaitingWithTheSameId) {
    // Both requests are held, so the second call is still waiting when the first answer is let go.
    // Offsets 10 and 20 make the two answers distinguishable by their first data byte.
    SetAnswerMode(device_, dev::kHoldAnswer, 0, 2);
    ReadMessage first(*port_, device_, 10, 4);
    EXPECT_EQ(port_->RovSyncSend(first.cmd(), 100, 0),
              static_cast<int32_t>(oxqel::kRovErrSyncTimeout));
    ReadMessage second(*port_, device_, 20, 4);
    std::atomic<int32_t> result{-1};
    std::thread caller([&] { result = port_->RovSyncSend(second.cmd(), 30000, 0); });
    // Answers are released in the order their requests came, so both must be held before a release
    // of one is certain to pick the first call's.
    ASSERT_TRUE(CounterReaches(device_, dev::kHeldAnswers, 2));
    ReleaseHeld(device_, 1);  // only the first call's answer
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(second.Payload()[0], 10) << "the second call holds the first call's answer";
    // The second call's own answer then finds no call and is refused.
    ReleaseHeld(device_);
    EXPECT_TRUE(CounterReaches(device_, dev::kRefusalsReceived, 1));
}

TEST_F(SyncPortTest, RequestToTheSyncPortGetsNoAnswerAtAll) {
    // The call below is expected to run into its time-out, so a short one keeps the test quick.
    ASSERT_EQ(Control().QelSyncSetTimeout(200), 0);
    RovAddr_ syncPort = port_->RovGetAddr();
    uint16_t qs = 0, ds = 0;
    // No answer and no refusal: the call times out.
    EXPECT_EQ(Control().QelSyncReadStateReq(syncPort, &qs, &ds),
              static_cast<int32_t>(oxqel::kQelErrTimeout));
}

TEST_F(SyncPortTest, DisabledPortReturns22AtOnceWithLastError18) {
    ASSERT_EQ(router_->Ctl("stop"), 0);
    ASSERT_TRUE(WaitUntil([&] { return port_->RovPortEnabled() == 0; }));
    ReadMessage msg(*port_, device_, 0, 4);
    // With the largest 32-bit time-out, a call that waited at all would hang the test; returning
    // shows that the failure comes before any wait.
    EXPECT_EQ(port_->RovSyncSend(msg.cmd(), 0xFFFFFFFF, 0),
              static_cast<int32_t>(oxqel::kRovErrSyncSendFailed));
    // The return value says that sending failed, the last error says why.
    EXPECT_EQ(port_->RovGetLastError(), oxqel::kRovErrPortDisabled);
    ASSERT_EQ(router_->Ctl("start"), 0);
    ASSERT_TRUE(WaitUntil([&] { return port_->RovPortEnabled() == 1; }));
    EXPECT_EQ(port_->RovSyncSend(msg.cmd(), kGenerousMs, 0), 0);
}

}  // namespace
