// The binding glue of the service layer on a port: the messages it sends for requests, answers
// and forwards, its failures, and where received messages go.
#include "oxqel/internal/qel_port_glue.h"

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/recording_port.h"

namespace {

using oxqel::test::RecordingPort;
using oxqel::test::TestMessage;

// The own, device and requester addresses differ in host byte and port, so a swapped source or
// target cannot go unnoticed.
const RovAddr_ kOwn(RovNetId_{{10, 0, 0, 2, 1, 1}}, 0x8001);
const RovAddr_ kDevice(RovNetId_{{10, 0, 0, 1, 1, 1}}, 851);
const RovAddr_ kRequester(RovNetId_{{10, 0, 0, 9, 1, 1}}, 0x8123);

// A recording port whose send can be made to fail, with or without an error code, to drive the
// failure paths of the glue.
class GluePort : public RecordingPort {
public:
    // The glue takes the source of requests and responses from this address.
    GluePort() { addr = kOwn; }
    int RovSend(RovCmd* cmd) override {
        // Recording comes first and its result is ignored, so a send that is about to fail is
        // still recorded.
        RecordingPort::RovSend(cmd);
        // Follows the port's convention of 0 for failure and 1 for success, with the reason left
        // in lastError.
        if (sendFails) lastError = failError;
        return sendFails ? 0 : 1;
    }
    bool sendFails = false;
    // Left at 0, it plays a port that fails without giving a reason.
    uint32_t failError = 0;
};

TEST(QelPortGlueTest, SendsRequestsAnswersAndForwardsFromTheOwnAddress) {
    struct Case {
        const char* name;
        uint16_t flags;
        bool forward;
    };
    const uint8_t payload[] = {0x20, 0x40, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    for (const Case& c : {Case{"request", 0x0004, false}, Case{"response", 0x0005, false},
                          Case{"forward", 0x0004, true}}) {
        GluePort port;
        int result = 0;
        if (c.forward) {
            result =
                oxqel::QelPortForward(port, kRequester, kDevice, 7, 2, sizeof payload, payload);
        } else if (c.flags & ROVSTATE_RESPONSE) {
            result = oxqel::QelPortResponse(port, kDevice, 7, 2, sizeof payload, payload);
        } else {
            result = oxqel::QelPortRequest(port, kDevice, 7, 2, sizeof payload, payload);
        }
        EXPECT_EQ(result, 0) << c.name;
        ASSERT_EQ(port.sent.size(), 1u) << c.name;
        EXPECT_EQ(port.allocSizes, std::vector<int32_t>{44}) << c.name;
        EXPECT_EQ(port.frees, 1) << c.name;
        const RovHead h = port.SentHead(0);
        EXPECT_EQ(h.target, kDevice) << c.name;
        EXPECT_EQ(h.source, c.forward ? kRequester : kOwn) << c.name;
        EXPECT_EQ(h.commandId, 2) << c.name;
        EXPECT_EQ(h.stateFlags, c.flags) << c.name;
        EXPECT_EQ(h.length, sizeof payload) << c.name;
        EXPECT_EQ(h.errorCode, 0u) << c.name;
        EXPECT_EQ(h.invokeId, 7u) << c.name;
        EXPECT_EQ(std::memcmp(port.sent[0].data() + 32, payload, sizeof payload), 0) << c.name;
    }
}

TEST(QelPortGlueTest, EmptyPayloadSendsTheHeaderAlone) {
    GluePort port;
    // A null pointer is accepted here because the length is 0; with length 4 it is refused in the
    // next test.
    EXPECT_EQ(oxqel::QelPortRequest(port, kDevice, 1, 4, 0, nullptr), 0);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].size(), 32u);
}

TEST(QelPortGlueTest, FailuresSendNothingOrReportThePortsError) {
    GluePort noBlock;
    noBlock.failAlloc = true;
    EXPECT_EQ(oxqel::QelPortRequest(noBlock, kDevice, 1, 2, 4, "abcd"),
              static_cast<int>(oxqel::kQelErrNoMemory));
    EXPECT_TRUE(noBlock.sent.empty());

    GluePort nullData;
    EXPECT_EQ(oxqel::QelPortRequest(nullData, kDevice, 1, 3, 4, nullptr),
              static_cast<int>(oxqel::kQelErrInvalidParamAtServiceCall));
    // The check for missing data comes before the allocation, so there is no block to return.
    EXPECT_TRUE(nullData.allocSizes.empty());

    GluePort disabled;
    disabled.sendFails = true;
    disabled.failError = oxqel::kRovErrPortDisabled;
    EXPECT_EQ(oxqel::QelPortRequest(disabled, kDevice, 1, 4, 0, nullptr),
              static_cast<int>(oxqel::kRovErrPortDisabled));
    EXPECT_EQ(disabled.frees, 1);  // the block goes back anyway

    // A port that fails without saying why must not make the send look successful.
    GluePort silent;
    // With failError at 0, passing lastError on would return 0, which means success, so the glue
    // has to put kRovErrNotConnected in its place.
    silent.sendFails = true;
    EXPECT_EQ(oxqel::QelPortRequest(silent, kDevice, 1, 4, 0, nullptr),
              static_cast<int>(oxqel::kRovErrNotConnected));
}

