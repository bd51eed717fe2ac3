// The default handlers: what a server that overrides nothing answers, and that the answers go
// through the virtual table.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/services.h>

#include <string>
#include <vector>

#include "services/qel_recorder.h"
#include "services/qel_vectors.h"

namespace {

using oxqel::test::Addr;
using oxqel::test::Bytes;
using oxqel::test::ExpectSent;
using oxqel::test::Hex;
using oxqel::test::RecordingQel;
using oxqel::test::ResponseCases;
using oxqel::test::Route;
using oxqel::test::ToHex;

void Indicate(RecordingQel& qel, RovAddr_& addr, uint32_t id, uint16_t commandId, Bytes payload) {
    qel.QelIndication(addr, id, commandId, static_cast<uint32_t>(payload.size()),
                      payload.empty() ? nullptr : payload.data());
}

TEST(QelHandlersTest, DefaultServerAnswersEveryRequest) {
    struct Case {
        uint16_t commandId;
        std::string request;
        std::string answer;  // empty: no answer
    };
    const Case cases[] = {
        {1, "", "01 07 00 00 00 00 00 00 'NO_NAME_DEVICE' 00 00"},
        {2, "20 40 00 00 00 00 00 00 04 00 00 00", "01 07 00 00 00 00 00 00"},
        {3, "20 40 00 00 00 00 00 00 01 00 00 00 'x'", "01 07 00 00"},
        {4, "", "00 00 00 00 00 00 00 00"},
        {5, "04 00 00 00 00 00 00 00", "01 07 00 00"},  // START is not taken
        {6,
         "20 40 00 00 00 00 00 00 04 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "01 07 00 00 00 00 00 00"},
        {7, "01 00 00 00", "01 07 00 00"},
        {8, "04 00 00 00 00 00 00 00", ""},
        {9, "20 40 00 00 00 00 00 00 04 00 00 00 00 00 00 00", "01 07 00 00 00 00 00 00"},
    };
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    for (const Case& c : cases) {
        RecordingQel server;
        Indicate(server, requester, 40 + c.commandId, c.commandId, Hex(c.request));
        EXPECT_EQ(server.state, QELSTATE_INVALID) << c.commandId;
        if (c.answer.empty()) {
            EXPECT_TRUE(server.sent.empty()) << c.commandId;
            continue;
        }
        ASSERT_EQ(server.sent.size(), 1u) << c.commandId;
        SCOPED_TRACE(c.commandId);
        ExpectSent(server.sent[0], Route::kResponse, requester, 40u + c.commandId, c.commandId,
                   Hex(c.answer));
    }
}

TEST(QelHandlersTest, WriteControlSwitchesOnlyToRunStopAndConfig) {
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    for (uint16_t target = 0; target <= 17; ++target) {
        RecordingQel server;
        Bytes request = {static_cast<uint8_t>(target), 0, 0x34, 0x12, 2, 0, 0, 0, 'x', 'y'};
        Indicate(server, requester, 1, 5, request);
        Indicate(server, requester, 2, 4, {});
        const bool taken =
            target == QELSTATE_RUN || target == QELSTATE_STOP || target == QELSTATE_CONFIG;
        ASSERT_EQ(server.sent.size(), 2u) << target;
        EXPECT_EQ(ToHex(server.sent[0].payload), taken ? "00 00 00 00" : "01 07 00 00") << target;
        EXPECT_EQ(server.state, taken ? int32_t{target} : int32_t{QELSTATE_INVALID}) << target;
        // ReadState answers success, the state's low 16 bits and device state 0.
        const uint8_t s = taken ? static_cast<uint8_t>(target) : 0;
        EXPECT_EQ(server.sent[1].payload, (Bytes{0, 0, 0, 0, s, 0, 0, 0})) << target;
    }
}

TEST(QelHandlersTest, ReadStateSendsTheLowSixteenBitsOfTheState) {
    RecordingQel server;
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    server.state = 0x00120005;
    Indicate(server, requester, 1, 4, {});
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(ToHex(server.sent[0].payload), "00 00 00 00 05 00 00 00");
}

// A server that overrides a response gets the default handlers' answers through it.
TEST(QelHandlersTest, DefaultAnswersGoThroughTheOverriddenResponses) {
    class Server : public RecordingQel {
    public:
        int QelReadRes(RovAddr_&, uint32_t id, uint32_t result, uint32_t len,
                       const void*) override {
            log.push_back("ReadRes " + std::to_string(id) + " " + std::to_string(result) + " " +
                          std::to_string(len));
            return 0;
        }
        int QelReadDeviceInfoRes(RovAddr_&, uint32_t id, uint32_t result, const char* name,
                                 QelVersion) override {
            log.push_back("ReadDeviceInfoRes " + std::to_string(id) + " " + std::to_string(result) +
                          " " + name);
            return 0;
        }
        std::vector<std::string> log;
    };
    Server server;
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    Indicate(server, requester, 3, 2, Hex("20 40 00 00 00 00 00 00 04 00 00 00"));
    Indicate(server, requester, 4, 1, {});
    Indicate(server, requester, 5, 2, Hex("20 40"));  // refused through the same operation
    EXPECT_EQ(server.log, (std::vector<std::string>{"ReadRes 3 1793 0",
                                                    "ReadDeviceInfoRes 4 1793 NO_NAME_DEVICE",
                                                    "ReadRes 5 1797 0"}));
    EXPECT_TRUE(server.sent.empty());
}

TEST(QelHandlersTest, DefaultClientIgnoresEveryAnswer) {
    RovAddr_ server = Addr(10, 1, 2, 4, 1, 1, 851);
    for (const auto& c : ResponseCases()) {
        RecordingQel client;
        Bytes payload = c.payload;
        client.QelConfirmation(server, c.id, c.commandId, 0, static_cast<uint32_t>(payload.size()),
                               payload.data());
        EXPECT_TRUE(client.sent.empty()) << c.name;
        EXPECT_EQ(client.state, QELSTATE_INVALID) << c.name;
    }
}

}  // namespace
