// The publish queue: the newest message per topic in the order topics changed, a bound on how
// many wait in that order with the rest counted (and sent with a pass), status messages first,
// and every topic again on a sweep.
#include "publish_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace oxqel::bridge {
namespace {

std::vector<std::string> TakeAll(PublishQueue& q) {
    std::vector<PublishQueue::Message> taken;
    q.Take(&taken, 1000);
    std::vector<std::string> out;
    for (const auto& m : taken) out.push_back(*m.topic + "=" + m.payload);
    return out;
}

using Texts = std::vector<std::string>;

TEST(PublishQueue, KeepsTheNewestPerTopicInTheOrderTopicsChanged) {
    PublishQueue q(10);
    const uint32_t a = q.Add("a", 0, true), b = q.Add("b", 1, false);
    q.Set(a, "1");
    q.Set(b, "1");
    q.Set(a, "2");
    EXPECT_EQ(q.Queued(), 2u);
    std::vector<PublishQueue::Message> taken;
    ASSERT_EQ(q.Take(&taken, 10), 2u);
    EXPECT_EQ(*taken[0].topic, "a");
    EXPECT_EQ(taken[0].payload, "2");
    EXPECT_TRUE(taken[0].retain);
    EXPECT_EQ(taken[1].qos, 1);
    EXPECT_FALSE(taken[1].retain);
    EXPECT_EQ(TakeAll(q), Texts{});
}

TEST(PublishQueue, WhileTheBrokerIsAwayAChangeThatFindsTheQueueFullIsCountedAndGoesWithAPass) {
    PublishQueue q(2);
    const uint32_t a = q.Add("a", 0, true), b = q.Add("b", 0, true), c = q.Add("c", 0, true),
                   s = q.Add("s", 1, true);
    q.Set(c, "old");
    EXPECT_EQ(TakeAll(q), Texts{"c=old"});
    q.Set(a, "1");
    q.Set(b, "1");
    q.Set(c, "new");           // the queue holds two topics: dropped from the order
    q.Set(a, "2");             // a waits already: its newest replaces it
    q.Set(s, "online", true);  // a status goes first, full or not
    EXPECT_EQ(q.Dropped(), 1u);
    EXPECT_EQ(q.Queued(), 3u);
    EXPECT_EQ(TakeAll(q), (Texts{"s=online", "a=2", "b=1", "c=new"}));
    EXPECT_EQ(TakeAll(q), Texts{});
    q.SetBrokerAway(false);
    q.StartSweep();  // a new connection: every topic's newest once more
    EXPECT_EQ(TakeAll(q), (Texts{"a=2", "b=1", "c=new", "s=online"}));
    for (const char* v : {"3", "4"}) {  // with the broker there, the queue takes every change
        q.Set(a, v);
        q.Set(b, v);
        q.Set(c, v);
    }
    EXPECT_EQ(q.Dropped(), 1u);
    EXPECT_EQ(TakeAll(q), (Texts{"a=4", "b=4", "c=4"}));
}

TEST(PublishQueue, ASweepGoesAfterTheChangesWaitingAndSendsEachTopicOnce) {
    PublishQueue q(10);
    const uint32_t a = q.Add("a", 0, true), b = q.Add("b", 0, true);
    q.Add("never", 0, true);  // nothing to say yet
    q.Set(a, "1");
    q.Set(b, "1");
    EXPECT_EQ(TakeAll(q).size(), 2u);
    q.Set(b, "2");
    q.StartSweep();
    std::vector<PublishQueue::Message> taken;
    EXPECT_EQ(q.Take(&taken, 1), 1u);
    EXPECT_EQ(taken[0].payload, "2");  // the change first, and not again in the sweep
    EXPECT_EQ(TakeAll(q), Texts{"a=1"});
}

TEST(PublishQueue, ManyThreadsSetWhileOneTakes) {
    constexpr int kThreads = 4, kTopics = 100, kRounds = 2000;
    PublishQueue q(kTopics);
    std::vector<uint32_t> ids;
    for (int i = 0; i < kTopics; ++i) ids.push_back(q.Add("t" + std::to_string(i), 0, true));
    std::atomic<int> running{kThreads};
    std::vector<std::thread> setters;
    for (int t = 0; t < kThreads; ++t) {
        setters.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) q.Set(ids[(r + t) % kTopics], std::to_string(r));
            running.fetch_sub(1);
        });
    }
    std::map<std::string, int> last;
    std::vector<PublishQueue::Message> taken;
    while (running.load() > 0 || q.Queued() > 0) {
        q.Wait(std::chrono::milliseconds(5));
        taken.clear();
        q.Take(&taken, 64);
        for (const auto& m : taken) last[*m.topic] = std::stoi(m.payload);
    }
    for (auto& s : setters) s.join();
    EXPECT_EQ(q.Dropped(), 0u);
    EXPECT_EQ(last.size(), static_cast<size_t>(kTopics));
}

}  // namespace
}  // namespace oxqel::bridge