// A binding that records where the glue routes each message.
class RoutingBinding : public CQel, public GluePort {
    // Gives the glue access to the binding's non-public members, including protected ones it
    // inherits.
    friend struct oxqel::QelPortGlue;

public:
    void RovReceive(RovCmd* cmd) override { oxqel::QelPortGlue::Receive(*this, cmd); }
    void RovDispatch(RovCmd* cmd) override {
        calls.push_back("dispatch " + std::to_string(cmd->head.commandId));
    }
    // The sending side plays no part in the routing test, so these three just report success.
    int QelRequest(RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    int QelForward(RovAddr_&, RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override {
        return 0;
    }
    int QelResponse(RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    // The address must be the source of the received message. The numbers go into calls as text,
    // so one comparison at the end covers arguments and order.
    void QelReadInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t len) override {
        EXPECT_EQ(a, kRequester);
        calls.push_back("read ind " + std::to_string(id) + " " + std::to_string(ig) + " " +
                        std::to_string(io) + " " + std::to_string(len));
    }
    void QelReadCon(RovAddr_& a, uint32_t id, uint32_t res, uint32_t len, void*) override {
        EXPECT_EQ(a, kDevice);
        calls.push_back("read con " + std::to_string(id) + " " + std::to_string(res) + " " +
                        std::to_string(len));
    }
    std::vector<std::string> calls;
};

TEST(QelPortGlueTest, ReceivedMessagesGoToIndicationConfirmationOrDispatch) {
    RoutingBinding binding;

    // Flags and command id are left as TestMessage sets them, and the message is expected to
    // arrive as a read request.
    TestMessage request(12);
    request.cmd()->head.source = kRequester;
    request.cmd()->head.invokeId = 5;
    // Three little-endian words in the order group, offset, length: 0x4020 is 16416, which gives
    // "read ind 5 16416 8 4".
    oxqel::le::Store32(request.cmd()->Data(), 0x4020);
    oxqel::le::Store32(request.cmd()->Data() + 4, 8);
    oxqel::le::Store32(request.cmd()->Data() + 8, 4);
    binding.RovReceive(request.cmd());

    TestMessage answer(12);
    answer.cmd()->head.source = kDevice;
    answer.cmd()->head.stateFlags = ROVSTATE_QEL | ROVSTATE_RESPONSE;
    answer.cmd()->head.invokeId = 6;
    oxqel::le::Store32(answer.cmd()->Data(), 0);
    // Result 0 and length 4 fill 8 bytes, and the 4 data bytes complete the 12 of the message, so
    // the stated length fits the payload.
    oxqel::le::Store32(answer.cmd()->Data() + 4, 4);
    binding.RovReceive(answer.cmd());

    // A header error reaches the confirmation without the payload being read.
    TestMessage refused(0);
    refused.cmd()->head.source = kDevice;
    refused.cmd()->head.stateFlags = ROVSTATE_QEL | ROVSTATE_RESPONSE;
    refused.cmd()->head.invokeId = 7;
    // The header error takes the place of the result and the length becomes 0, hence "read con 7 6
    // 0".
    refused.cmd()->head.errorCode = 6;
    binding.RovReceive(refused.cmd());

    TestMessage other(0);
    // The response bit without ROVSTATE_QEL does not make this a confirmation; the message goes to
    // RovDispatch.
    other.cmd()->head.stateFlags = ROVSTATE_RESPONSE;
    other.cmd()->head.commandId = 99;
    binding.RovReceive(other.cmd());

    const std::vector<std::string> expected = {"read ind 5 16416 8 4", "read con 6 0 4",
                                               "read con 7 6 0", "dispatch 99"};
    // Comparing the whole list also shows that each message caused exactly one call.
    EXPECT_EQ(binding.calls, expected);
}

}  // namespace
