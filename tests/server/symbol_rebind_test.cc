#include <gtest/gtest.h>

#include <string>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

// Version 1 of a table, and an online change in which ST gains a member in front of X and Y,
// GONE disappears and NEW appears.
Bytes Version(int v) {
    SymbolTableBuilder b;
    if (v == 1) {
        b.Struct("ST").Member("X", "INT").Member("Y", "INT");
        b.Symbol("GONE", "ST", kGroup, 100);
    } else {
        b.Struct("ST").Member("W", "DINT").Member("X", "INT").Member("Y", "INT");
        b.Symbol("NEW", "ST", kGroup, 100);
    }
    b.Array("ARR", "INT", {{0, 9}});
    b.Symbol("S", "ST", kGroup, 0);
    b.Symbol("A", "ARR", kGroup, 20);
    b.Symbol("P", "POINTER TO ST", kGroup, 40);
    b.SetMaxDynSymbols(50);
    b.SetOnlineChange(v != 1);
    return Built(b);
}

TEST(SymbolRebindTest, DynamicHandlesFollowTheirNamesAcrossAnOnlineChange) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(Version(1)), 0u);
    const uint32_t sy = HandleOf(server, "S.Y");
    const uint32_t a3 = HandleOf(server, "A[3]");
    const uint32_t whole = HandleOf(server, "A[T]");
    const uint32_t py = HandleOf(server, "P^.Y");
    ASSERT_EQ(HandleOf(server, "S.Y"), sy);  // two grants

    ASSERT_EQ(server.Download(Version(2)), 0u);
    QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(sy);
    EXPECT_EQ(e->iOffs, 6u);
    EXPECT_EQ(e->refCount, 2u);
    EXPECT_EQ(e->pSymbolArrayEntry->pSymbol, server.QelGetSymbolByName("S"));
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(a3)->iOffs, 26u);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(whole)->elementCount, 10u);
    QelDynSymbolArrayEntry* p = server.QelGetDynSymbolArrayEntry(py);
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(p->next->iOffs, 6u);
    EXPECT_TRUE(p->next->chained);
    EXPECT_EQ(server.nUsedDynSymbols, 5u);  // four heads and one chained entry
    EXPECT_EQ(server.nInvalidDynSymbols, 0u);
    // The name asked again finds the rebound handle.
    EXPECT_EQ(HandleOf(server, "s.y"), sy);
    EXPECT_EQ(e->refCount, 3u);
}

TEST(SymbolRebindTest, HandlesWhoseSymbolVanishedStayInactiveUntilReleased) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(Version(1)), 0u);
    const uint32_t gone = HandleOf(server, "GONE.Y");
    ASSERT_EQ(server.Download(Version(2)), 0u);
    QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(gone);
    EXPECT_EQ(e->pSymbolArrayEntry, nullptr);
    EXPECT_EQ(e->refCount, 1u);
    EXPECT_EQ(server.nInvalidDynSymbols, 1u);
    ASSERT_TRUE(server.log.Has(
        "CQelWatchServerR3::QelSymbolDownload2 (Online Change) Symbol '%s' removed"));
    EXPECT_EQ(server.log.reports.back().strings, std::vector<std::string>{"GONE.Y"});

    // A second online change carries the inactive handle over.
    ASSERT_EQ(server.Download(Version(2)), 0u);
    e = server.QelGetDynSymbolArrayEntry(gone);
    EXPECT_EQ(e->pSymbolArrayEntry, nullptr);
    EXPECT_EQ(server.nInvalidDynSymbols, 1u);
    EXPECT_EQ(server.QelReleaseHandle(gone), 0u);
    EXPECT_EQ(server.nInvalidDynSymbols, 0u);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
    EXPECT_EQ(server.QelReleaseHandle(gone), kQelErrInvalidIndexOffset);
}

TEST(SymbolRebindTest, AChangedSizeLeavesTheHandleInactive) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(Version(1)), 0u);
    const uint32_t h = HandleOf(server, "S.X");
    SymbolTableBuilder b;
    b.Struct("ST").Member("X", "DINT").Member("Y", "INT");
    b.Symbol("S", "ST", kGroup, 0);
    b.SetMaxDynSymbols(50);
    b.SetOnlineChange(true);
    ASSERT_EQ(server.Download(Built(b)), 0u);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(h)->pSymbolArrayEntry, nullptr);
    EXPECT_EQ(server.nInvalidDynSymbols, 1u);
}

TEST(SymbolRebindTest, AChainLongerThanTheRebindingBufferLeavesTheHandleInactive) {
    auto table = [](bool online, unsigned depth) {
        SymbolTableBuilder b;
        std::string type = "INT";
        for (unsigned i = 0; i < depth; ++i) type = "POINTER TO " + type;
        b.Symbol("PP", type, kGroup, 0);
        b.SetMaxDynSymbols(100);
        b.SetOnlineChange(online);
        return Built(b);
    };
    for (unsigned depth : {kRebindBufferEntries - 1, kRebindBufferEntries}) {
        TestWatchServer server;
        ASSERT_EQ(server.Download(table(false, depth)), 0u);
        const uint32_t h = HandleOf(server, "PP" + std::string(depth, '^'));
        ASSERT_NE(h, 0u);
        EXPECT_EQ(ChainLength(server.QelGetDynSymbolArrayEntry(h)), depth + 1);
        ASSERT_EQ(server.Download(table(true, depth)), 0u);
        const bool fits = depth + 1 <= kRebindBufferEntries;
        EXPECT_EQ(server.QelGetDynSymbolArrayEntry(h)->pSymbolArrayEntry != nullptr, fits) << depth;
        EXPECT_EQ(server.nInvalidDynSymbols, fits ? 0u : 1u) << depth;
    }
}

TEST(SymbolRebindTest, WithoutAWorkBufferBothTablesAreDropped) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(Version(1)), 0u);
    ASSERT_NE(HandleOf(server, "S.Y"), 0u);
    server.failAllocOfSize = sizeof(QelDynSymbolArrayEntry) * kRebindBufferEntries;
    EXPECT_EQ(server.Download(Version(2)), kQelErrNoMemory);
    EXPECT_EQ(server.SymbolsAvailable(), 0);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
    EXPECT_TRUE(server.log.Has("CQelWatchServerR3::QelSymbolDownload2, failed!"));
}

TEST(SymbolRebindTest, AFreshDownloadInvalidatesEveryHandle) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(Version(1)), 0u);
    const uint32_t h = HandleOf(server, "S.Y");
    ASSERT_EQ(server.Download(Version(1)), 0u);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(h)->refCount, 0u);
    EXPECT_NE(HandleOf(server, "S.Y") >> 24, h >> 24);
}

}  // namespace
}  // namespace oxqel::test
