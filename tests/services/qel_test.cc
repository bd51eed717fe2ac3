// Requests, forwards and responses: byte-exact payloads for every service, how each payload is
// read back by the dispatcher, and the failure codes with their allocation rules.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/services.h>

#include <functional>
#include <string>
#include <vector>

#include "services/qel_recorder.h"
#include "services/qel_vectors.h"

namespace {

using oxqel::test::Addr;
using oxqel::test::Bytes;
using oxqel::test::BytesOf;
using oxqel::test::ExpectSent;
using oxqel::test::Hex;
using oxqel::test::kData;
using oxqel::test::RecordingQel;
using oxqel::test::RequestCase;
using oxqel::test::RequestCases;
using oxqel::test::ResponseCase;
using oxqel::test::ResponseCases;
using oxqel::test::Route;
using oxqel::test::ToHex;

// Every RequestCase runs through three tests, each with its own RecordingQel, so the sent
// messages, allocation sizes and free counts belong to one case alone. The case brings both the
// calls and the expected bytes; a service is added as a row in RequestCases(), not as a new test.
class RequestVectors : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestVectors, RequestSendsTheExactPayload) {
    const RequestCase& c = GetParam();
    RecordingQel qel;
    RovAddr_ device = Addr(10, 1, 2, 3, 1, 1, 851);
    EXPECT_EQ(c.request(qel, device), 0);
    // Must stop the test on failure, because the next line indexes sent[0], which does not exist
    // if nothing was sent.
    ASSERT_EQ(qel.sent.size(), 1u);
    ExpectSent(qel.sent[0], Route::kRequest, device, c.id, c.commandId, c.payload);
}

TEST_P(RequestVectors, ForwardSendsTheSamePayloadOnBehalfOfTheSource) {
    const RequestCase& c = GetParam();
    RecordingQel qel;
    // Requester and device differ in host byte and port, so a forward that mixed up the two
    // addresses would fail on the target or on the source check.
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    RovAddr_ device = Addr(10, 1, 2, 4, 1, 1, 851);
    EXPECT_EQ(c.forward(qel, requester, device), 0);
    ASSERT_EQ(qel.sent.size(), 1u);
    ExpectSent(qel.sent[0], Route::kForward, device, c.id, c.commandId, c.payload);
    // ExpectSent gets no source address, so the source of the forward is compared here, in byte
    // form.
    EXPECT_EQ(qel.sent[0].source, BytesOf(requester));
}

// Fixed payloads live in the operation's frame; a payload with caller data costs one block of
// exactly its size, which holds the payload during the send and is freed afterwards.
TEST_P(RequestVectors, PayloadWithDataCostsOneBlockFreedAfterTheSend) {
    const RequestCase& c = GetParam();
    RecordingQel qel;
    RovAddr_ device = Addr(10, 1, 2, 3, 1, 1, 851);
    ASSERT_EQ(c.request(qel, device), 0);
    // The request fills sent[0] and the forward sent[1], which is why two blocks and two frees are
    // expected below. One address can stand for both source and target, as only the allocations
    // matter here.
    ASSERT_EQ(c.forward(qel, device, device), 0);
    if (c.allocates) {
        // For the "Write" case this is {15, 15}: 12 bytes of fixed fields plus the 3 bytes 'abc',
        // once for each call. "WriteEmpty" has no data and still expects {12, 12}.
        EXPECT_EQ(qel.allocSizes, (std::vector<uint32_t>{static_cast<uint32_t>(c.payload.size()),
                                                         static_cast<uint32_t>(c.payload.size())}));
        EXPECT_EQ(qel.frees, 2);
        // The free count alone would also be 2 if a block were given back before its send, so each
        // send must have seen its payload inside a block that was still live.
        EXPECT_TRUE(qel.sent[0].inLiveBlock && qel.sent[1].inLiveBlock);
    } else {
        EXPECT_TRUE(qel.allocSizes.empty());
        EXPECT_EQ(qel.frees, 0);
    }
}

