/*
 * Tests the requests that the router answers itself on its port 1: command 2 grants a pool and
 * command 3 takes it back. Each test sends through Ask, which routes one message from port 500,
 * takes the single answer from the link, keeps its head in last and returns the payload behind the
 * 32 head bytes. Payloads are rows of 32-bit words made by U32s, and the first word of a service's
 * answer is its result code.
 */
#include "engine_fixture.h"

namespace oxqel::router::test {
namespace {

class RouterPortTest : public EngineTest {
protected:
    // Ask sends as port 500 and reads the answer from this link, so the port must be registered
    // before any request.
    void SetUp() override { Register(server, 500); }

    // Sends a device-services request to port 1 and returns the answer's payload.
    std::vector<uint8_t> Ask(uint16_t command, std::vector<uint8_t> payload,
                             uint16_t flags = ROVSTATE_QEL) {
        auto m = MakeMessage({kLocalRouter, 1}, {kNodeId, 500},
                             static_cast<uint32_t>(payload.size()), flags, command, 0xFE0000);
        std::copy(payload.begin(), payload.end(), m.begin() + 32);
        Route(m);
        auto frames = server.Take();
        EXPECT_EQ(frames.size(), 1u);
        if (frames.empty()) return {};
        last = HeadOf(frames[0].body);
        return {frames[0].body.begin() + 32, frames[0].body.end()};
    }
    static std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
        std::vector<uint8_t> out;
        for (uint32_t v : values) {
            out.resize(out.size() + 4);
            le::Store32(out.data() + out.size() - 4, v);
        }
        return out;
    }
    // Returns the number of the new pool, or 0 when the request was refused. A granted answer has
    // 16 bytes: result, length 8, pool number, size in bytes.
    uint32_t Grant(uint32_t bytes) {
        const auto a = Ask(2, U32s({4, bytes, 8}));
        return a.size() == 16 && le::Load32(a.data()) == 0 ? le::Load32(a.data() + 8) : 0;
    }

    TestLink server;
    RovHead last{};
};

TEST_F(RouterPortTest, GrantsPoolsAndTakesThemBack) {
    const auto answer = Ask(2, U32s({4, 68 * 100, 8}));
    ASSERT_EQ(answer.size(), 16u);
    EXPECT_EQ(le::Load32(answer.data()), 0u);
    EXPECT_EQ(le::Load32(answer.data() + 4), 8u);
    const uint32_t number = le::Load32(answer.data() + 8);
    EXPECT_NE(number, 0u);
    EXPECT_EQ(le::Load32(answer.data() + 12), 68u * 100);
    EXPECT_EQ(last.invokeId, 0xFE0000u);
    EXPECT_EQ(last.stateFlags, ROVSTATE_QEL | ROVSTATE_RESPONSE);
    EXPECT_EQ(last.source, (RovAddr_{kLocalRouter, 1}));

    // The words are group 4, offset 0, length 4 and the number to give back. The first call ends
    // the grant, so the same number is unknown to the second.
    EXPECT_EQ(Ask(3, U32s({4, 0, 4, number})), U32s({0}));
    EXPECT_EQ(Ask(3, U32s({4, 0, 4, number})), U32s({kQelErrInvalidParamValues}))
        << "given back twice";
}

TEST_F(RouterPortTest, RefusesMalformedPoolRequests) {
    struct Case {
        uint16_t command;
        std::vector<uint8_t> payload;
        uint32_t result;
    } cases[] = {
        {2, U32s({4, 680, 4}), kQelErrInvalidSize},
        {2, U32s({4, 680}), kQelErrInvalidSize},
        {2, U32s({5, 680, 8}), kQelErrInvalidIndexGroup},
        {2, U32s({4, 0, 8}), kQelErrInvalidParamValues},
        {3, U32s({4, 0, 8, 1, 2}), kQelErrInvalidSize},
        {3, U32s({4, 0, 4}), kQelErrInvalidSize},
        {3, U32s({4, 0, 4, 12345}), kQelErrInvalidParamValues},
        {3, U32s({6, 0, 4, 1}), kQelErrInvalidIndexGroup},
        {4, {}, kQelErrServiceNotSupported},
    };
    // Each case departs from a valid request in one respect, such as a length of 4 where the
    // granted answer needs 8, or a pool of 0 bytes.
    for (const Case& k : cases) {
        const auto answer = Ask(k.command, k.payload);
        ASSERT_GE(answer.size(), 4u);
        EXPECT_EQ(le::Load32(answer.data()), k.result) << "command " << k.command;
    }
}

TEST_F(RouterPortTest, LimitsGrantsPerPortAndEndsThemWithThePort) {
    // Uses up the whole allowance, so that the next request is the first one over the limit.
    for (uint32_t i = 0; i < kMaxGrantsPerPort; ++i) ASSERT_NE(Grant(680), 0u);
    const auto answer = Ask(2, U32s({4, 680, 8}));
    EXPECT_EQ(le::Load32(answer.data()), kQelErrNoMemory);
    Register(server, 500, true, 1);
    // Ask expects exactly one frame, so whatever the step before left on the link is taken out
    // first.
    server.Take();
    Register(server, 500);
    EXPECT_NE(Grant(680), 0u) << "the grants went with the port";
}

TEST_F(RouterPortTest, NonServiceMessagesAreRefusedWith11) {
    // The payload is one that would be granted; only the missing ROVSTATE_QEL flag differs. The
    // refusal stands in the head's error code and carries no payload.
    Ask(2, U32s({4, 680, 8}), 0);
    EXPECT_EQ(last.errorCode, kRovErrCommandNotHandled);
    EXPECT_EQ(last.length, 0u);
}

}  // namespace
}  // namespace oxqel::router::test
