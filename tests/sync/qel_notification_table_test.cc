// The fixed notification table: chain formula, capacity, replacement of a recorded key, and the
// reuse of records in the order they were freed.
#include "services/qel_notification_table.h"

#include <gtest/gtest.h>

namespace {

using oxqel::NotificationTable;
using oxqel::NotificationTarget;

// Builds addresses that differ only in the last net id byte and the port, so the tests can vary
// one part of the key at a time.
RovAddr_ Server(uint8_t last, unsigned short port = 851) {
    return RovAddr_(RovNetId_{{10, 1, 2, 3, 1, last}}, port);
}

// The two callbacks do nothing; the tests only compare their addresses to tell which target a
// record holds.
void OnItem(RovAddr_*, QelNotificationHeader*, uint32_t) {}
void OnOtherItem(RovAddr_*, QelNotificationHeader*, uint32_t) {}

TEST(NotificationTableTest, ChainIsTheWrappedSumModulo19) {
    struct Case {
        RovNetId_ id;
        unsigned short port;
        uint32_t handle;
        uint32_t chain;
    };
    const Case cases[] = {
        {{{10, 10, 2, 3, 1, 1}}, 851, 1, (0x03020A0Au + 0x0101u + 851u + 1u) % 19},
        {{{0, 0, 0, 0, 0, 0}}, 0, 0, 0},
        {{{0, 0, 0, 0, 0, 0}}, 0, 20, 1},
        // The sum wraps at 32 bits before the modulo is taken.
        {{{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}}, 0, 1, 0},
        {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         0xFFFF,
         0xFFFFFFFF,
         static_cast<uint32_t>(0xFFFFFFFFu + 0xFFFFu + 0xFFFFu + 0xFFFFFFFFu) % 19},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NotificationTable::ChainOf(RovAddr_(c.id, c.port), c.handle), c.chain)
            << c.handle;
    }
}

TEST(NotificationTableTest, RecordsAreFoundByServerAndHandle) {
    auto table = NotificationTable::Create();
    ASSERT_TRUE(table);
    // A made-up address that is stored and compared but never points to an object, so nothing may
    // dereference it.
    CQelNotificationClient* client = reinterpret_cast<CQelNotificationClient*>(0x1000);
    // All three records use handle 7 and differ only in net id or port, so each part of the
    // address has to count in the key.
    ASSERT_TRUE(table->Insert(Server(1), 7, {OnItem, nullptr, 11}));
    ASSERT_TRUE(table->Insert(Server(2), 7, {nullptr, client, 22}));  // same handle, other server
    ASSERT_TRUE(table->Insert(Server(1, 852), 7, {OnOtherItem, nullptr, 33}));  // other port
    EXPECT_EQ(table->Count(), 3u);

    // Reused for each lookup; the distinct user values 11, 22 and 33 expose a Find that returns
    // true without filling it.
    NotificationTarget t;
    ASSERT_TRUE(table->Find(Server(1), 7, &t));
    EXPECT_EQ(t.callback, &OnItem);
    EXPECT_EQ(t.user, 11u);
    ASSERT_TRUE(table->Find(Server(2), 7, &t));
    EXPECT_EQ(t.client, client);
    EXPECT_EQ(t.user, 22u);
    ASSERT_TRUE(table->Find(Server(1, 852), 7, &t));
    EXPECT_EQ(t.user, 33u);
    EXPECT_FALSE(table->Find(Server(1), 8, &t));
    EXPECT_FALSE(table->Find(Server(3), 7, &t));
}

TEST(NotificationTableTest, RecordedKeyGetsTheNewTargetAndKeepsTheCount) {
    auto table = NotificationTable::Create();
    ASSERT_TRUE(table->Insert(Server(1), 7, {OnItem, nullptr, 1}));
    ASSERT_TRUE(table->Insert(Server(1), 7, {OnOtherItem, nullptr, 2}));
    EXPECT_EQ(table->Count(), 1u);
    NotificationTarget t;
    ASSERT_TRUE(table->Find(Server(1), 7, &t));
    EXPECT_EQ(t.callback, &OnOtherItem);
    EXPECT_EQ(t.user, 2u);
}

TEST(NotificationTableTest, HoldsExactly1024Records) {
    auto table = NotificationTable::Create();
    // With one server and consecutive handles, the 19 chains get 53 or 54 records each, so the
    // lookups below also cover long chains.
    for (uint32_t h = 0; h < NotificationTable::kCapacity; ++h) {
        ASSERT_TRUE(table->Insert(Server(1), h, {OnItem, nullptr, h})) << h;
    }
    EXPECT_TRUE(table->Full());
    // 5000 lies outside the handles 0 to 1023 just recorded, so it is a new key and would need a
    // free record.
    EXPECT_FALSE(table->Insert(Server(1), 5000, {OnItem, nullptr, 0}));
    // A recorded key can still be updated in a full table.
    EXPECT_TRUE(table->Insert(Server(1), 5, {OnOtherItem, nullptr, 0}));
    // Neither the refused insert nor the update may have cost an existing record.
    for (uint32_t h = 0; h < NotificationTable::kCapacity; ++h) {
        NotificationTarget t;
        ASSERT_TRUE(table->Find(Server(1), h, &t)) << h;
    }
    EXPECT_TRUE(table->Remove(Server(1), 100));
    EXPECT_FALSE(table->Full());
    EXPECT_TRUE(table->Insert(Server(1), 5000, {OnItem, nullptr, 0}));
}

