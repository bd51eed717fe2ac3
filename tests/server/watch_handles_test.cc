// Watches on symbol handles: the checks of a registration, whole arrays delivered element by
// element over the task's cycle, and the refresh of list 0 after a fresh download.
#include <gtest/gtest.h>
#include <oxqel/symbol_builder.h>

#include <tuple>
#include <vector>

#include "server/symbol_tables.h"
#include "server/watch_test_binding.h"

namespace oxqel::test {
namespace {

// Transmission mode 5: the watch is sampled at each update of its task, whether the value changed
// or not.
constexpr int32_t kTaskCycle = 5;

// Builds the symbol table the tests download. The offsets matter to them: MAIN.V takes bytes 0 and
// 1, MAIN.A 8 to 23, MAIN.B 24 to 27, MAIN.BITS 28 and 29, and MAIN.P starts at 32. Without the
// array, its type stays but the symbol is missing.
Bytes Table(bool withArray = true, bool onlineChange = false) {
    SymbolTableBuilder b;
    b.Array("A_T", "DINT", {{0, 3}});
    b.Array("B_T", "INT", {{1, 2}});
    b.Array("BITS_T", "BIT", {{0, 15}});
    b.Symbol("MAIN.V", "INT", kGroup, 0);
    if (withArray) b.Symbol("MAIN.A", "A_T", kGroup, 8);
    b.Symbol("MAIN.B", "B_T", kGroup, 24);
    b.Symbol("MAIN.BITS", "BITS_T", kGroup, 28);
    b.Symbol("MAIN.P", "POINTER TO INT", kGroup, 32);
    // The handle check below relies on this size: index 150 lies within the pool without being
    // handed out, while 0x7FFFFF lies beyond it.
    b.SetMaxDynSymbols(200);
    // An online change leaves handles given out before it valid in their version; a fresh download
    // ends them.
    b.SetOnlineChange(onlineChange);
    return Built(b);
}

class HandleWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Map(kGroup, 64);
        ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
        ASSERT_EQ(server.Download(Table()), 0u);
    }
    // Handle 0 stands for a failed lookup. The check does not stop the test, so a wrong name also
    // shows in what follows.
    uint32_t Handle(const std::string& name) {
        const uint32_t h = HandleOf(server, name);
        EXPECT_NE(h, 0u) << name;
        return h;
    }
    // (time, handle, data) of every item sent since the last call.
    std::vector<std::tuple<int64_t, uint32_t, Bytes>> Items() {
        // Flattens streams and blocks in the order they were sent. An item with empty data is
        // kept, as that is how a watch reports its end.
        std::vector<std::tuple<int64_t, uint32_t, Bytes>> items;
        for (const Notification& n : server.TakeNotifications()) {
            for (const NotifiedBlock& b : n.blocks) {
                for (const NotifiedItem& i : b.items) items.emplace_back(b.time, i.handle, i.data);
            }
        }
        return items;
    }
    WatchServer server;
};

TEST_F(HandleWatchTest, RegistrationsOnHandlesAreChecked) {
    // The top byte of a handle is the symbol version, so adding 1 << 24 to a good handle makes it
    // one of another version.
    const uint32_t version = uint32_t{server.symbolVersion} << 24;
    // The dereferenced pointer is resolved through a chain of entries. Its head has the handle a
    // client gets; the links behind it are no handles to register on.
    const uint32_t pointer = Handle("MAIN.P^");
    const QelDynSymbolArrayEntry* head = server.QelGetDynSymbolArrayEntry(pointer);
    // Both must hold before the table below reads head->next->handle.
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->next, nullptr);
    struct Case {
        const char* what;
        uint32_t handle;
        uint32_t result;
    };
    // The calls of Handle run while the table is built, so MAIN.A[2] has its dynamic entry before
    // any registration is tried.
    const Case cases[] = {
        {"static", Handle("MAIN.V"), 0},
        {"another version", Handle("MAIN.V") + (1u << 24), kQelErrSymbolVersionInvalid},
        {"static beyond the table", version | 0x7FFFFF, kQelErrInvalidIndexOffset},
        {"dynamic", Handle("MAIN.A[2]"), 0},
        {"dynamic not handed out", version | kQelHandleDynamic | 150, kQelErrInvalidIndexOffset},
        {"inside a chain", head->next->handle, kQelErrInvalidIndexOffset},
        {"dynamic beyond the pools", version | kQelHandleDynamic | 0x7FFFFF,
         kQelErrInvalidIndexOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length of 4 is taken for MAIN.V too, although that is an INT of two bytes: these
        // checks are about the handle.
        const auto answer =
            server.AddNotification(kQelIgSymValueByHandle, c.handle, Attrib(4, 3, 0, 0));
        EXPECT_EQ(answer.result, c.result);
        // A handle of 0 and an error code must come together, in both directions.
        EXPECT_EQ(answer.handle == 0, c.result != 0);
    }
}

