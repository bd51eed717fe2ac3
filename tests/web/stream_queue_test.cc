/*
 * Checks the queue that carries stream text from a producer to a consumer. Push appends, the wake
 * callback signals that something waits, and Take hands over everything gathered so far. Take
 * returns false once the stream has ended, by Finish or by overflow.
 */
#include "stream_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace oxqel::web {
namespace {

TEST(StreamQueue, WakesOncePerBatchAndHandsOverInOrder) {
    StreamQueue queue(100);
    int wakes = 0;
    queue.SetWake([&] { ++wakes; });
    queue.Push("a");
    queue.Push("b");
    // The second push finds text already waiting and stays silent. Take empties the queue, so the
    // next push wakes again.
    EXPECT_EQ(wakes, 1);
    std::string out;
    EXPECT_TRUE(queue.Take(&out));
    EXPECT_EQ(out, "ab");
    queue.Push("c");
    EXPECT_EQ(wakes, 2);
}

TEST(StreamQueue, PastItsLimitTheStreamEnds) {
    StreamQueue queue(4);
    queue.Push("abc");
    // 3 + 2 = 5 bytes exceed the limit of 4, and the waiting "abc" is dropped too.
    queue.Push("de");
    EXPECT_TRUE(queue.Overflowed());
    std::string out;
    EXPECT_FALSE(queue.Take(&out));
    EXPECT_TRUE(out.empty());
}

TEST(StreamQueue, FinishedAfterWhatWaits) {
    StreamQueue queue(100);
    queue.Push("last");
    queue.Finish();
    queue.Push("never");
    std::string out;
    EXPECT_TRUE(queue.Take(&out));
    EXPECT_EQ(out, "last");
    EXPECT_FALSE(queue.Take(&out));
    EXPECT_FALSE(queue.Overflowed());
}

TEST(StreamQueue, AWakeSetLateSeesWhatCameBefore) {
    StreamQueue queue(100);
    queue.Push("early");
    int wakes = 0;
    queue.SetWake([&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
}

TEST(StreamQueue, ClosedKeepsNothingAndLetsTheWakeGo) {
    StreamQueue queue(100);
    auto token = std::make_shared<int>(0);
    queue.SetWake([token] {});
    queue.Close();
    // The callback held the second reference, so a count of 1 proves Close destroyed it.
    EXPECT_EQ(token.use_count(), 1);
    queue.Push("x");
    std::string out;
    queue.Take(&out);
    EXPECT_TRUE(out.empty());
}

TEST(StreamQueue, ProducerAndConsumerOnTwoThreads) {
    StreamQueue queue(1 << 20);
    std::atomic<int> wakes{0};
    queue.SetWake([&] { wakes.fetch_add(1); });
    std::thread producer([&] {
        for (int i = 0; i < 10000; ++i) queue.Push("x");
        queue.Finish();
    });
    size_t total = 0;
    // Each Take must replace this text, not append to it, or total would count bytes twice.
    std::string out;
    while (queue.Take(&out)) total += out.size();
    producer.join();
    EXPECT_EQ(total, 10000u);
    EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace oxqel::web
