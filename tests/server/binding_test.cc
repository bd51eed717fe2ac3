// Both server bindings against a real oxrouter: requests from a blocking client handled on the
// binding's delivering thread, log reports reaching port 100, and the clock.
#include <gtest/gtest.h>
#include <oxqel/byte_order.h>

#include "oxqel/internal/clock.h"
#include "server_fixture.h"

namespace oxqel::test {
namespace {

// Each test of this suite runs once for every kind in BindingKinds; TypeParam tells the kinds
// apart where their behaviour differs.
template <class Kind>
using ServerBindingTest = BindingTest<Kind>;
TYPED_TEST_SUITE(ServerBindingTest, BindingKinds);

TYPED_TEST(ServerBindingTest, AnswersAClientOnItsDeliveringThread) {
    this->Make(1000);
    EXPECT_EQ(this->server->portFlags, TypeParam::kPortFlags);
    auto client = this->Client();
    RovAddr_ server = this->ServerAddr();

    EXPECT_EQ(client->QelSyncWriteControlReq(server, QELSTATE_RUN, 0, 0, nullptr), 0);
    // The two start at values the answer must not have, so the checks below prove that both were
    // filled in.
    uint16_t qelState = 0, deviceState = 7;
    EXPECT_EQ(client->QelSyncReadStateReq(server, &qelState, &deviceState), 0);
    EXPECT_EQ(qelState, QELSTATE_RUN);
    EXPECT_EQ(deviceState, 0);

    const uint8_t written[4] = {1, 2, 3, 4};
    EXPECT_EQ(client->QelSyncWriteReq(server, kIgMemory, 8, 4, written), 0);
    uint8_t back[4] = {};
    uint32_t count = 0;
    EXPECT_EQ(client->QelSyncReadReq(server, kIgMemory, 8, 4, back, count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::memcmp(back, written, 4), 0);
    // Offset 62 with 4 bytes would end at 66, past the memory served. The handler refuses the
    // whole read instead of shortening it.
    EXPECT_EQ(client->QelSyncReadReq(server, kIgMemory, 62, 4, back), kQelErrInvalidSize);
    EXPECT_EQ(client->QelSyncReadReq(server, 0x5000, 0, 4, back), kQelErrServiceNotSupported)
        << "groups nobody serves reach the service layer";

    // With a window the requests are handled on the owner's thread. Without one they come on a
    // thread of the binding, of which the test knows only that it is not its own.
    if constexpr (TypeParam::kWindow) {
        EXPECT_EQ(this->server->LastThread(), this->owner.Id());
    } else {
        EXPECT_NE(this->server->LastThread(), std::this_thread::get_id()) << "the receive thread";
    }
}

// The plain bindings connect in their constructors, or stay unconnected with connect 0.
TYPED_TEST(ServerBindingTest, PlainBindingsConnectInTheirConstructorsUnlessToldNot) {
    using Binding = typename TypeParam::Binding;
    // The argument is also the expected result of RovPortConnected, 1 or 0.
    for (const int connect : {1, 0}) {
        SCOPED_TRACE(connect);
        std::unique_ptr<Binding> plain;
        this->InOwner([&] { plain = std::make_unique<Binding>(1010, connect); });
        EXPECT_EQ(plain->RovPortConnected(), connect);
        if (connect == 1) {
            // A window binding answers only while its owner's thread drains messages, so without
            // this the read below would time out.
            if constexpr (TypeParam::kWindow) this->owner.StartDraining();
            EXPECT_EQ(plain->RovGetPort(), 1010);
            auto client = this->Client();
            RovAddr_ server = plain->RovGetAddr();
            // Starts at 1 so that the 0 checked below must come from the answer.
            uint16_t qelState = 1, deviceState = 1;
            EXPECT_EQ(client->QelSyncReadStateReq(server, &qelState, &deviceState), 0);
            EXPECT_EQ(qelState, 0);
        }
        this->InOwner([&] { plain.reset(); });
        // The next round then creates its binding before draining starts again, in the same order
        // as this one.
        this->owner.StopDraining();
    }
}

TYPED_TEST(ServerBindingTest, LogReportsReachPort100WithNameAndTime) {
    this->Make(1020);
    // Takes port 100 itself, so that the report arrives here and can be examined byte by byte.
    RecordingR3Port logger(100);
    ASSERT_EQ(logger.RovPortConnected(), 1);
    // Taken before and after the report, the two readings enclose the time stamp it must carry.
    const int64_t before = DefaultClock().Now100ns();
    uint32_t result = 1;
    this->InOwner([&] { result = this->server->QelReportLog(0x14, "value %d", 42); });
    EXPECT_EQ(result, 0u);
    const auto message = logger.Next();
    const int64_t after = DefaultClock().Now100ns();
    // The payload: the stream's length, then the log message.
    ASSERT_GE(message.size(), 36 + sizeof(QelLogHeader));
    const RovHead head = HeadOf(message);
    EXPECT_EQ(head.commandId, kQelCmdDeviceNotification);
    EXPECT_EQ(head.stateFlags, ROVSTATE_QEL);
    EXPECT_EQ(head.target, (RovAddr_{kTestNetId, 100}));
    EXPECT_EQ(head.source, this->ServerAddr());
    EXPECT_EQ(head.invokeId, 0u);
    // The head takes bytes 0 to 31. The word at 32 counts what follows it, so it is 4 less than
    // the payload length, and the log header starts at 36.
    EXPECT_EQ(le::Load32(message.data() + 32), head.length - 4);
    QelLogHeader log;
    std::memcpy(&log, message.data() + 36, sizeof log);
    // The name field has 16 bytes; strnlen keeps the read inside it even if no terminator is
    // there.
    EXPECT_EQ(std::string(log.deviceName, strnlen(log.deviceName, 16)), "Unknown Device");
    EXPECT_EQ(log.logFlags, 0x14u);
    // One millisecond is 10000 units of 100 ns. The stamp is cut to whole milliseconds and may lie
    // below the raw reading, so the bound is cut too: 123456789 becomes 123450000.
    EXPECT_GE(log.timeStamp, before / 10000 * 10000);
    EXPECT_LE(log.timeStamp, after);
    EXPECT_EQ(log.timeStamp % 10000, 0);
    const auto* text = reinterpret_cast<const char*>(message.data() + 36 + sizeof log);
    // The text travels as the format string itself; the argument 42 is not printed into it.
    EXPECT_STREQ(text, "value %d");
}

TYPED_TEST(ServerBindingTest, QelGetTimeIsTheCalendarClockInWholeMilliseconds) {
    this->Make(1030);
    // Cut down to the millisecond like the values under test, which could otherwise fall just
    // below it.
    const int64_t before = DefaultClock().Now100ns() / 10000 * 10000;
    int64_t byReference = 0;
    this->server->QelGetTime(byReference);
    const int64_t returned = this->server->QelGetTime();
    const int64_t after = DefaultClock().Now100ns();
    for (const int64_t t : {byReference, returned}) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(t % 10000, 0);
    }
    // The calls were made in this order, so the clock must not have gone back between them.
    EXPECT_LE(byReference, returned);
}

using WndServerTest = BindingTest<WndBinding>;

TEST_F(WndServerTest, AServerWhoseThreadStopsDrainingAnswersNothingButStillSends) {
    Make(1040);
    RecordingR3Port logger(100);
    auto client = Client();
    RovAddr_ server = ServerAddr();
    uint8_t value[4] = {};
    // Shows that the same read succeeds while the owner drains, so the later timeout can only come
    // from the stop.
    ASSERT_EQ(client->QelSyncReadReq(server, kIgMemory, 0, 4, value), 0);

    owner.StopDraining();
    // A short limit keeps the expected timeout from holding up the test.
    ASSERT_EQ(client->QelSyncSetTimeout(200), 0);
    EXPECT_EQ(client->QelSyncReadReq(server, kIgMemory, 0, 4, value), kQelErrTimeout);
    uint32_t result = 1;
    // Sending needs no draining: the report goes out from the owner's thread although requests to
    // the server stay unanswered.
    owner.Do([&] { result = this->server->QelReportLog(0x14, "still sending"); });
    EXPECT_EQ(result, 0u);
    const auto message = logger.Next();
    ASSERT_GE(message.size(), 32 + sizeof(QelLogHeader));
    EXPECT_EQ(HeadOf(message).source, server);

    owner.StartDraining();  // the request that waited is answered now, too late for its call
    // Back to the long limit, since the next read must succeed even on a slow machine. The late
    // answer to the earlier read must not be taken for its own.
    ASSERT_EQ(client->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    EXPECT_EQ(client->QelSyncReadReq(server, kIgMemory, 0, 4, value), 0);
}

}  // namespace
}  // namespace oxqel::test
