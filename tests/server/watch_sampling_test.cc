// When watches sample and send in each transmission mode, and how their notification streams
// are built.
#include <gtest/gtest.h>

#include <vector>

#include "server/watch_test_binding.h"

namespace oxqel::test {
namespace {

// Index group of the mapped bytes; the failed read below uses another one on purpose.
constexpr uint32_t kGroup = 0x4020;

// The block times of every notification sent by updates of task 0 at the given times.
std::vector<int64_t> SampleTimes(WatchServer& server, const std::vector<int64_t>& updates) {
    // These are the times in the blocks, not those of the sends. With a delay of 0 the two agree,
    // as no block waits for a later update.
    std::vector<int64_t> times;
    for (int64_t t : updates) {
        EXPECT_EQ(server.QelUpdateWatches(t, 0), 0u);
        for (const Notification& n : server.TakeNotifications()) {
            for (const NotifiedBlock& b : n.blocks) times.push_back(b.time);
        }
    }
    return times;
}

// A server with one task and 4 bytes mapped at kGroup.
class OneTaskWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Map(kGroup, 4);
        ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
    }
    WatchServer server;
};

TEST(WatchSamplingTest, ServerCycleSamplesByTimeBaseAndCycleTime) {
    struct Case {
        const char* what;
        uint32_t timeBase;
        uint32_t cycleTime;
        std::vector<int64_t> updates;
        std::vector<int64_t> samples;
    };
    // A sample is due once the cycle less half the time base has passed: 100000 - 5000 = 95000. So
    // 94999 is too early, 95000 samples, and the next is due at 190000. A cycle of 8000 within the
    // base of 10000 samples at each update, and a base of 0 leaves the full 100000.
    const Case cases[] = {
        {"cycle less half the time base",
         10000,
         100000,
         {-1, 50000, 94999, 95000, 150000, 189999, 190000},
         {95000, 190000}},
        {"cycle within the time base", 10000, 8000, {1, 2, 3}, {1, 2, 3}},
        {"no time base", 0, 100000, {95000, 100000, 199999, 200000}, {100000, 200000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchServer server;
        server.Map(kGroup, 4);
        ASSERT_EQ(server.InitWatchServer(c.timeBase, 1), 0u);
        ASSERT_EQ(server.Watch(kGroup, 0, 4, 3, 0, c.cycleTime), 0u);
        EXPECT_EQ(SampleTimes(server, c.updates), c.samples);
    }
}

TEST_F(OneTaskWatchTest, OnChangeDeliversTheFirstValueAtOnceThenChangesAfterMaxDelay) {
    // The reference leads to the bytes the server reads, so the assignments below are the changes
    // it sees.
    std::vector<uint8_t>& value = server.Map(kGroup, 4);
    value = {0x11, 0x22, 0x33, 0x44};
    uint32_t handle = 0;
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 4, 1000, 0, &handle), 0u);

    // The first value does not wait for the delay of 1000.
    server.QelUpdateWatches(1, 0);
    auto sent = server.TakeNotifications();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].blocks.size(), 1u);
    EXPECT_EQ(sent[0].blocks[0].time, 1);
    ASSERT_EQ(sent[0].blocks[0].items.size(), 1u);
    EXPECT_EQ(sent[0].blocks[0].items[0].handle, handle);
    EXPECT_EQ(sent[0].blocks[0].items[0].data, Hex("11 22 33 44"));

    server.QelUpdateWatches(2, 0);  // unchanged
    value[0] = 0x55;
    // The change is sampled at once but its block waits in the buffer, as the last send was at 1.
    server.QelUpdateWatches(500, 0);
    value[3] = 0x66;
    server.QelUpdateWatches(700, 0);
    server.QelUpdateWatches(1000, 0);  // 999 since the last send
    EXPECT_TRUE(server.TakeNotifications().empty());

    // At 1001 the delay is over and both waiting blocks go in one stream. The value has not
    // changed since 700, so this update adds no block of its own.
    server.QelUpdateWatches(1001, 0);
    sent = server.TakeNotifications();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].blocks.size(), 2u);
    EXPECT_EQ(sent[0].blocks[0].time, 500);
    EXPECT_EQ(sent[0].blocks[0].items[0].data, Hex("55 22 33 44"));
    EXPECT_EQ(sent[0].blocks[1].time, 700);
    // The second block has both changed bytes, because each change delivers the whole value.
    EXPECT_EQ(sent[0].blocks[1].items[0].data, Hex("55 22 33 66"));

    server.QelUpdateWatches(2001, 0);  // delay passed, nothing changed
    EXPECT_TRUE(server.TakeNotifications().empty());
}

