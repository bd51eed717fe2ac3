// The logger's looks at the router's count of the messages refused to its port: how often, and
// what it tells.
#include "lost_messages.h"

#include <gtest/gtest.h>

namespace oxqel::logger {
namespace {

class LostMessagesTest : public ::testing::Test {
protected:
    uint64_t now_ = 5000;
    std::optional<uint64_t> count_ = 0;
    int looks_ = 0;
    LostMessages lost_{[this] {
                           ++looks_;
                           return count_;
                       },
                       [this] { return now_; }};
};

TEST_F(LostMessagesTest, WhileMessagesComeTheCountIsReadOnceASecond) {
    count_ = 7;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(lost_.Arrived(), 0u);
    EXPECT_EQ(looks_, 0);
    now_ += LostMessages::kBusyMs;
    EXPECT_EQ(lost_.Arrived(), 7u);
    EXPECT_EQ(lost_.Arrived(), 0u);
    EXPECT_EQ(looks_, 1);
    // The flood ends: the main loop's wake a second after the last look tells the rest.
    count_ = 10;
    now_ += LostMessages::kBusyMs - 1;
    EXPECT_EQ(lost_.Woke(), 0u);
    now_ += 1;
    EXPECT_EQ(lost_.Woke(), 3u);
    EXPECT_EQ(looks_, 2);
}

TEST_F(LostMessagesTest, WithoutMessagesTheCountIsReadEveryTenSecondsAndAtTheEnd) {
    count_ = 2;
    now_ += LostMessages::kIdleMs - 1;
    EXPECT_EQ(lost_.Woke(), 0u);
    EXPECT_EQ(looks_, 0);
    now_ += 1;
    EXPECT_EQ(lost_.Woke(), 2u);
    count_ = 5;
    EXPECT_EQ(lost_.Now(), 3u);
    EXPECT_EQ(lost_.Now(), 0u);
    EXPECT_EQ(looks_, 3);
}

TEST_F(LostMessagesTest, ACountStartedAfreshIsToldFromZero) {
    count_ = 40;
    EXPECT_EQ(lost_.Now(), 40u);
    // The router went away; the next registration counts from 0.
    lost_.Restart();
    count_ = 40;
    EXPECT_EQ(lost_.Now(), 40u);
    // A registration the logger did not see: a count below the one told.
    count_ = 6;
    EXPECT_EQ(lost_.Now(), 6u);
}

TEST_F(LostMessagesTest, ARouterThatCannotBeAskedLeavesTheCountForTheNextLook) {
    count_ = 4;
    EXPECT_EQ(lost_.Now(), 4u);
    count_ = std::nullopt;
    EXPECT_EQ(lost_.Now(), 0u);
    count_ = 9;
    EXPECT_EQ(lost_.Now(), 5u);
}

}  // namespace
}  // namespace oxqel::logger
