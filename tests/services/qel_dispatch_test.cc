// The dispatchers: every command id reaches its handler with the payload's fields, unknown ids
// are dropped, and payloads too short for what they declare are refused before anything is read.
// Payloads are handed over in buffers of exactly their length, so a read past the end is caught
// by the address sanitizer build.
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
using oxqel::test::HandlerRecorder;
using oxqel::test::Hex;
using oxqel::test::RecordingQel;
using oxqel::test::RequestCase;
using oxqel::test::RequestCases;
using oxqel::test::ResponseCase;
using oxqel::test::ResponseCases;
using oxqel::test::Route;
using oxqel::test::ToHex;

using Calls = std::vector<std::string>;

// What a client handler gets for an answer without usable data.
std::string WithoutData(uint16_t commandId, uint32_t id, uint32_t result) {
    const std::string args = std::to_string(id) + ", " + std::to_string(result);
    switch (commandId) {
        case 1:
            return "QelReadDeviceInfoCon(" + args + ", null, 0.0.0)";
        case 2:
            return "QelReadCon(" + args + ", 0, null)";
        case 3:
            return "QelWriteCon(" + args + ")";
        case 4:
            return "QelReadStateCon(" + args + ", 0, 0)";
        case 5:
            return "QelWriteControlCon(" + args + ")";
        case 6:
            return "QelAddDeviceNotificationCon(" + args + ", 0)";
        case 7:
            return "QelDelDeviceNotificationCon(" + args + ")";
        case 8:
            return "QelDeviceNotificationCon(" + args + ")";
        case 9:
            return "QelReadWriteCon(" + args + ", 0, null)";
        default:
            return "";
    }
}

class RequestDispatch : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestDispatch, IndicationReadsThePayloadInPlace) {
    const RequestCase& c = GetParam();
    HandlerRecorder server;
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    Bytes payload = c.payload;
    server.Indicate(requester, c.id, c.commandId, payload);
    EXPECT_EQ(server.calls, Calls{c.indication});
    EXPECT_TRUE(server.sent.empty());
}

// Bytes behind what the payload declares do not change what the handler gets.
TEST_P(RequestDispatch, IndicationIgnoresTrailingBytes) {
    const RequestCase& c = GetParam();
    HandlerRecorder server;
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    Bytes payload = c.payload;
    payload.insert(payload.end(), {0xEE, 0xEE, 0xEE});
    server.Indicate(requester, c.id, c.commandId, payload);
    EXPECT_EQ(server.calls, Calls{c.indication});
}