TEST_F(OneTaskWatchTest, TaskOnChangeDeliversOnlyChanges) {
    std::vector<uint8_t>& value = server.Map(kGroup, 2);
    value = {7, 7};
    ASSERT_EQ(server.Watch(kGroup, 0, 2, 6, 0, 0), 0u);
    // Unlike mode 4, the first value is only kept for comparison and not sent.
    EXPECT_EQ(SampleTimes(server, {1, 2}), std::vector<int64_t>{});
    value[1] = 8;
    EXPECT_EQ(SampleTimes(server, {3, 4}), std::vector<int64_t>{3});
}

TEST(WatchSamplingTest, TaskWatchesAreUpdatedByTheirTaskOnly) {
    WatchServer server;
    server.Map(kGroup, 4);
    // The time base of 10000 is far above the update times used here, so a watch that obeyed it
    // would stay silent.
    ASSERT_EQ(server.InitWatchServer(10000, 3), 0u);
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 2), 0u);
    for (unsigned task : {0u, 1u}) {
        EXPECT_EQ(server.QelUpdateWatches(5, task), 0u);
        EXPECT_TRUE(server.TakeNotifications().empty());
    }
    for (int64_t t : {6, 7}) {  // every update samples, whatever the time base
        EXPECT_EQ(server.QelUpdateWatches(t, 2), 0u);
        EXPECT_EQ(server.TakeNotifications().size(), 1u);
    }
    // Tasks run from 0 to 2, so task 3 is refused.
    EXPECT_EQ(server.QelUpdateWatches(8, 3), kQelErrInvalidParamValues);
}

TEST_F(OneTaskWatchTest, ListZeroIsRefreshedNotUpdated) {
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 0xFFFFFFFF), 0u);
    // Task 0 belongs to list 1; no task number leads an update to list 0.
    server.QelUpdateWatches(5, 0);
    EXPECT_TRUE(server.TakeNotifications().empty());
    server.RefreshWatchList0(6);
    EXPECT_EQ(server.TakeNotifications().size(), 1u);
}

TEST_F(OneTaskWatchTest, TimeZeroIsTheServersTime) {
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 0), 0u);
    // An update time of 0 is replaced by the server's clock, and the sample bears that time.
    server.now = 4711;
    EXPECT_EQ(SampleTimes(server, {0}), std::vector<int64_t>{4711});
}

TEST_F(OneTaskWatchTest, ModesWithoutMeaningHereNeverDeliver) {
    // Registration accepts these modes; it is the update that passes them over.
    for (int32_t mode : {0, 1, 2, 7, 10}) ASSERT_EQ(server.Watch(kGroup, 0, 4, mode, 0, 0), 0u);
    EXPECT_EQ(SampleTimes(server, {1, 2}), std::vector<int64_t>{});
    // Their values are not even read, so such a watch costs no access to the memory.
    EXPECT_EQ(server.valueReads, 0);
}

