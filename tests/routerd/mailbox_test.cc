#include "mailbox.h"

#include <gtest/gtest.h>

namespace oxqel::router {
namespace {

using Kind = wire::FrameKind;

TEST(MailboxTest, FramesArePaddedAndCounted) {
    Mailbox box;
    const uint8_t body[13] = {1, 2, 3};
    ASSERT_TRUE(box.Append(Kind::kMessage, body, 5, body + 5, 8));
    ASSERT_TRUE(box.Append(Kind::kStatus, body, 4));
    EXPECT_EQ(box.Messages(), 1u);
    EXPECT_EQ(box.Bytes(), wire::FrameSpan(13) + wire::FrameSpan(4));
    EXPECT_EQ(wire::FrameSpan(13), 24u);
    wire::FrameHeader h;
    const uint8_t* p;
    ASSERT_TRUE(box.Front(h, p));
    EXPECT_EQ(h.kind, static_cast<uint32_t>(Kind::kMessage));
    EXPECT_EQ(h.size, 13u);
    EXPECT_EQ(std::memcmp(p, body, 13), 0);
    EXPECT_EQ(p[13], 0) << "padding is zero";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    box.ConsumeBytes(wire::FrameSpan(13));
    EXPECT_EQ(box.Messages(), 0u);
    ASSERT_TRUE(box.Front(h, p));
    EXPECT_EQ(h.kind, static_cast<uint32_t>(Kind::kStatus));
}

TEST(MailboxTest, TakeMessagesKeepsOtherFramesInOrder) {
    Mailbox box;
    const uint8_t a[32] = {'a'}, b[32] = {'b'}, s[4] = {'s'}, t[4] = {'t'};
    ASSERT_TRUE(box.Append(Kind::kMessage, a, 32));
    ASSERT_TRUE(box.Append(Kind::kStatus, s, 4));
    ASSERT_TRUE(box.Append(Kind::kMessage, b, 32));
    ASSERT_TRUE(box.Append(Kind::kAnswer, t, 4));
    std::string taken;
    box.TakeMessages([&](const uint8_t* body, uint32_t size) {
        EXPECT_EQ(size, 32u);
        taken += static_cast<char>(body[0]);
    });
    EXPECT_EQ(taken, "ab");
    EXPECT_EQ(box.Messages(), 0u);
    std::string left;
    wire::FrameHeader h;
    const uint8_t* p;
    while (box.Front(h, p)) {
        left += static_cast<char>(p[0]);
        box.PopFront();
    }
    EXPECT_EQ(left, "st");
}

TEST(MailboxTest, GrowsForABacklogAndReusesItsBuffer) {
    Mailbox box;
    std::vector<uint8_t> big(300000, 7);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(box.Append(Kind::kMessage, big.data(), big.size()));
        EXPECT_EQ(box.Messages(), 10u);
        for (int i = 0; i < 10; ++i) {
            wire::FrameHeader h;
            const uint8_t* p;
            ASSERT_TRUE(box.Front(h, p));
            ASSERT_EQ(h.size, big.size());
            ASSERT_EQ(p[h.size - 1], 7);
            box.PopFront();
        }
        EXPECT_TRUE(box.Empty());
    }
}

}  // namespace
}  // namespace oxqel::router
