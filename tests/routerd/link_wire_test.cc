// The link's frames, hello and refusal: a table of frames through the scanner, every truncation
// of a valid stream, and the hello's round trip.
#include "link_wire.h"

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>

#include <vector>

namespace oxqel::link {
namespace {

constexpr RovNetId_ kId = {{10, 0, 0, 2, 1, 1}};

std::vector<uint8_t> Frame(uint32_t kind, std::vector<uint8_t> body,
                           uint32_t announced = 0xFFFFFFFF) {
    std::vector<uint8_t> f(wire::FrameSpan(body.size()), 0);
    le::Store32(f.data(), kind);
    le::Store32(f.data() + 4,
                announced == 0xFFFFFFFF ? static_cast<uint32_t>(body.size()) : announced);
    std::copy(body.begin(), body.end(), f.begin() + 8);
    return f;
}

std::vector<uint8_t> HelloBody(uint16_t version = kProtocolVersion) {
    std::vector<uint8_t> body(kHelloSize);
    StoreHello(body.data(), Hello{version, kId});
    return body;
}

std::vector<uint8_t> Message(uint32_t length, uint32_t lengthField) {
    std::vector<uint8_t> m(32 + length, 0);
    le::Store32(m.data() + 20, lengthField);
    return m;
}

TEST(LinkWireTest, FramesAreTakenOrRefusedByKindPhaseAndSize) {
    constexpr uint32_t kMsg = 1, kHello = 16, kKeep = 17, kRefusal = 18;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool helloDone;
        Scan want;
    };
    const Case cases[] = {
        {"hello first", Frame(kHello, HelloBody()), false, Scan::kFrame},
        {"hello again", Frame(kHello, HelloBody()), true, Scan::kMalformed},
        {"hello of 15 bytes", Frame(kHello, std::vector<uint8_t>(15)), false, Scan::kMalformed},
        {"refusal before the hello", Frame(kRefusal, std::vector<uint8_t>(8)), false, Scan::kFrame},
        {"refusal after it", Frame(kRefusal, std::vector<uint8_t>(8)), true, Scan::kFrame},
        {"refusal of 4 bytes", Frame(kRefusal, std::vector<uint8_t>(4)), true, Scan::kMalformed},
        {"keep-alive", Frame(kKeep, {}), true, Scan::kFrame},
        {"keep-alive before the hello", Frame(kKeep, {}), false, Scan::kMalformed},
        {"keep-alive with a body", Frame(kKeep, std::vector<uint8_t>(8)), true, Scan::kMalformed},
        {"message", Frame(kMsg, Message(4, 4)), true, Scan::kFrame},
        {"message before the hello", Frame(kMsg, Message(4, 4)), false, Scan::kMalformed},
        {"message shorter than its header", Frame(kMsg, std::vector<uint8_t>(31)), true,
         Scan::kMalformed},
        {"message whose length disagrees", Frame(kMsg, Message(4, 5)), true, Scan::kMalformed},
        {"message of 64 MiB + 33 announced", Frame(kMsg, {}, 32 + (64u << 20) + 1), true,
         Scan::kMalformed},
        {"message announced, not all there", Frame(kMsg, {}, 40), true, Scan::kNeedMore},
        {"a local request frame", Frame(2, std::vector<uint8_t>(12)), true, Scan::kMalformed},
        {"unknown kind", Frame(99, {}), true, Scan::kMalformed},
        {"half a header", std::vector<uint8_t>(5), true, Scan::kNeedMore},
    };
    for (const Case& c : cases) {
        LinkFrame frame;
        EXPECT_EQ(NextFrame(c.bytes.data(), c.bytes.size(), c.helloDone, &frame), c.want) << c.name;
        if (c.want == Scan::kFrame) {
            EXPECT_EQ(frame.span, c.bytes.size()) << c.name;
            EXPECT_EQ(frame.body, c.bytes.data() + 8) << c.name;
        }
    }
}

// Every prefix of a valid stream asks for more and never reads past what it was given.
TEST(LinkWireTest, EveryTruncationOfAValidFrameAsksForMore) {
    for (const std::vector<uint8_t>& whole : {Frame(16, HelloBody()), Frame(1, Message(13, 13))}) {
        const bool helloDone = whole[0] == 1;
        for (size_t n = 0; n < whole.size(); ++n) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
            LinkFrame frame;
            EXPECT_EQ(NextFrame(cut.data(), cut.size(), helloDone, &frame), Scan::kNeedMore) << n;
        }
    }
}

TEST(LinkWireTest, HelloRoundTripsAndIsChecked) {
    Hello hello;
    std::vector<uint8_t> body = HelloBody();
    ASSERT_EQ(LoadHello(body.data(), body.size(), &hello), HelloCheck::kOk);
    EXPECT_EQ(hello.netId, kId);
    EXPECT_EQ(hello.version, kProtocolVersion);
    EXPECT_EQ(le::Load32(body.data()), kHelloMagic);

    body = HelloBody(7);
    EXPECT_EQ(LoadHello(body.data(), body.size(), &hello), HelloCheck::kVersion);
    EXPECT_EQ(hello.version, 7);
    body = HelloBody();
    body[0] ^= 1;
    EXPECT_EQ(LoadHello(body.data(), body.size(), &hello), HelloCheck::kMalformed);
    EXPECT_EQ(LoadHello(body.data(), body.size() - 1, &hello), HelloCheck::kMalformed);

    uint8_t refusal[kRefusalSize];
    StoreRefusal(refusal, Reason::kCertificate);
    uint32_t reason = 0;
    ASSERT_TRUE(LoadRefusal(refusal, sizeof refusal, &reason));
    EXPECT_EQ(reason, 6u);
    EXPECT_FALSE(LoadRefusal(refusal, 4, &reason));
    EXPECT_STREQ(ReasonText(reason), "certificate does not name the route");
    EXPECT_STREQ(ReasonText(999), "unknown reason");
}

}  // namespace
}  // namespace oxqel::link