TEST(NotificationTableTest, FreedRecordsAreReusedInTheOrderTheyWereFreed) {
    auto table = NotificationTable::Create();
    EXPECT_EQ(table->NextFreeIndex(), 0u);
    for (uint32_t h = 0; h < 4; ++h) ASSERT_TRUE(table->Insert(Server(1), h, {}));
    EXPECT_EQ(table->NextFreeIndex(), 4u);  // ascending at first
    // Fill the rest, then free records 2, 0, 3 in that order.
    for (uint32_t h = 4; h < NotificationTable::kCapacity; ++h) {
        // With no unused record left, the next free indexes can come only from the three removals
        // below.
        ASSERT_TRUE(table->Insert(Server(1), h, {}));
    }
    // The capacity itself, one past the last index, means that no record is free.
    EXPECT_EQ(table->NextFreeIndex(), NotificationTable::kCapacity);
    // The records were taken in ascending order, so handle h sits in record h, and removing handle
    // 2 frees record 2.
    ASSERT_TRUE(table->Remove(Server(1), 2));
    ASSERT_TRUE(table->Remove(Server(1), 0));
    ASSERT_TRUE(table->Remove(Server(1), 3));
    // A repeated removal must not put record 3 on the free list twice; the count below and the
    // final check after the loop would show it.
    EXPECT_FALSE(table->Remove(Server(1), 3));
    EXPECT_EQ(table->Count(), NotificationTable::kCapacity - 3);
    for (size_t expected : {2u, 0u, 3u}) {
        EXPECT_EQ(table->NextFreeIndex(), expected);
        // Another server makes these new keys, so each insert has to take a free record.
        ASSERT_TRUE(table->Insert(Server(9), static_cast<uint32_t>(expected), {}));
    }
    EXPECT_EQ(table->NextFreeIndex(), NotificationTable::kCapacity);
}

TEST(NotificationTableTest, RemovingFromTheMiddleOfAChainKeepsTheOthers) {
    auto table = NotificationTable::Create();
    // Handles 0, 19 and 38 of one server share a chain.
    for (uint32_t h : {0u, 19u, 38u})
        ASSERT_TRUE(table->Insert(Server(1), h, {OnItem, nullptr, h}));
    ASSERT_EQ(NotificationTable::ChainOf(Server(1), 0), NotificationTable::ChainOf(Server(1), 38));
    ASSERT_TRUE(table->Remove(Server(1), 19));
    NotificationTarget t;
    EXPECT_TRUE(table->Find(Server(1), 0, &t));
    EXPECT_FALSE(table->Find(Server(1), 19, &t));
    ASSERT_TRUE(table->Find(Server(1), 38, &t));
    EXPECT_EQ(t.user, 38u);
}

}  // namespace

// After a reconnection every record waits for its renewal: out of the chains, so that neither its
// items nor a new registration that gets its old handle meet it; found under its old key by
// Remove and Rekey until it has a new one.
TEST(NotificationTableTest, StaleRecordsWaitForTheirNewHandles) {
    auto table = NotificationTable::Create();
    ASSERT_TRUE(table);
    const oxqel::NotificationRegistration reg{0x4020, 8, {4, QELTRANS_SERVERCYCLE, 0, 100, {}}};
    ASSERT_TRUE(table->Insert(Server(1), 5, {OnItem, nullptr, 1}, reg));
    ASSERT_TRUE(table->Insert(Server(1), 1, {OnItem, nullptr, 2}));
    ASSERT_TRUE(table->Insert(Server(1), 9, {OnItem, nullptr, 3}));
    table->MarkAllStale();
    EXPECT_EQ(table->Count(), 3u);
    NotificationTarget t;
    EXPECT_FALSE(table->Find(Server(1), 5, &t));

    size_t index = 0;
    oxqel::NotificationRenewal r;
    ASSERT_TRUE(table->NextStale(&index, &r));
    EXPECT_EQ(r.handle, 5u);
    EXPECT_EQ(r.target.user, 1u);
    EXPECT_EQ(r.registration.indexOffset, 8u);
    EXPECT_EQ(r.registration.attrib.cycleTime, 100u);
    // Its new handle is the old one of the next: they stay two records.
    ASSERT_TRUE(table->Rekey(Server(1), 5, Server(1), 1));
    ASSERT_TRUE(table->Find(Server(1), 1, &t));
    EXPECT_EQ(t.user, 1u);
    ASSERT_TRUE(table->NextStale(&index, &r));
    EXPECT_EQ(r.handle, 1u);
    EXPECT_EQ(r.target.user, 2u);
    ASSERT_TRUE(table->Rekey(Server(1), 1, Server(1), 2));
    ASSERT_TRUE(table->Find(Server(1), 2, &t));
    EXPECT_EQ(t.user, 2u);
    ASSERT_TRUE(table->Find(Server(1), 1, &t));
    EXPECT_EQ(t.user, 1u);

    EXPECT_TRUE(table->Remove(Server(1), 9)) << "the application deletes one still stale";
    EXPECT_FALSE(table->NextStale(&index, &r));
    EXPECT_FALSE(table->Rekey(Server(1), 9, Server(1), 3));
    EXPECT_EQ(table->Count(), 2u);
    // A key that another record has already: the renewed one goes.
    table->MarkAllStale();
    ASSERT_TRUE(table->Insert(Server(1), 4, {OnOtherItem, nullptr, 9}));
    ASSERT_TRUE(table->Rekey(Server(1), 1, Server(1), 4));
    ASSERT_TRUE(table->Find(Server(1), 4, &t));
    EXPECT_EQ(t.user, 9u);
    EXPECT_EQ(table->Count(), 2u);
}