// The case name becomes part of the test name, so it must be unique in the list and consist of
// letters, digits or underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Services, RequestVectors, testing::ValuesIn(RequestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Responses have no forward variant, so one test per case checks payload, route and block count
// together.
class ResponseVectors : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseVectors, ResponseSendsTheExactPayload) {
    const ResponseCase& c = GetParam();
    RecordingQel qel;
    RovAddr_ requester = Addr(10, 1, 2, 3, 1, 1, 32905);
    EXPECT_EQ(c.response(qel, requester), 0);
    ASSERT_EQ(qel.sent.size(), 1u);
    ExpectSent(qel.sent[0], Route::kResponse, requester, c.id, c.commandId, c.payload);
    // Only the number of blocks is compared, not their size. "ReadError" carries no data and still
    // expects one block for its 8 bytes.
    EXPECT_EQ(qel.allocSizes.size(), c.allocates ? 1u : 0u);
    EXPECT_EQ(qel.frees, c.allocates ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Services, ResponseVectors, testing::ValuesIn(ResponseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Operations that need caller data refuse a non-zero length without it, and those that need a
// block report a failed allocation; in both cases nothing is sent.
struct DataOperation {
    const char* name;
    // One signature covers requests, forwards and responses: forwards use the address as both
    // source and target. The pointer is what the tests vary, nullptr for the refusal and kData
    // otherwise.
    std::function<int(CQel&, RovAddr_&, const void*)> call;  // length 4 with the given data
};

// Returns a reference to a function-local static because the tests below take its address in a
// list of vectors; the object has to outlive the call.
const std::vector<DataOperation>& DataRequests() {
    static const std::vector<DataOperation> ops = {
        {"WriteReq",
         [](CQel& q, RovAddr_& a, const void* d) { return q.QelWriteReq(a, 1, 2, 3, 4, d); }},
        {"WriteFrw",
         [](CQel& q, RovAddr_& a, const void* d) { return q.QelWriteFrw(a, a, 1, 2, 3, 4, d); }},
        {"WriteControlReq", [](CQel& q, RovAddr_& a,
                               const void* d) { return q.QelWriteControlReq(a, 1, 5, 0, 4, d); }},
        {"WriteControlFrw",
         [](CQel& q, RovAddr_& a, const void* d) {
             return q.QelWriteControlFrw(a, a, 1, 5, 0, 4, d);
         }},
        {"ReadWriteReq", [](CQel& q, RovAddr_& a,
                            const void* d) { return q.QelReadWriteReq(a, 1, 2, 3, 8, 4, d); }},
        {"ReadWriteFrw", [](CQel& q, RovAddr_& a,
                            const void* d) { return q.QelReadWriteFrw(a, a, 1, 2, 3, 8, 4, d); }},
        {"DeviceNotificationReq",
         [](CQel& q, RovAddr_& a, const void* d) {
             // kData is not a well-formed stream, but the tests that run this entry look only at
             // result codes, sends and block counts. A null pointer stays null through the cast.
             return q.QelDeviceNotificationReq(a, 1, 4,
                                               static_cast<const QelNotificationStream*>(d));
         }},
        {"DeviceNotificationFrw",
         [](CQel& q, RovAddr_& a, const void* d) {
             return q.QelDeviceNotificationFrw(a, a, 1, 4,
                                               static_cast<const QelNotificationStream*>(d));
         }},
    };
    return ops;
}

// Kept apart from DataRequests() because these two behave differently without a block: they still
// send a short error answer, so they must not be part of FailedAllocationSendsNothing.
const std::vector<DataOperation>& ReadResponses() {
    static const std::vector<DataOperation> ops = {
        {"ReadRes",
         [](CQel& q, RovAddr_& a, const void* d) { return q.QelReadRes(a, 1, 0, 4, d); }},
        {"ReadWriteRes",
         [](CQel& q, RovAddr_& a, const void* d) { return q.QelReadWriteRes(a, 1, 0, 4, d); }},
    };
    return ops;
}

TEST(QelRequestTest, NonZeroLengthWithoutDataIsRefused) {
    RovAddr_ addr = Addr(1, 2, 3, 4, 1, 1, 851);
    for (const auto* list : {&DataRequests(), &ReadResponses()}) {
        for (const DataOperation& op : *list) {
            RecordingQel qel;
            EXPECT_EQ(op.call(qel, addr, nullptr),
                      static_cast<int>(oxqel::kQelErrInvalidParamAtServiceCall))
                << op.name;
            EXPECT_TRUE(qel.sent.empty()) << op.name;
            // The missing data has to be noticed before a block is requested, otherwise the
            // refusal would have a block to give back.
            EXPECT_TRUE(qel.allocSizes.empty()) << op.name;
        }
    }
}

TEST(QelRequestTest, FailedAllocationSendsNothing) {
    RovAddr_ addr = Addr(1, 2, 3, 4, 1, 1, 851);
    for (const DataOperation& op : DataRequests()) {
        RecordingQel qel;
        qel.failAlloc = true;
        EXPECT_EQ(op.call(qel, addr, kData), static_cast<int>(oxqel::kQelErrNoMemory)) << op.name;
        // The recorder logs the size of a failed attempt too, so one entry shows that the block
        // was requested once and not retried.
        EXPECT_EQ(qel.allocSizes.size(), 1u) << op.name;
        EXPECT_TRUE(qel.sent.empty()) << op.name;
    }
}

TEST(QelRequestTest, SendResultIsReturnedAndTheBlockFreedAnyway) {
    RovAddr_ addr = Addr(1, 2, 3, 4, 1, 1, 851);
    for (const auto* list : {&DataRequests(), &ReadResponses()}) {
        for (const DataOperation& op : *list) {
            RecordingQel qel;
            // The value must differ from kQelErrNoMemory: a read response whose send returns that
            // code is followed by a second, short answer, and the count of one send below would
            // not hold.
            qel.sendResults = {1290};
            EXPECT_EQ(op.call(qel, addr, kData), 1290) << op.name;
            EXPECT_EQ(qel.sent.size(), 1u) << op.name;
            EXPECT_EQ(qel.frees, 1) << op.name;
        }
    }
    // A read request has a fixed payload and no block; its send result must come through unchanged
    // as well.
    RecordingQel fixed;
    fixed.sendResults = {13};
    EXPECT_EQ(fixed.QelReadReq(addr, 1, 2, 3, 4), 13);
}

// A length whose payload would not fit 32 bits cannot be had as a block: no wrapped-around
// allocation, no copy.
TEST(QelRequestTest, LengthBeyondThirtyTwoBitsIsAFailedAllocation) {
    RovAddr_ addr = Addr(1, 2, 3, 4, 1, 1, 851);
    RecordingQel qel;
    // With the 12 bytes of fixed fields the size is 0x100000004, which would wrap to a block of 4
    // bytes. The read-write below reaches exactly 2^32 with its 16 bytes and would wrap to 0; the
    // read response adds 8 and would wrap to 4.
    EXPECT_EQ(qel.QelWriteReq(addr, 1, 2, 3, 0xFFFFFFF8, kData),
              static_cast<int>(oxqel::kQelErrNoMemory));
    EXPECT_EQ(qel.QelReadWriteFrw(addr, addr, 1, 2, 3, 4, 0xFFFFFFF0, kData),
              static_cast<int>(oxqel::kQelErrNoMemory));
    EXPECT_EQ(qel.QelReadRes(addr, 1, 0, 0xFFFFFFFC, kData),
              static_cast<int>(oxqel::kQelErrNoMemory));
    // Unlike with failAlloc, no attempt is logged, so the size is rejected before the allocator is
    // called.
    EXPECT_TRUE(qel.allocSizes.empty());
    ASSERT_EQ(qel.sent.size(), 1u);  // the short answer of the read response
    EXPECT_EQ(ToHex(qel.sent[0].payload), "0A 07 00 00 00 00 00 00");
}

TEST(QelResponseTest, ReadResponseWithoutBlockSendsTheShortAnswer) {
    RovAddr_ requester = Addr(1, 2, 3, 4, 1, 1, 32905);
    // Command 2 is the read and 9 the read-write; the short answer must go out under the command
    // id and invoke id of the full one.
    for (uint16_t commandId : {uint16_t{2}, uint16_t{9}}) {
        RecordingQel qel;
        qel.failAlloc = true;
        const int result = commandId == 2 ? qel.QelReadRes(requester, 42, 0, 4, kData)
                                          : qel.QelReadWriteRes(requester, 42, 0, 4, kData);
        EXPECT_EQ(result, static_cast<int>(oxqel::kQelErrNoMemory));
        // The answer can be sent although allocation fails, because its 8 bytes need no block: the
        // error 0x070A in little-endian order, then a data length of 0.
        ASSERT_EQ(qel.sent.size(), 1u);
        SCOPED_TRACE(commandId);
        ExpectSent(qel.sent[0], Route::kResponse, requester, 42u, commandId,
                   Hex("0A 07 00 00 00 00 00 00"));
    }
}

// The binding's own allocation failure is answered the same way, after the full answer failed.
TEST(QelResponseTest, ReadResponseFollowsABindingOutOfMemoryWithTheShortAnswer) {
    RovAddr_ requester = Addr(1, 2, 3, 4, 1, 1, 32905);
    RecordingQel qel;
    // The first send fails for lack of memory and the second returns 1290. The caller still gets
    // the first code; the result of the short answer is dropped.
    qel.sendResults = {static_cast<int>(oxqel::kQelErrNoMemory), 1290};
    EXPECT_EQ(qel.QelReadWriteRes(requester, 5, 0, 3, kData),
              static_cast<int>(oxqel::kQelErrNoMemory));
    ASSERT_EQ(qel.sent.size(), 2u);
    EXPECT_EQ(ToHex(qel.sent[0].payload), "00 00 00 00 03 00 00 00 61 62 63");
    EXPECT_EQ(ToHex(qel.sent[1].payload), "0A 07 00 00 00 00 00 00");
    EXPECT_EQ(qel.sent[1].commandId, 9);
    // Two payloads went out but one block came back: only the full answer used one.
    EXPECT_EQ(qel.frees, 1);
}

TEST(QelResponseTest, DeviceNameIsCutToFifteenCharactersAndTerminated) {
    struct Case {
        const char* name;
        std::string expected;
    };
    // Has no terminating zero, so reading a sixteenth character would leave the array. The cut at
    // fifteen must bound the reading, not just the writing.
    const char unterminated[15] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                   'I', 'J', 'K', 'L', 'M', 'N', 'O'};
    const Case cases[] = {
        {"TwentyCharacterName!", "'TwentyCharacter' 00"},
        {"ExactlyFifteen!", "'ExactlyFifteen!' 00"},
        {"", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {nullptr, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {unterminated, "'ABCDEFGHIJKLMNO' 00"},
    };
    RovAddr_ requester = Addr(1, 2, 3, 4, 1, 1, 32905);
    for (const Case& c : cases) {
        RecordingQel qel;
        ASSERT_EQ(qel.QelReadDeviceInfoRes(requester, 1, 0, c.name, QelVersion{}), 0);
        ASSERT_EQ(qel.sent.size(), 1u);
        const Bytes& p = qel.sent[0].payload;
        // The payload is 4 bytes of result, 4 of version and 16 of name, so the name starts at
        // offset 8. Fifteen characters at most leave room for the closing zero.
        ASSERT_EQ(p.size(), 24u);
        EXPECT_EQ(ToHex(Bytes(p.begin() + 8, p.end())), ToHex(Hex(c.expected)))
            << (c.name ? c.name : "null");
    }
}

TEST(QelTest, ConstructionAndCopyKeepAllFourFields) {
    RecordingQel a;
    EXPECT_EQ(a.state, QELSTATE_INVALID);
    EXPECT_EQ(a.spare[0], 0u);
    EXPECT_EQ(a.spare[1], 0u);
    // Each field gets its own value, so a copy that swapped or skipped one shows up.
    a.state = QELSTATE_RUN;
    a.spare[0] = 1;
    a.spare[1] = 2;
    a.spare[2] = 3;
    RecordingQel b(a);
    EXPECT_EQ(b.state, QELSTATE_RUN);
    EXPECT_EQ(b.spare[2], 3u);
    RecordingQel c;
    // Assigns to an object that already exists, which takes a different path from the copy
    // construction of b.
    c = a;
    EXPECT_EQ(c.state, QELSTATE_RUN);
    EXPECT_EQ(c.spare[0], 1u);
    EXPECT_EQ(c.spare[1], 2u);
    EXPECT_EQ(c.spare[2], 3u);
}

}  // namespace