TEST_F(HandleWatchTest, AHandleWhoseSymbolVanishedIsNotActive) {
    const uint32_t element = Handle("MAIN.A[1]");
    // An online change to a table without MAIN.A: the version in the handle still fits, so the
    // refusal is about the symbol and not about the version.
    ASSERT_EQ(server.Download(Table(false, true)), 0u);
    EXPECT_EQ(server.AddNotification(kQelIgSymValueByHandle, element, Attrib(4, 3, 0, 0)).result,
              kQelErrSymbolNotActive);
}

TEST_F(HandleWatchTest, HandlesAndTheSymbolVersionAreSampledThroughTheirValues) {
    *server.At(kGroup, 0) = 0x34;
    *server.At(kGroup, 1) = 0x12;
    *server.At(kGroup, 16) = 0x0D;  // MAIN.A[2]
    // Mode 4 goes to list 1, which is also the list of task 0, so one update serves these three
    // watches in the order of their registration.
    const uint32_t v =
        server.AddNotification(kQelIgSymValueByHandle, Handle("MAIN.V"), Attrib(2, 4, 0, 0)).handle;
    const uint32_t a = server
                           .AddNotification(kQelIgSymValueByHandle, Handle("MAIN.A[2]"),
                                            Attrib(4, kTaskCycle, 0, 0))
                           .handle;
    const uint32_t version = server.AddNotification(kQelIgSymVersion, 0, Attrib(1, 4, 0, 0)).handle;
    server.QelUpdateWatches(1, 0);
    using Item = std::tuple<int64_t, uint32_t, Bytes>;
    EXPECT_EQ(Items(), (std::vector<Item>{{1, v, Hex("34 12")},
                                          {1, a, Hex("0D 00 00 00")},
                                          {1, version, {server.symbolVersion}}}));

    // A fresh download makes the handles another version's: their watches end, and the
    // version's watch delivers the new one.
    ASSERT_EQ(server.Download(Table()), 0u);
    // MAIN.V kept its bytes, so its on-change watch would be silent here; the empty item comes
    // from the ended handle. The version watch goes on, as it does not hang on a handle.
    server.QelUpdateWatches(2, 0);
    EXPECT_EQ(Items(),
              (std::vector<Item>{{2, v, {}}, {2, a, {}}, {2, version, {server.symbolVersion}}}));
}

