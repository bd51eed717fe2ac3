// The notification stream walker that the dispatcher checks streams with and that clients
// deliver items with.
#include "services/qel_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/qel_recorder.h"

namespace {

using oxqel::test::Bytes;
using oxqel::test::Hex;

struct Item {
    int64_t timeStamp;
    uint32_t handle;
    std::string data;
    long offset;
    bool operator==(const Item&) const = default;
};

TEST(NotificationStreamTest, WalkVisitsEveryItemInStreamOrderInPlace) {
    const Bytes stream =
        Hex("02 00 00 00"
            "  08 07 06 05 04 03 02 81  02 00 00 00"
            "    0A 00 00 00 02 00 00 00 'ab'"
            "    0B 00 00 00 00 00 00 00"
            "  09 00 00 00 00 00 00 00  01 00 00 00"
            "    0C 00 00 00 03 00 00 00 'cde'"
            "  'trailing'");
    std::vector<Item> items;
    const bool ok = oxqel::WalkNotificationStream(
        stream.data(), stream.size(),
        [&](int64_t time, uint32_t handle, uint32_t size, const uint8_t* data) {
            items.push_back({time, handle, std::string(data, data + size), data - stream.data()});
        });
    EXPECT_TRUE(ok);
    const int64_t first = static_cast<int64_t>(0x8102030405060708ull);
    EXPECT_EQ(items,
              (std::vector<Item>{{first, 10, "ab", 24}, {first, 11, "", 34}, {9, 12, "cde", 54}}));
}

TEST(NotificationStreamTest, WalkStopsAtTheFirstPartBeyondTheLength) {
    const Bytes stream =
        Hex("01 00 00 00  00 00 00 00 00 00 00 00  02 00 00 00"
            "  01 00 00 00 01 00 00 00 'a'"
            "  02 00 00 00 05 00 00 00 'bc'");
    int visited = 0;
    EXPECT_FALSE(oxqel::WalkNotificationStream(
        stream.data(), stream.size(),
        [&](int64_t, uint32_t, uint32_t, const uint8_t*) { ++visited; }));
    EXPECT_EQ(visited, 1);
    EXPECT_FALSE(oxqel::IsWellFormedNotificationStream(stream.data(), stream.size()));
    EXPECT_FALSE(oxqel::IsWellFormedNotificationStream(nullptr, 16));
    const Bytes noBlocks = Hex("00 00 00 00");
    EXPECT_TRUE(oxqel::IsWellFormedNotificationStream(noBlocks.data(), noBlocks.size()));
}

}  // namespace
