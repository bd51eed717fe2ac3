// A connection's input buffer: small while its port idles, the standard size once reads fill
// it, and only what lies beyond the standard size taken from the budget of all connections.
#include "input_buffer.h"

#include <gtest/gtest.h>

namespace oxqel::router {
namespace {

TEST(InputBufferTest, StartsSmallDoublesToTheStandardSizeAndBudgetsOnlyBeyondIt) {
    uint64_t held = 0;
    InputBudget budget(1u << 20, held);
    {
        InputBuffer in(budget);
        ASSERT_TRUE(in.Allocate());
        EXPECT_EQ(in.Capacity(), kFirstInput);
        for (size_t capacity = kFirstInput; capacity < kStandardInput; capacity *= 2) {
            in.Received(in.Room());
            in.Filled();
            EXPECT_EQ(in.Capacity(), capacity * 2);
            in.Consume(in.Used());
        }
        in.Filled();
        EXPECT_EQ(in.Capacity(), kStandardInput)
            << "reads alone never grow it past the standard size";
        EXPECT_EQ(held, 0u);

        // A frame larger than the buffer grows it as its bytes arrive, the part beyond the
        // standard size taken from the budget, and given back once it has been handled.
        in.Received(in.Room());
        ASSERT_EQ(in.MakeRoom(3 * kStandardInput), InputBuffer::Grow::kOk);
        EXPECT_EQ(in.Capacity(), 2 * kStandardInput);
        EXPECT_EQ(held, kStandardInput);
        in.Consume(in.Used());
        EXPECT_EQ(in.Capacity(), kStandardInput);
        EXPECT_EQ(held, 0u);
    }
    {
        // A small buffer grows for a large frame without a budget until it passes the standard
        // size.
        InputBuffer in(budget);
        ASSERT_TRUE(in.Allocate());
        in.Received(in.Room());
        ASSERT_EQ(in.MakeRoom(100 * 1024), InputBuffer::Grow::kOk);
        EXPECT_EQ(in.Capacity(), 2 * kFirstInput);
        EXPECT_EQ(held, 0u);
    }
    EXPECT_EQ(held, 0u) << "a buffer gives its part back when it goes";
}

}  // namespace
}  // namespace oxqel::router