TEST_F(OneTaskWatchTest, ItemsBeyondTheBufferSplitTheStream) {
    server.Map(kGroup, 2000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(server.Watch(kGroup, 0, 2000, 5, 0, 0), 0u);
    server.QelUpdateWatches(9, 0);
    // 4121 bytes take two items of 2008 behind the stream and block heads.
    const auto sent = server.TakeNotifications();
    // Two items make 4 + 12 + 2 * 2008 = 4032 bytes; a third would need 6040. It gets a stream of
    // its own with the same block time.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 0u);
    EXPECT_EQ(sent[1].id, 1u);
    ASSERT_EQ(sent[0].blocks.size(), 1u);
    ASSERT_EQ(sent[1].blocks.size(), 1u);
    EXPECT_EQ(sent[0].blocks[0].items.size(), 2u);
    EXPECT_EQ(sent[1].blocks[0].items.size(), 1u);
    // Handles count from 1, so the item that moved on is the one registered last.
    EXPECT_EQ(sent[1].blocks[0].items[0].handle, 3u);
    EXPECT_EQ(sent[0].blocks[0].time, 9);
    EXPECT_EQ(sent[1].blocks[0].time, 9);
}

TEST_F(OneTaskWatchTest, BlocksWaitForTheDelayOrAFullStream) {
    server.Map(kGroup, 4090);
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 1000, 0), 0u);
    // Nine updates leave nine blocks of 24 bytes waiting; the tenth brings the delay to its end
    // and goes out with them.
    for (int64_t t = 100; t < 1000; t += 100) server.QelUpdateWatches(t, 0);
    EXPECT_TRUE(server.TakeNotifications().empty());
    server.QelUpdateWatches(1000, 0);
    auto sent = server.TakeNotifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].blocks.size(), 10u);

    // An item of 4090 bytes leaves no room for another block head: sent at once.
    ASSERT_EQ(server.QelRemoveWatch(server.client, 1), 0u);
    // Without this the small watch would add its item to the stream, and the length checked below
    // would be another.
    server.now = 1000;
    ASSERT_EQ(server.Watch(kGroup, 0, 4090, 5, 1000, 0), 0u);
    // Only 100 of the delay of 1000 have passed. The stream has 4114 of 4121 bytes, and the 7 left
    // are fewer than the 12 of a block head.
    server.QelUpdateWatches(1100, 0);
    sent = server.TakeNotifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].length, 4u + 12 + 8 + 4090);
}

TEST_F(OneTaskWatchTest, CyclicWatchesWithTheSameDelayShareTheirSendTimes) {
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 1000, 0), 0u);
    // Counted from its own registration the second watch would be due at 1600, but it takes over
    // the send time of the first. So the update at 1600 sends nothing and both go at 2000.
    server.now = 600;
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 1000, 0), 0u);
    std::vector<int64_t> sends;
    for (int64_t t : {1000, 1600, 2000}) {
        server.QelUpdateWatches(t, 0);
        if (!server.TakeNotifications().empty()) sends.push_back(t);
    }
    EXPECT_EQ(sends, (std::vector<int64_t>{1000, 2000}));
}

TEST_F(OneTaskWatchTest, AFailedReadEndsTheWatchWithAnEmptyItem) {
    uint32_t ending = 0;
    // Registering does not read the value, so the missing memory is noticed at the first sample.
    ASSERT_EQ(server.Watch(0x5000, 0, 4, 3, 1000, 0, &ending), 0u);  // nothing mapped there
    // The end is told at once, at time 1, although the watch has a delay of 1000.
    server.QelUpdateWatches(1, 0);
    const auto sent = server.TakeNotifications();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].blocks.size(), 1u);
    ASSERT_EQ(sent[0].blocks[0].items.size(), 1u);
    EXPECT_EQ(sent[0].blocks[0].items[0].handle, ending);
    EXPECT_TRUE(sent[0].blocks[0].items[0].data.empty());
    // The ended watch was the client's last one, so the client is removed too and its handle is
    // unknown from then on.
    EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
    EXPECT_EQ(server.QelRemoveWatch(server.client, ending), kQelErrNotifyHandleInvalid);
}

}  // namespace
}  // namespace oxqel::test