TEST_F(HandleWatchTest, WholeArraysDeliverTheirElementsOverTheTaskCycle) {
    // MAIN.A gets 10 to 13, one byte in each four-byte element, and MAIN.B gets 20 and 21, so each
    // expected item shows which element it came from.
    for (uint8_t i = 0; i < 4; ++i) *server.At(kGroup, 8 + 4 * i) = 10 + i;
    *server.At(kGroup, 24) = 20;
    *server.At(kGroup, 26) = 21;
    *server.At(kGroup, 0) = 5;
    const uint32_t a = server
                           .AddNotification(kQelIgSymValueByHandle, Handle("MAIN.A[T]"),
                                            Attrib(4, kTaskCycle, 0, 0))
                           .handle;
    const uint32_t b = server
                           .AddNotification(kQelIgSymValueByHandle, Handle("MAIN.B[T]"),
                                            Attrib(2, kTaskCycle, 0, 0))
                           .handle;
    // A watch by group and offset runs beside the arrays to show that a plain value is sampled
    // once per update and not once per step.
    uint32_t scalar = 0;
    ASSERT_EQ(server.Watch(kGroup, 0, 1, kTaskCycle, 0, 0, &scalar), 0u);
    // On change, a whole array delivers nothing.
    ASSERT_EQ(
        server.AddNotification(kQelIgSymValueByHandle, Handle("MAIN.A[T]"), Attrib(4, 4, 0, 0))
            .result,
        0u);

    // A task cycle of 1200 in lcm(4, 2) = 4 steps of 300; without one, element 0 only.
    server.watchCycleTime = 1200;
    server.QelUpdateWatches(1000, 0);
    using Item = std::tuple<int64_t, uint32_t, Bytes>;
    EXPECT_EQ(Items(), (std::vector<Item>{{1000, a, Hex("0A 00 00 00")},
                                          {1000, b, Hex("14 00")},
                                          {1000, scalar, Hex("05")},
                                          {1300, a, Hex("0B 00 00 00")},
                                          {1600, a, Hex("0C 00 00 00")},
                                          {1600, b, Hex("15 00")},
                                          {1900, a, Hex("0D 00 00 00")}}));
    // With no cycle time there is nothing to spread the elements over, so all items bear the time
    // of the update itself.
    server.watchCycleTime = 0;
    server.QelUpdateWatches(2000, 0);
    EXPECT_EQ(Items(), (std::vector<Item>{{2000, a, Hex("0A 00 00 00")},
                                          {2000, b, Hex("14 00")},
                                          {2000, scalar, Hex("05")}}));
}

TEST_F(HandleWatchTest, ABitArrayDeliversOneBitPerElement) {
    *server.At(kGroup, 28) = 0xA5;
    *server.At(kGroup, 29) = 0x01;
    ASSERT_EQ(server
                  .AddNotification(kQelIgSymValueByHandle, Handle("MAIN.BITS[T]"),
                                   Attrib(1, kTaskCycle, 0, 0))
                  .result,
              0u);
    // Sixteen elements over 1600 give steps of 100, one bit in each.
    server.watchCycleTime = 1600;
    server.QelUpdateWatches(1000, 0);
    Bytes bits;
    // Items arrive in the order of their times, so the bits line up with the array's indexes.
    for (const auto& [time, handle, data] : Items()) {
        ASSERT_EQ(data.size(), 1u);
        bits.push_back(data[0]);
    }
    // The lowest bit comes first: 0xA5 gives 1 0 1 0 0 1 0 1, then 0x01 gives a 1 and seven zeros.
    // Each bit travels as a whole byte of 0 or 1.
    EXPECT_EQ(bits, Hex("01 00 01 00 00 01 00 01 01 00 00 00 00 00 00 00"));
}

TEST_F(HandleWatchTest, AnArrayNotMappedWholeEndsItsWatch) {
    // Elements 0 to 2 lie within the 20 bytes, element 3 at 20 to 23 does not. The watch ends as a
    // whole instead of delivering the first three.
    server.Map(kGroup, 20);  // MAIN.A takes the bytes 8 to 23
    const uint32_t a = server
                           .AddNotification(kQelIgSymValueByHandle, Handle("MAIN.A[T]"),
                                            Attrib(4, kTaskCycle, 0, 0))
                           .handle;
    server.QelUpdateWatches(1000, 0);
    EXPECT_EQ(Items(), (std::vector<std::tuple<int64_t, uint32_t, Bytes>>{{1000, a, {}}}));
    // It was the client's only watch, so the client goes with it.
    EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
}

TEST_F(HandleWatchTest, ListZeroIsRefreshedAfterEachFreshDownload) {
    *server.At(kGroup, 0) = 9;
    uint32_t handle = 0;
    ASSERT_EQ(server.Watch(kGroup, 0, 1, kTaskCycle, 0, 0xFFFFFFFF, &handle), 0u);
    // The refresh takes its time from the server's clock, since no update passes one in; the item
    // below bears this 500.
    server.now = 500;
    // Handles and layout stay usable across an online change, and list 0 is left alone.
    ASSERT_EQ(server.Download(Table(true, true)), 0u);  // an online change
    EXPECT_TRUE(Items().empty());
    ASSERT_EQ(server.Download(Table()), 0u);
    EXPECT_EQ(Items(), (std::vector<std::tuple<int64_t, uint32_t, Bytes>>{{500, handle, {9}}}));
}

}  // namespace
}  // namespace oxqel::test
