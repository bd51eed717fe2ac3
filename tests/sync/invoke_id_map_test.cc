// The invoke-id map of the blocking client and the synchronous port: lookup by exact id, reuse of
// entries, and the two counter rules of ChooseId.
#include "transport/invoke_id_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Map = oxqel::InvokeIdMap<int>;
using Counter = Map::Counter;

TEST(InvokeIdMapTest, InsertLookupRemoveByExactId) {
    Map map(1);
    int a = 1, b = 2, c = 3;
    // 5 and 22 share a bucket; 0xFFFFFFFF is an id like any other.
    ASSERT_TRUE(map.Insert(5, &a));
    ASSERT_TRUE(map.Insert(22, &b));
    ASSERT_TRUE(map.Insert(0xFFFFFFFF, &c));
    EXPECT_EQ(map.Count(), 3u);
    EXPECT_EQ(map.Lookup(5), &a);
    EXPECT_EQ(map.Lookup(22), &b);
    EXPECT_EQ(map.Lookup(0xFFFFFFFF), &c);
    EXPECT_EQ(map.Lookup(39), nullptr);

    ASSERT_TRUE(map.Insert(22, &c));  // replaces, count stays
    EXPECT_EQ(map.Count(), 3u);
    EXPECT_EQ(map.Lookup(22), &c);

    EXPECT_TRUE(map.Remove(5));
    EXPECT_FALSE(map.Remove(5));
    EXPECT_EQ(map.Lookup(5), nullptr);
    EXPECT_EQ(map.Lookup(22), &c);
    EXPECT_EQ(map.Count(), 2u);
}

TEST(InvokeIdMapTest, ManyEntriesAcrossBlocksStayReachable) {
    Map map(0);
    std::vector<int> values(1000);
    for (uint32_t i = 0; i < values.size(); ++i) ASSERT_TRUE(map.Insert(i * 7, &values[i]));
    for (uint32_t i = 0; i < values.size(); i += 2) ASSERT_TRUE(map.Remove(i * 7));
    for (uint32_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(map.Lookup(i * 7), i % 2 ? &values[i] : nullptr) << i;
    }
    // Freed entries are taken again.
    for (uint32_t i = 0; i < values.size(); i += 2) ASSERT_TRUE(map.Insert(i * 7, &values[i]));
    EXPECT_EQ(map.Count(), values.size());
}

TEST(InvokeIdMapTest, AdvancingCounterRisesAndSkipsWaitingIds) {
    Map map(1);
    EXPECT_EQ(map.ChooseId(Counter::kAdvance), 1u);
    EXPECT_EQ(map.ChooseId(Counter::kAdvance), 2u);
    EXPECT_EQ(map.nextInvokeId, 3u);

    // Ids 1 and 2 still waiting and the counter back at 1: the next call gets 3.
    int v = 0;
    ASSERT_TRUE(map.Insert(1, &v));
    ASSERT_TRUE(map.Insert(2, &v));
    map.nextInvokeId = 1;
    EXPECT_EQ(map.ChooseId(Counter::kAdvance), 3u);
    EXPECT_EQ(map.nextInvokeId, 4u);
}

TEST(InvokeIdMapTest, AdvancingCounterWrapsThroughZero) {
    Map map(0xFFFFFFFE);
    int v = 0;
    ASSERT_TRUE(map.Insert(0xFFFFFFFF, &v));
    ASSERT_TRUE(map.Insert(0, &v));
    EXPECT_EQ(map.ChooseId(Counter::kAdvance), 0xFFFFFFFEu);
    EXPECT_EQ(map.nextInvokeId, 0xFFFFFFFFu);
    EXPECT_EQ(map.ChooseId(Counter::kAdvance), 1u);  // skips 0xFFFFFFFF and 0
    EXPECT_EQ(map.nextInvokeId, 2u);

    Map empty(0xFFFFFFFF);
    EXPECT_EQ(empty.ChooseId(Counter::kAdvance), 0xFFFFFFFFu);
    EXPECT_EQ(empty.nextInvokeId, 0u);
}

TEST(InvokeIdMapTest, KeepingCounterStaysOnTheChosenId) {
    Map map(0);
    EXPECT_EQ(map.ChooseId(Counter::kKeep), 0u);
    EXPECT_EQ(map.ChooseId(Counter::kKeep), 0u);  // one call at a time: always the same id
    int v = 0;
    ASSERT_TRUE(map.Insert(0, &v));
    ASSERT_TRUE(map.Insert(1, &v));
    EXPECT_EQ(map.ChooseId(Counter::kKeep), 2u);
    EXPECT_EQ(map.nextInvokeId, 2u);

    Map wrap(0xFFFFFFFF);
    ASSERT_TRUE(wrap.Insert(0xFFFFFFFF, &v));
    EXPECT_EQ(wrap.ChooseId(Counter::kKeep), 0u);
    EXPECT_EQ(wrap.nextInvokeId, 0u);
}

}  // namespace