// Cut at every length short of the full payload: the handler is not called, and the requester
// gets 0x705 through the matching response (a device notification is dropped unanswered).
TEST_P(RequestDispatch, TruncatedRequestIsAnsweredWithInvalidSize) {
    const RequestCase& c = GetParam();
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    for (size_t cut = 0; cut < c.payload.size(); ++cut) {
        HandlerRecorder server;
        Bytes payload(c.payload.begin(), c.payload.begin() + static_cast<long>(cut));
        server.Indicate(requester, c.id, c.commandId, payload);
        EXPECT_TRUE(server.calls.empty()) << cut;
        if (c.refusal.empty()) {
            EXPECT_TRUE(server.sent.empty()) << cut;
            continue;
        }
        ASSERT_EQ(server.sent.size(), 1u) << cut;
        SCOPED_TRACE(cut);
        ExpectSent(server.sent[0], Route::kResponse, requester, c.id, c.commandId, c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Services, RequestDispatch, testing::ValuesIn(RequestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class ConfirmationDispatch : public testing::TestWithParam<ResponseCase> {};

TEST_P(ConfirmationDispatch, ConfirmationReadsThePayloadInPlace) {
    const ResponseCase& c = GetParam();
    HandlerRecorder client;
    RovAddr_ server = Addr(10, 1, 2, 4, 1, 1, 851);
    Bytes payload = c.payload;
    client.Confirm(server, c.id, c.commandId, 0, payload);
    EXPECT_EQ(client.calls, Calls{c.confirmation});
    EXPECT_TRUE(client.sent.empty());
}

TEST_P(ConfirmationDispatch, TruncatedConfirmationArrivesAsInvalidSizeWithoutData) {
    const ResponseCase& c = GetParam();
    RovAddr_ server = Addr(10, 1, 2, 4, 1, 1, 851);
    for (size_t cut = 0; cut < c.payload.size(); ++cut) {
        HandlerRecorder client;
        Bytes payload(c.payload.begin(), c.payload.begin() + static_cast<long>(cut));
        client.Confirm(server, c.id, c.commandId, 0, payload);
        EXPECT_EQ(client.calls, Calls{WithoutData(c.commandId, c.id, oxqel::kQelErrInvalidSize)})
            << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Services, ConfirmationDispatch, testing::ValuesIn(ResponseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QelDispatchTest, HeaderErrorReachesTheConfirmationWithoutData) {
    RovAddr_ server = Addr(10, 1, 2, 4, 1, 1, 851);
    for (uint16_t commandId = 1; commandId <= 9; ++commandId) {
        HandlerRecorder client;
        Bytes payload = Hex("00 00");  // not read: too short for any answer
        client.Confirm(server, 77, commandId, static_cast<int32_t>(oxqel::kQelErrTimeout), payload);
        EXPECT_EQ(client.calls, Calls{WithoutData(commandId, 77, oxqel::kQelErrTimeout)});
    }
    HandlerRecorder client;
    Bytes none;
    client.Confirm(server, 78, 2, static_cast<int32_t>(oxqel::kRovErrCommandNotHandled), none);
    EXPECT_EQ(client.calls, Calls{"QelReadCon(78, 11, 0, null)"});
}

TEST(QelDispatchTest, AnswerToADeviceNotificationReachesItsHandler) {
    HandlerRecorder client;
    RovAddr_ server = Addr(10, 1, 2, 4, 1, 1, 851);
    Bytes payload = Hex("51 07 00 00");
    client.Confirm(server, 3, 8, 0, payload);
    EXPECT_EQ(client.calls, Calls{"QelDeviceNotificationCon(3, 1873)"});
}

// Also for the default handlers, which would answer anything they were given.
TEST(QelDispatchTest, UnknownCommandIdsAreDroppedByBothDispatchers) {
    RovAddr_ peer = Addr(10, 1, 2, 4, 1, 1, 851);
    for (uint16_t commandId : {uint16_t{0}, uint16_t{10}, uint16_t{0xFFFF}}) {
        Bytes payload = Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
        HandlerRecorder handlers;
        handlers.Indicate(peer, 1, commandId, payload);
        handlers.Confirm(peer, 1, commandId, 0, payload);
        handlers.Confirm(peer, 1, commandId, static_cast<int32_t>(oxqel::kQelErrTimeout), payload);
        EXPECT_TRUE(handlers.calls.empty()) << commandId;
        EXPECT_TRUE(handlers.sent.empty()) << commandId;

        RecordingQel defaults;
        defaults.QelIndication(peer, 1, commandId, static_cast<uint32_t>(payload.size()),
                               payload.data());
        defaults.QelConfirmation(peer, 1, commandId, 0, static_cast<uint32_t>(payload.size()),
                                 payload.data());
        EXPECT_TRUE(defaults.sent.empty()) << commandId;
    }
}

// Declared lengths near 2^32 must not wrap around the check.
TEST(QelDispatchTest, DeclaredLengthFarBeyondThePayloadIsRefused) {
    struct Case {
        uint16_t commandId;
        Bytes payload;
        Bytes refusal;
    };
    const Case requests[] = {
        {3, Hex("01 00 00 00 02 00 00 00 FF FF FF FF 'abcd'"), Hex("05 07 00 00")},
        {3, Hex("01 00 00 00 02 00 00 00 F8 FF FF FF 'abcd'"), Hex("05 07 00 00")},
        {5, Hex("05 00 00 00 FC FF FF FF 'abcd'"), Hex("05 07 00 00")},
        {8, Hex("FF FF FF FF 00 00 00 00"), Bytes{}},
        {9, Hex("01 00 00 00 02 00 00 00 04 00 00 00 F0 FF FF FF 'abcd'"),
         Hex("05 07 00 00 00 00 00 00")},
    };
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    for (const Case& c : requests) {
        HandlerRecorder server;
        Bytes payload = c.payload;
        server.Indicate(requester, 5, c.commandId, payload);
        EXPECT_TRUE(server.calls.empty()) << c.commandId;
        ASSERT_EQ(server.sent.size(), c.refusal.empty() ? 0u : 1u) << c.commandId;
        if (!c.refusal.empty()) {
            EXPECT_EQ(ToHex(server.sent[0].payload), ToHex(c.refusal));
        }
    }
    for (uint16_t commandId : {uint16_t{2}, uint16_t{9}}) {
        HandlerRecorder client;
        Bytes payload = Hex("00 00 00 00 F9 FF FF FF 'abcd'");
        client.Confirm(requester, 5, commandId, 0, payload);
        EXPECT_EQ(client.calls, Calls{WithoutData(commandId, 5, oxqel::kQelErrInvalidSize)});
    }
}

// A binding that has no payload pointer passes null; a claimed length does not make it readable.
TEST(QelDispatchTest, NullPayloadIsAnEmptyPayload) {
    HandlerRecorder qel;
    RovAddr_ peer = Addr(10, 1, 2, 3, 1, 1, 32905);
    Bytes none;
    qel.Expect(peer, none);
    qel.QelIndication(peer, 1, 2, 12, nullptr);
    qel.QelIndication(peer, 2, 4, 12, nullptr);
    qel.QelConfirmation(peer, 3, 7, 0, 4, nullptr);
    EXPECT_EQ(qel.calls, (Calls{"QelReadStateInd(2)", "QelDelDeviceNotificationCon(3, 1797)"}));
    ASSERT_EQ(qel.sent.size(), 1u);
    EXPECT_EQ(ToHex(qel.sent[0].payload), "05 07 00 00 00 00 00 00");
}

// Notification streams: the handler gets a stream whose every block and item lies within the
// declared length, or nothing.
TEST(QelDispatchTest, NotificationStreamIsDeliveredOnlyWhenItsCountsFit) {
    struct Case {
        const char* name;
        Bytes stream;
        bool delivered;
    };
    const Case cases[] = {
        {"no blocks", Hex("00 00 00 00"), true},
        {"no blocks, then a log text", Hex("00 00 00 00 'text of a log message' 00"), true},
        {"two blocks of two items",
         Hex("02 00 00 00  01 00 00 00 00 00 00 00  02 00 00 00  01 00 00 00 01 00 00 00 'a'"
             "  02 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00  02 00 00 00"
             "  03 00 00 00 02 00 00 00 'bc'  04 00 00 00 00 00 00 00"),
         true},
        {"empty stream", Bytes{}, false},
        {"shorter than the block count", Hex("00 00 00"), false},
        {"block missing", Hex("01 00 00 00"), false},
        {"block head cut", Hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), false},
        {"item missing", Hex("01 00 00 00  00 00 00 00 00 00 00 00  01 00 00 00"), false},
        {"item data cut",
         Hex("01 00 00 00  00 00 00 00 00 00 00 00  01 00 00 00  07 00 00 00 04 00 00 00 'abc'"),
         false},
        {"item size near 2^32",
         Hex("01 00 00 00  00 00 00 00 00 00 00 00  01 00 00 00  07 00 00 00 FC FF FF FF 'abcd'"),
         false},
        {"second block missing", Hex("02 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00"), false},
        {"huge counts", Hex("FF FF FF FF  00 00 00 00 00 00 00 00  FF FF FF FF"), false},
    };
    RovAddr_ sender = Addr(10, 1, 2, 4, 1, 1, 851);
    for (const Case& c : cases) {
        HandlerRecorder client;
        Bytes payload(4);
        payload[0] = static_cast<uint8_t>(c.stream.size());
        payload.insert(payload.end(), c.stream.begin(), c.stream.end());
        client.Indicate(sender, 0, 8, payload);
        const Calls expected =
            c.delivered
                ? Calls{"QelDeviceNotificationInd(0, " + std::to_string(c.stream.size()) + ", +4)"}
                : Calls{};
        EXPECT_EQ(client.calls, expected) << c.name;
        EXPECT_TRUE(client.sent.empty()) << c.name;
    }
}

// The stream must fit its own declared length, not merely the payload around it.
TEST(QelDispatchTest, NotificationStreamMustFitItsDeclaredLength) {
    HandlerRecorder client;
    RovAddr_ sender = Addr(10, 1, 2, 4, 1, 1, 851);
    // Declares 16 stream bytes; the one item's data lies behind them, inside the payload.
    Bytes payload =
        Hex("10 00 00 00  01 00 00 00  00 00 00 00 00 00 00 00  01 00 00 00"
            "  05 00 00 00 02 00 00 00 'ab'");
    client.Indicate(sender, 0, 8, payload);
    EXPECT_TRUE(client.calls.empty());
}

}  // namespace
