/*
 * Tests that the last system error follows errno and can be cleared, and that each number tried
 * has a text.
 */
#include "oxqel/internal/system_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(SystemErrorTest, LastSystemErrorIsTheNumberOfTheFailedCall) {
    ASSERT_EQ(close(-1), -1);
    EXPECT_EQ(oxqel::LastSystemError(), static_cast<uint32_t>(EBADF));
    oxqel::ClearLastSystemError();
    EXPECT_EQ(oxqel::LastSystemError(), 0u);
}

TEST(SystemErrorTest, EveryNumberHasAText) {
    EXPECT_FALSE(oxqel::SystemErrorText(EBADF).empty());
    EXPECT_NE(oxqel::SystemErrorText(EBADF), oxqel::SystemErrorText(ENOENT));
    // A number that belongs to no error must still give some text.
    EXPECT_FALSE(oxqel::SystemErrorText(999999).empty());
}

}  // namespace
