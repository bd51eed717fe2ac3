/*
 * Exercises the behaviour that a port inherits from CRovPort: building and copying messages,
 * turning a request into its answer, and the default dispatch. RecordingPort stands in for a real
 * transport. It logs each allocation size, counts frees and keeps the bytes of every send, while
 * TestMessage supplies a header and payload in memory the port does not own. A test calls one
 * operation, then compares both the resulting bytes and those logs. Blocks obtained from the port
 * must be given back through RovFree before it is destroyed, because its destructor reports any
 * that remain.
 */
#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/transport.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "transport/recording_port.h"

namespace {

using oxqel::test::kPoison;
using oxqel::test::RecordingPort;
using oxqel::test::TestMessage;

// The port number 30000 is 0x7530, which is why the header layout test expects the source to end
// in 0x30, 0x75.
const RovNetId_ kOwnId = {{192, 168, 1, 7, 1, 1}};
const RovAddr_ kOwnAddr(kOwnId, 30000);

// An empty range counts as a match. The "same size" case of AllocCopyWithSize relies on this,
// since no bytes remain past the copied part there.
bool AllBytesAre(const uint8_t* p, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

TEST(PortTest, ConstructorTakesArguments) {
    RecordingPort port(851, "plc", ROVPORT_R3, ROVPORTFLAG_R3 | ROVPORTFLAG_SYNC);
    // The constructor's number ends up in the address, with an all-zero net id until RovSetAddr
    // replaces it.
    EXPECT_EQ(port.addr, RovAddr_(RovNetId_{{0, 0, 0, 0, 0, 0}}, 851));
    EXPECT_EQ(port.connected, 0);
    EXPECT_EQ(port.lastError, 0u);
    EXPECT_EQ(port.portType, ROVPORT_R3);
    EXPECT_EQ(port.portFlags, ROVPORTFLAG_R3 | ROVPORTFLAG_SYNC);
    EXPECT_STREQ(port.portName, "plc");

    // A null name is accepted and reads back as an empty string.
    RecordingPort unnamed(1, nullptr, ROVPORT_TP, 0);
    EXPECT_STREQ(unnamed.portName, "");

    // Forty characters go in and the first thirty come back, so a long name is cut and still
    // terminated.
    RecordingPort longName(1, "0123456789012345678901234567890123456789", ROVPORT_R3, 0);
    EXPECT_STREQ(longName.portName, "012345678901234567890123456789");
}

TEST(PortTest, DefaultConstructorIsEmptyWithTypeNone) {
    RecordingPort port;
    EXPECT_EQ(port.addr, RovAddr_());
    EXPECT_EQ(port.connected, 0);
    EXPECT_EQ(port.lastError, 0u);
    EXPECT_EQ(port.portType, ROVPORT_NONE);
    // The cast pins the numeric value: -1 as a signed number is the same bit pattern as the
    // 0xFFFFFFFF that RovGetPortType returns.
    EXPECT_EQ(static_cast<int32_t>(port.portType), -1);
    EXPECT_EQ(port.portFlags, 0u);
    EXPECT_STREQ(port.portName, "");
}

// Uses EXPECT rather than ASSERT, so one run shows every field that differs.
void ExpectSameFields(const CRovPort& a, const CRovPort& b) {
    EXPECT_EQ(a.addr, b.addr);
    EXPECT_EQ(a.connected, b.connected);
    EXPECT_EQ(a.lastError, b.lastError);
    EXPECT_EQ(a.portType, b.portType);
    EXPECT_EQ(a.portFlags, b.portFlags);
    EXPECT_STREQ(a.portName, b.portName);
}

TEST(PortTest, CopyAndMoveCarryEveryField) {
    // Each field gets a value different from the default constructor's, so a copy that skipped one
    // could not pass by chance.
    RecordingPort original(851, "server", ROVPORT_R3, 0x15);
    original.addr = kOwnAddr;
    original.connected = 1;
    original.lastError = 1287;

    RecordingPort copied(original);
    ExpectSameFields(copied, original);

    RecordingPort assigned;
    assigned = original;
    ExpectSameFields(assigned, original);

    // Moves start from throwaway copies. That keeps original intact as the reference to compare
    // with.
    RecordingPort source(original);
    RecordingPort moved(std::move(source));
    ExpectSameFields(moved, original);

    RecordingPort moveAssigned;
    RecordingPort source2(original);
    moveAssigned = std::move(source2);
    ExpectSameFields(moveAssigned, original);
}

TEST(PortTest, AccessorsReportFields) {
    RecordingPort port(5, "p", ROVPORT_R3, 0);
    RovAddr_ a = kOwnAddr;
    // Replaces the whole address, so the 5 given to the constructor gives way to 30000.
    port.RovSetAddr(a);
    port.connected = 1;
    port.lastError = 13;
    EXPECT_EQ(port.RovGetAddr(), kOwnAddr);
    EXPECT_EQ(port.RovGetNetId(), kOwnId);
    EXPECT_EQ(port.RovGetPort(), 30000);
    EXPECT_EQ(port.RovPortConnected(), 1);
    EXPECT_EQ(port.RovGetLastError(), 13u);
}

TEST(PortTest, PortTypeQueryIsAlwaysNone) {
    for (ROVPORT_TYPE type : {ROVPORT_NONE, ROVPORT_R3, ROVPORT_TP}) {
        RecordingPort port(1, "t", type, 0);
        // The query ignores the stored type: a ROVPORT_R3 port still answers 0xFFFFFFFF, while its
        // portType field keeps ROVPORT_R3.
        EXPECT_EQ(port.RovGetPortType(), 0xFFFFFFFFu);
        EXPECT_EQ(port.portType, type);
    }
    EXPECT_EQ(RecordingPort().RovGetPortType(), 0xFFFFFFFFu);
}

TEST(PortTest, BaseSendSendsNothingAndFails) {
    // RecordingPort overrides RovSend and returns 1, so it cannot show the inherited version. This
    // port overrides only the other three methods and leaves RovSend to the base.
    struct BarePort : CRovPort {
        void RovReceive(RovCmd*) override {}
        RovCmd* RovAlloc(int32_t) override { return nullptr; }
        void RovFree(RovCmd*) override {}
    } port;
    TestMessage msg(4);
    EXPECT_EQ(port.RovSend(msg.cmd()), 0);
}

TEST(PortTest, MakeHeadWritesAllThirtyTwoBytes) {
    RecordingPort port;
    RovAddr_ own = kOwnAddr;
    port.RovSetAddr(own);
    const RovNetId_ target = {{10, 20, 30, 40, 50, 60}};

    RovHead viaAddr, viaNetId;
    std::memset(static_cast<void*>(&viaAddr), 0xEE, sizeof viaAddr);  // every byte must be written
    // A different fill from the first header's, so a byte that RovMakeHead skipped could not match
    // the expected value in both.
    std::memset(static_cast<void*>(&viaNetId), 0x11, sizeof viaNetId);
    // The argument order is not the order in memory: length comes before the target, invoke id
    // before the error code, and the flags last. Distinct byte values in each argument make a
    // mix-up visible.
    port.RovMakeHead(viaAddr, 0x0102, 0x0A0B0C0D, RovAddr_(target, 0xBEEF), 0x11223344, 0x0705,
                     0x8004);
    port.RovMakeHead(viaNetId, 0x0102, 0x0A0B0C0D, target, 0xBEEF, 0x11223344, 0x0705, 0x8004);

    // Multi-byte fields are little-endian: port 0xBEEF is stored as EF BE, and error 0x0705 as 05
    // 07 00 00.
    const uint8_t expected[32] = {10,   20,   30,   40,   50, 60, 0xEF, 0xBE,  // target
                                  192,  168,  1,    7,    1,  1,  0x30, 0x75,  // source
                                  0x02, 0x01, 0x04, 0x80,                      // id, flags
                                  0x0D, 0x0C, 0x0B, 0x0A,                      // length
                                  0x05, 0x07, 0x00, 0x00,                      // error
                                  0x44, 0x33, 0x22, 0x11};                     // invoke id
    EXPECT_EQ(std::memcmp(&viaAddr, expected, 32), 0);
    EXPECT_EQ(std::memcmp(&viaNetId, expected, 32), 0);
    // The length sits at offset 20, after two 8-byte addresses and two 16-bit fields. Reading it
    // as little-endian must give the same number as the struct member.
    EXPECT_EQ(oxqel::le::Load32(Bytes(&viaAddr) + 20), viaAddr.length);
}

TEST(PortTest, SwitchTargetTwiceRestoresAddressesAndKeepsResponseFlag) {
    RecordingPort port;
    TestMessage msg(8);
    // A copy, not a reference, because RovSwitchTarget changes the header in place.
    const RovHead before = msg.cmd()->head;

    port.RovSwitchTarget(msg.cmd());
    RovHead once = msg.cmd()->head;
    EXPECT_EQ(once.target, before.source);
    EXPECT_EQ(once.source, before.target);
    EXPECT_EQ(once.stateFlags, before.stateFlags | ROVSTATE_RESPONSE);
    EXPECT_EQ(once.commandId, before.commandId);
    EXPECT_EQ(once.length, before.length);
    EXPECT_EQ(once.errorCode, before.errorCode);
    EXPECT_EQ(once.invokeId, before.invokeId);

    // The second switch goes through the overload that takes a header. Swapping twice restores the
    // addresses, but the response flag is set rather than toggled, so it stays.
    port.RovSwitchTarget(msg.cmd()->head);
    RovHead twice = msg.cmd()->head;
    EXPECT_EQ(twice.target, before.target);
    EXPECT_EQ(twice.source, before.source);
    EXPECT_EQ(twice.stateFlags, before.stateFlags | ROVSTATE_RESPONSE);
}

TEST(PortTest, ResponseFlagAndErrorField) {
    RecordingPort port;
    TestMessage msg(0);
    EXPECT_EQ(port.RovIsResponseCommand(msg.cmd()), 0);
    msg.cmd()->head.stateFlags = ROVSTATE_RESPONSE | ROVSTATE_QEL;
    EXPECT_EQ(port.RovIsResponseCommand(msg.cmd()), 1);
    // Every bit except the lowest is set, so the query has to test bit 0 and not merely ask
    // whether the flags are non-zero.
    msg.cmd()->head.stateFlags = 0xFFFE;
    EXPECT_EQ(port.RovIsResponseCommand(msg.cmd()), 0);

    port.RovSetError(msg.cmd(), 0x745);
    EXPECT_EQ(msg.cmd()->head.errorCode, 0x745u);
    // A negative code keeps its bit pattern in the unsigned field: -1 reads back as 0xFFFFFFFF.
    port.RovSetError(msg.cmd(), -1);
    EXPECT_EQ(msg.cmd()->head.errorCode, 0xFFFFFFFFu);
}

TEST(PortTest, ResponseAnswersWithTheMessageItselfAndLeavesItToTheCaller) {
    RecordingPort port;
    TestMessage msg(6);
    std::memcpy(msg.cmd()->Data(), "answer", 6);
    // Saved first, because RovResponse swaps the addresses and sets the flag and error in the
    // caller's own message.
    const RovHead request = msg.cmd()->head;

    port.RovResponse(msg.cmd(), 0x701);

    ASSERT_EQ(port.sent.size(), 1u);
    ASSERT_EQ(port.sent[0].size(), 32u + 6u);
    RovHead h = port.SentHead(0);
    EXPECT_EQ(h.target, request.source);
    EXPECT_EQ(h.source, request.target);
    EXPECT_EQ(h.errorCode, 0x701u);
    EXPECT_EQ(h.stateFlags, request.stateFlags | ROVSTATE_RESPONSE);
    EXPECT_EQ(h.invokeId, request.invokeId);
    EXPECT_EQ(std::memcmp(port.sent[0].data() + 32, "answer", 6), 0);
    // Compares with the message as it stands after the call. Equality shows that the request
    // itself was rewritten and sent, payload included.
    EXPECT_EQ(std::memcmp(port.sent[0].data(), msg.bytes(), msg.size()), 0);
    // Nothing was allocated or freed, so the caller still owns the message afterwards.
    EXPECT_TRUE(port.allocSizes.empty());
    EXPECT_EQ(port.frees, 0);
}

TEST(PortTest, AllocCopyOfWholeMessage) {
    RecordingPort port;
    TestMessage msg(13, 0x42);
    RovCmd* copy = port.RovAllocCopy(msg.cmd());
    ASSERT_NE(copy, nullptr);
    // Without a size argument the amount comes from the header: 32 bytes plus a length of 13 gives
    // 45.
    EXPECT_EQ(port.allocSizes, std::vector<int32_t>{45});
    EXPECT_EQ(std::memcmp(copy, msg.bytes(), 45), 0);
    port.RovFree(copy);
}

TEST(PortTest, AllocCopyWithSize) {
    // Here length is the payload of the original, while size is the total asked for, header
    // included.
    const struct {
        const char* what;
        uint32_t length;
        int32_t size;
    } cases[] = {
        {"larger: tail left as allocated", 20, 32 + 20 + 100},
        {"same size", 20, 52},
        {"smaller: payload cut", 20, 40},
        {"header only", 20, 32},
        {"empty message grown", 0, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPort port;
        TestMessage msg(c.length, 0x42);
        RovCmd* copy = port.RovAllocCopy(msg.cmd(), c.size);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(port.allocSizes, std::vector<int32_t>{c.size});
        // Example for the "larger" case: the size is 152 and the message has 52 bytes, so 52 are
        // copied and the last 100 keep the poison fill. Every size in the table is at least 32, so
        // copied - 32 below cannot wrap around.
        const size_t copied = std::min<size_t>(c.size, msg.size());
        // The new length follows the requested size, not the number of bytes copied: 152 gives 120
        // even though only 20 payload bytes came from the original.
        EXPECT_EQ(copy->head.length, static_cast<uint32_t>(c.size - 32));
        // Header apart from length, and the copied payload, are the original's.
        RovHead expectedHead = msg.cmd()->head;
        // The length was checked above, so it is taken over here to let one memcmp cover the rest
        // of the header.
        expectedHead.length = copy->head.length;
        EXPECT_EQ(std::memcmp(&copy->head, &expectedHead, 32), 0);
        EXPECT_EQ(std::memcmp(copy->Data(), msg.cmd()->Data(), copied - 32), 0);
        EXPECT_TRUE(AllBytesAre(Bytes(copy) + copied, c.size - copied, kPoison));
        port.RovFree(copy);
    }
}

TEST(PortTest, AllocCopyHeadCarriesHeaderWithNewLength) {
    RecordingPort port;
    TestMessage msg(20, 0x42);
    RovCmd* copy = port.RovAllocCopyHead(msg.cmd(), 32 + 8);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(port.allocSizes, std::vector<int32_t>{40});
    RovHead expectedHead = msg.cmd()->head;
    expectedHead.length = 8;
    EXPECT_EQ(std::memcmp(&copy->head, &expectedHead, 32), 0);
    // The original has 20 payload bytes, yet the 8 in the copy are still poison: only the header
    // is carried over, and filling the payload is left to the caller.
    EXPECT_TRUE(AllBytesAre(copy->Data(), 8, kPoison));
    port.RovFree(copy);
}

TEST(PortTest, SizesBelowHeaderAreRefusedWithoutAllocating) {
    RecordingPort port;
    TestMessage msg(4);
    // 31 is the largest size that cannot hold a header. INT32_MIN would overflow if 32 were
    // subtracted before the size is checked.
    for (int32_t size : {31, 0, -1, INT32_MIN}) {
        EXPECT_EQ(port.RovAllocCopy(msg.cmd(), size), nullptr) << size;
        EXPECT_EQ(port.RovAllocCopyHead(msg.cmd(), size), nullptr) << size;
    }
    // RecordingPort logs a request even when it fails it, so an empty log proves that RovAlloc was
    // never reached.
    EXPECT_TRUE(port.allocSizes.empty());
}

TEST(PortTest, CopyOperationsCopyExactlyTheirBytes) {
    RecordingPort port;
    TestMessage src(10, 0x42);
    {
        TestMessage dst(30, 0x00);
        port.RovCopy(dst.cmd(), src.cmd());
        // The source's header decides the amount: 32 + 10 = 42 of the destination's 62 bytes. The
        // counts are written out because dst.size() now reads the copied length and would also say
        // 42.
        EXPECT_EQ(std::memcmp(dst.bytes(), src.bytes(), 42), 0);
        EXPECT_TRUE(AllBytesAre(dst.bytes() + 42, 20, 0x00));
    }
    {
        TestMessage dst(30, 0x00);
        // A size may end inside the payload: 35 copies the header and 3 payload bytes, leaving the
        // other 27 alone.
        port.RovCopy(dst.cmd(), src.cmd(), 35);
        EXPECT_EQ(std::memcmp(dst.bytes(), src.bytes(), 35), 0);
        EXPECT_TRUE(AllBytesAre(dst.bytes() + 35, 27, 0x00));
    }
    {
        TestMessage dst(30, 0x00);
        RovHead dstHead = dst.cmd()->head;
        port.RovCopy(dst.cmd(), src.cmd(), 0);
        // A negative size must be caught while still signed, since as a size_t it would become a
        // huge count.
        port.RovCopy(dst.cmd(), src.cmd(), -5);
        EXPECT_EQ(std::memcmp(&dst.cmd()->head, &dstHead, 32), 0);
    }
    {
        TestMessage dst(30, 0x00);
        port.RovCopyHead(dst.cmd(), src.cmd());
        EXPECT_EQ(std::memcmp(dst.bytes(), src.bytes(), 32), 0);
        EXPECT_TRUE(AllBytesAre(dst.bytes() + 32, 30, 0x00));
    }
}

TEST(PortTest, CopyHeadAndSwitchTarget) {
    RecordingPort port;
    TestMessage src(10, 0x42);
    TestMessage dst(10, 0x00);
    port.RovCopyHeadAndSwitchTarget(dst.cmd(), src.cmd());
    const RovHead& s = src.cmd()->head;
    const RovHead& d = dst.cmd()->head;
    EXPECT_EQ(d.target, s.source);
    EXPECT_EQ(d.source, s.target);
    EXPECT_EQ(d.stateFlags, s.stateFlags | ROVSTATE_RESPONSE);
    EXPECT_EQ(d.length, s.length);
    // Only the header was taken from the source, so the destination's zero-filled payload stays.
    EXPECT_TRUE(AllBytesAre(dst.cmd()->Data(), 10, 0x00));
}

TEST(PortTest, AllocCopyHeadAndSwitchTargetIsHeaderOnlyAnswer) {
    RecordingPort port;
    TestMessage msg(10);
    // A non-zero code shows that the answer inherits the request's error instead of starting from
    // 0.
    msg.cmd()->head.errorCode = 0x710;
    RovCmd* answer = port.RovAllocCopyHeadAndSwitchTarget(msg.cmd());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(port.allocSizes, std::vector<int32_t>{32});
    const RovHead& m = msg.cmd()->head;
    EXPECT_EQ(answer->head.target, m.source);
    EXPECT_EQ(answer->head.source, m.target);
    // The answer has no payload, so its length must drop from the request's 10 to 0 or it would
    // announce bytes it does not hold.
    EXPECT_EQ(answer->head.length, 0u);
    EXPECT_EQ(answer->head.commandId, m.commandId);
    EXPECT_EQ(answer->head.invokeId, m.invokeId);
    EXPECT_EQ(answer->head.errorCode, 0x710u);
    EXPECT_EQ(answer->head.stateFlags, m.stateFlags | ROVSTATE_RESPONSE);
    port.RovFree(answer);
}

TEST(PortTest, FailedAllocationGivesNullAndNoTraffic) {
    RecordingPort port;
    port.failAlloc = true;
    TestMessage msg(10);
    EXPECT_EQ(port.RovAllocCopy(msg.cmd()), nullptr);
    EXPECT_EQ(port.RovAllocCopy(msg.cmd(), 100), nullptr);
    EXPECT_EQ(port.RovAllocCopyHead(msg.cmd(), 40), nullptr);
    EXPECT_EQ(port.RovAllocCopyHeadAndSwitchTarget(msg.cmd()), nullptr);
    port.RovDispatch(msg.cmd());
    // Four copy calls and the dispatch each tried exactly once. The log includes failed attempts.
    EXPECT_EQ(port.allocSizes.size(), 5u);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(port.frees, 0);
    // A failed allocation is not recorded in lastError, so callers of the copy methods learn of it
    // from the null result.
    EXPECT_EQ(port.lastError, 0u);
}

TEST(PortTest, DefaultDispatchRefusesWithOneHeaderOnlyAnswer) {
    const struct {
        const char* what;
        uint16_t flags;
        uint32_t error;
        uint32_t length;
    } cases[] = {
        {"request", ROVSTATE_QEL, 0, 0},
        {"request with payload", ROVSTATE_QEL, 0, 12},
        {"unexpected answer", ROVSTATE_QEL | ROVSTATE_RESPONSE, 0, 4},
        {"message with another error", 0, 0x705, 0},
        {"router notification", ROVSTATE_SYSTEMCMD, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPort port;
        TestMessage msg(c.length);
        msg.cmd()->head.stateFlags = c.flags;
        msg.cmd()->head.errorCode = c.error;
        // Unlike RovResponse, the default dispatch must answer from a separate block, so the whole
        // message is saved to prove it stays unchanged.
        std::vector<uint8_t> before(msg.bytes(), msg.bytes() + msg.size());

        port.RovDispatch(msg.cmd());

        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0].size(), 32u);
        RovHead h = port.SentHead(0);
        const RovHead& m = msg.cmd()->head;
        EXPECT_EQ(h.errorCode, oxqel::kRovErrCommandNotHandled);
        EXPECT_EQ(h.length, 0u);
        // The incoming flags are kept and the response bit added, so a message that already was an
        // answer leaves with the same flags.
        EXPECT_EQ(h.stateFlags, c.flags | ROVSTATE_RESPONSE);
        EXPECT_EQ(h.invokeId, m.invokeId);
        EXPECT_EQ(h.commandId, m.commandId);
        EXPECT_EQ(h.target, m.source);
        EXPECT_EQ(h.source, m.target);
        EXPECT_EQ(port.allocSizes, std::vector<int32_t>{32});
        // The dispatch frees its own 32-byte answer after sending. The checks can still read it
        // because RecordingPort stored a copy of the bytes.
        EXPECT_EQ(port.frees, 1);
        EXPECT_EQ(std::memcmp(msg.bytes(), before.data(), before.size()), 0) << "message changed";
    }
}

TEST(PortTest, DefaultDispatchNeverAnswersARefusal) {
    RecordingPort port;
    TestMessage msg(0);
    // Both conditions matter: an answer with another error code is still refused, as the
    // "unexpected answer" case shows. Without this exception, two ports using the default dispatch
    // would send refusals back and forth without end.
    msg.cmd()->head.stateFlags = ROVSTATE_RESPONSE;
    msg.cmd()->head.errorCode = oxqel::kRovErrCommandNotHandled;
    port.RovDispatch(msg.cmd());
    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(port.allocSizes.empty());
}

}  // namespace
