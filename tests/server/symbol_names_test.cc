#include <gtest/gtest.h>

#include <string>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

// Names of every form over one table.
Bytes NamesTable(uint32_t maxDyn = 200) {
    SymbolTableBuilder b;
    b.Struct("ST_BA").Member("BA", "INT").Member("B", "DINT");
    b.Struct("ST_C").Member("C", "INT");
    b.Struct("ST_B_BA").Member("B", "INT").Member("BA", "ST_C");
    b.Array("ARR", "INT", {{1, 3}, {0, 1}});
    b.Array("ARR1", "INT", {{0, 9}});
    b.Struct("ST_P").Member("P", "POINTER TO INT").Member("V", "INT");
    b.Struct("ST_BITS").Bit("B0", 0).Bit("B3", 3);
    b.Struct("ST_PROP").Member("V", "INT").Property("PR", "DINT");
    b.Symbol("MAIN.S", "ST_BA", kGroup, 100);
    b.Symbol("MAIN.S2", "ST_B_BA", kGroup, 200);
    b.Symbol("MAIN.A", "ARR", kGroup, 300);
    b.Symbol("MAIN.A1", "ARR1", kGroup, 400);
    b.Symbol("MAIN.P", "POINTER TO INT", kGroup, 500);
    b.Symbol("MAIN.X", "INT", kGroup, 600);
    b.Symbol("MAIN.R", "REFERENCE TO ST_C", kGroup, 700);
    b.Symbol("MAIN.PS", "POINTER TO ST_C", kGroup, 800);
    b.Symbol("MAIN.SP", "ST_P", kGroup, 900);
    b.Symbol("MAIN.SB", "ST_BITS", kGroup, 1000);
    b.Symbol("MAIN.PR", "ST_PROP", kGroup, 1100);
    b.Symbol("MAIN.PPR", "POINTER TO ST_PROP", kGroup, 1200);
    b.Symbol("MAIN.RPR", "REFERENCE TO ST_PROP", kGroup, 1300);
    // Its bits lie beyond what a 32-bit bit address can reach.
    b.Symbol("MAIN.SBFAR", "ST_BITS", kGroup, 0x20000000);
    b.SetMaxDynSymbols(maxDyn);
    return Built(b);
}

constexpr uint32_t kP = kQelPointerSize;

struct NameCase {
    const char* name;
    uint32_t error;  // 0: resolves
    uint32_t iGroup;
    uint32_t iOffs;
    uint32_t size;
    uint32_t chain;  // entries of the chain, head included
    uint32_t elementCount;
};

const NameCase kNames[] = {
    {"MAIN.S.BA", 0, kGroup, 100, 2, 1, 0},
    {"main.s.b", 0, kGroup, 104, 4, 1, 0},  // B after BA: BA does not match "B"
    {"MAIN.S2.B", 0, kGroup, 200, 2, 1, 0},
    {"MAIN.S2.BA.C", 0, kGroup, 202, 2, 1, 0},  // after B comes A: BA is taken
    {"MAIN.A[2,1]", 0, kGroup, 306, 2, 1, 0},
    {"MAIN.A[1,0]", 0, kGroup, 300, 2, 1, 0},
    {"MAIN.A[3,1]", 0, kGroup, 310, 2, 1, 0},
    {"MAIN.A[4,0]", kQelErrInvalidArrayIndex},
    {"MAIN.A[0,0]", kQelErrInvalidArrayIndex},
    {"MAIN.A[-1,0]", kQelErrInvalidArrayIndex},
    {"MAIN.A[02,1]", kQelErrSymbolNotFound},
    {"MAIN.A[ 2,1]", kQelErrSymbolNotFound},
    {"MAIN.A[+2,1]", kQelErrSymbolNotFound},
    {"MAIN.A[2]", kQelErrSymbolNotFound},
    {"MAIN.A[2,1,0]", kQelErrSymbolNotFound},
    {"MAIN.A[2,1", kQelErrSymbolNotFound},
    {"MAIN.A[T]", kQelErrSymbolNotFound},  // two dimensions: an index list
    {"MAIN.A1[5]", 0, kGroup, 410, 2, 1, 0},
    {"MAIN.A1[T]", 0, kGroup, 400, 2, 1, 10},
    {"MAIN.A1[tail]", 0, kGroup, 400, 2, 1, 10},
    {"MAIN.P^", 0, kGroup, 500, kP, 2, 0},
    {"MAIN.X^", kQelErrSymbolNotFound},
    {"MAIN.R", 0, kGroup, 700, kP, 2, 0},
    {"MAIN.R.C", 0, kGroup, 700, kP, 2, 0},
    {"MAIN.PS^.C", 0, kGroup, 800, kP, 2, 0},
    {"MAIN.PS^.Q", kQelErrSymbolNotFound},
    {"MAIN.SP.P^", 0, kGroup, 900, kP, 2, 0},
    {"MAIN.SP.V", 0, kGroup, 908, 2, 1, 0},
    {"MAIN.SB.B3", 0, kBitGroup, 8003, 1, 1, 0},
    {"MAIN.SBFAR.B3", kQelErrSymbolNotFound},
    // A property has no place behind a pointer or reference.
    {"MAIN.PPR^.PR", kQelErrSymbolNotFound},
    {"MAIN.RPR.PR", kQelErrSymbolNotFound},
    {"MAIN.PPR^.V", 0, kGroup, 1200, kP, 2, 0},
    {"MAIN.S.Q", kQelErrSymbolNotFound},
    {"MAIN.S.", kQelErrSymbolNotFound},
    {"MAIN.NOPE", kQelErrSymbolNotFound},
    {"NOPE", kQelErrSymbolNotFound},
};

TEST(SymbolNamesTest, NamesResolveToTheirPlaceOrFailWithTheirCode) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    for (const NameCase& c : kNames) {
        uint32_t error = 0;
        const uint32_t h = HandleOf(server, c.name, &error);
        if (c.error != 0) {
            EXPECT_EQ(h, 0u) << c.name;
            EXPECT_EQ(error, c.error) << c.name;
            continue;
        }
        ASSERT_NE(h & kQelHandleDynamic, 0u) << c.name;
        EXPECT_EQ(h >> 24, 1u) << c.name;
        QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(h);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->iGroup, c.iGroup) << c.name;
        EXPECT_EQ(e->iOffs, c.iOffs) << c.name;
        EXPECT_EQ(e->size, c.size) << c.name;
        EXPECT_EQ(ChainLength(e), c.chain) << c.name;
        EXPECT_EQ(e->elementCount, c.elementCount) << c.name;
        EXPECT_EQ(e->refCount, 1u) << c.name;
        EXPECT_EQ(server.QelReleaseHandle(h), 0u) << c.name;
    }
    // Nothing is left taken, failed parses included.
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
}

TEST(SymbolNamesTest, DereferencesChainTheirTargets) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    QelDynSymbolArrayEntry* p = server.QelGetDynSymbolArrayEntry(HandleOf(server, "MAIN.P^"));
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(p->next->iGroup, kQelIgDerefPointer);
    EXPECT_EQ(p->next->iOffs, 0u);
    EXPECT_EQ(p->next->size, 2u);
    EXPECT_TRUE(p->next->chained);

    QelDynSymbolArrayEntry* r = server.QelGetDynSymbolArrayEntry(HandleOf(server, "MAIN.R"));
    EXPECT_EQ(r->next->iGroup, kQelIgDerefReference);
    EXPECT_EQ(r->next->size, 2u);
    EXPECT_TRUE(r->next->chained);

    QelDynSymbolArrayEntry* ps = server.QelGetDynSymbolArrayEntry(HandleOf(server, "MAIN.PS^.C"));
    EXPECT_EQ(ps->next->iGroup, kQelIgDerefPointer);
    EXPECT_EQ(ps->next->size, 2u);
    ASSERT_NE(ps->next->pDatatype, nullptr);
    EXPECT_EQ(std::string(ps->next->pDatatype->Name()), "C");

    // A handle of an entry inside a chain is not a client's to release.
    EXPECT_EQ(server.QelReleaseHandle(p->next->handle), kQelErrInvalidIndexOffset);
    EXPECT_EQ(server.QelReleaseHandle(r->next->handle), kQelErrInvalidIndexOffset);
}

TEST(SymbolNamesTest, PropertyMembersAddressTheirDatatypeEntry) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(HandleOf(server, "MAIN.PR.PR"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iGroup, kQelIgProperty);
    const auto* member =
        reinterpret_cast<const QelDatatypeEntry*>(server.pSymbolData->pDatatypes + e->iOffs);
    EXPECT_EQ(member, e->pDatatype);
    EXPECT_EQ(std::string(member->Name()), "PR");
}

TEST(SymbolNamesTest, WholeNamesGiveStaticHandlesInAnyCase) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    const uint32_t h = HandleOf(server, "MAIN.X");
    EXPECT_EQ(h & kQelHandleDynamic, 0u);
    EXPECT_EQ(HandleOf(server, "main.x"), h);
    EXPECT_EQ(server.QelGetSymbolByName("Main.X"),
              server.pSymbolData->pHandleTable[h & 0xFFFFFF].pSymbol);
    EXPECT_EQ(server.QelReleaseHandle(h), 0u);
}

TEST(SymbolNamesTest, NamesLongerThan529CharactersAreRefusedAtOnce) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    const std::string name = "MAIN.X" + std::string(524, ' ');
    EXPECT_EQ(name.size(), 530u);
    EXPECT_EQ(HandleOf(server, name), 0u);
    EXPECT_EQ(HandleOf(server, name.substr(0, 529)), 0u);
}

TEST(SymbolNamesTest, TheSameNameIsOneHandleReleasedAfterItsLastGrant) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    const uint32_t h = HandleOf(server, "main.s.b");
    EXPECT_EQ(HandleOf(server, "MAIN.S.B"), h);
    QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(h);
    EXPECT_EQ(e->refCount, 2u);
    EXPECT_EQ(server.nUsedDynSymbols, 1u);
    EXPECT_EQ(server.QelReleaseHandle(h), 0u);
    EXPECT_EQ(server.nUsedDynSymbols, 1u);
    EXPECT_EQ(server.QelReleaseHandle(h), 0u);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
    EXPECT_EQ(server.QelReleaseHandle(h), kQelErrInvalidIndexOffset);
}

TEST(SymbolNamesTest, AWholeArrayAndItsFirstElementAreTwoHandles) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    // Names of one length at one place: only the whole array counts its elements.
    const uint32_t whole = HandleOf(server, "MAIN.A1[T]");
    const uint32_t first = HandleOf(server, "MAIN.A1[0]");
    ASSERT_NE(first, 0u);
    EXPECT_NE(first, whole);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(first)->elementCount, 0u);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(whole)->elementCount, 10u);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(whole)->refCount, 1u);
}

TEST(SymbolNamesTest, ReleaseCodes) {
    TestWatchServer server;
    EXPECT_EQ(server.QelReleaseHandle(0x01800000), kQelErrSymbolNotActive);  // no table
    EXPECT_EQ(server.QelReleaseHandle(0x01000005), 0u);  // static: nothing to release
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    EXPECT_EQ(server.QelReleaseHandle(0x01800000), kQelErrInvalidIndexOffset);  // free entry
    EXPECT_EQ(server.QelReleaseHandle(0x01FFFFFF), kQelErrInvalidIndexOffset);  // beyond pools
}

TEST(SymbolNamesTest, AnEmptyFreeListAnswers0x716) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable(1)), 0u);
    ASSERT_NE(HandleOf(server, "MAIN.S.B"), 0u);
    uint32_t error = 0;
    EXPECT_EQ(HandleOf(server, "MAIN.S.BA", &error), 0u);
    EXPECT_EQ(error, kQelErrNoMoreHandles);
    EXPECT_TRUE(server.log.Has("CQelWatchServerR3::QelParseSymbol no more unused handles!"));
    // A pointer needs two entries; the one taken first is given back.
    ASSERT_EQ(server.Download(NamesTable(1)), 0u);
    EXPECT_EQ(HandleOf(server, "MAIN.P^", &error), 0u);
    EXPECT_EQ(error, kQelErrNoMoreHandles);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
    // So does a reference: without the second its handle would stand for the pointer itself.
    error = 0;
    EXPECT_EQ(HandleOf(server, "MAIN.R", &error), 0u);
    EXPECT_EQ(error, kQelErrNoMoreHandles);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
}

// One array A of INT with `elements` elements, and room for maxDyn dynamic entries.
Bytes ArrayTable(int32_t elements, uint32_t maxDyn) {
    SymbolTableBuilder b;
    b.Array("ARR", "INT", {{0, elements - 1}});
    b.Symbol("A", "ARR", kGroup, 0);
    b.SetMaxDynSymbols(maxDyn);
    return Built(b);
}

// The pool request of the server, as the router's port 1 receives it.
void ExpectPoolRequest(const Sent& s, uint32_t bytes) {
    Bytes payload(12);
    TestWatchServer::Put(payload, 0, 4);
    TestWatchServer::Put(payload, 4, bytes);
    TestWatchServer::Put(payload, 8, 8);
    ExpectSent(s, Route::kRequest, Addr(127, 0, 0, 1, 1, 1, 1), kQelPoolInvokeId, kQelCmdRead,
               payload);
}

TEST(SymbolNamesTest, PoolsGrowOnceAtTheThresholdThroughTheRouter) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(ArrayTable(1000, 110)), 0u);
    for (int i = 0; i < 9; ++i) ASSERT_NE(HandleOf(server, "A[" + std::to_string(i) + "]"), 0u);
    EXPECT_TRUE(server.sent.empty());
    ASSERT_NE(HandleOf(server, "A[9]"), 0u);  // 10 used: 10 + 100 reaches 110
    ASSERT_EQ(server.sent.size(), 1u);
    ExpectPoolRequest(server.sent[0], 440 * 68);
    for (int i = 10; i < 20; ++i) ASSERT_NE(HandleOf(server, "A[" + std::to_string(i) + "]"), 0u);
    EXPECT_EQ(server.sent.size(), 1u);  // one request at a time

    server.GrantPool(7, 440 * 68);
    EXPECT_EQ(server.pSymbolData->nDynSymbols, 550u);
    EXPECT_EQ(server.pSymbolData->pools[1].grant, 7u);
    EXPECT_FALSE(server.poolRequestPending);
    // Entries of the new pool carry the handles after those of pool 0.
    uint32_t last = 0;
    for (int i = 20; i < 120; ++i) last = HandleOf(server, "A[" + std::to_string(i) + "]");
    EXPECT_EQ(last, 0x01800000u | 119u);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(last), &server.pSymbolData->pools[1].entries[9]);

    // The grant ends with the table.
    server.sent.clear();
    server.QelClearSymbols();
    ASSERT_EQ(server.sent.size(), 1u);
    Bytes release(16);
    TestWatchServer::Put(release, 0, 4);
    TestWatchServer::Put(release, 8, 4);
    TestWatchServer::Put(release, 12, 7);
    ExpectSent(server.sent[0], Route::kRequest, Addr(127, 0, 0, 1, 1, 1, 1), kQelPoolInvokeId,
               kQelCmdWrite, release);
}

TEST(SymbolNamesTest, ARefusedPoolRequestCanBeMadeAgain) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(ArrayTable(100, 100)), 0u);
    ASSERT_NE(HandleOf(server, "A[0]"), 0u);
    ASSERT_EQ(server.sent.size(), 1u);
    server.GrantPool(0, 0, kQelErrNoMemory);
    EXPECT_TRUE(server.log.Has("CQelWatchServerR3::QelIncreaseDynSymPool Con Failed!"));
    ASSERT_NE(HandleOf(server, "A[1]"), 0u);
    EXPECT_EQ(server.sent.size(), 2u);
}

TEST(SymbolNamesTest, AnswersFromAnotherPortAreNotPoolGrants) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(ArrayTable(100, 100)), 0u);
    ASSERT_NE(HandleOf(server, "A[0]"), 0u);
    Bytes p(16);
    TestWatchServer::Put(p, 4, 8);
    TestWatchServer::Put(p, 8, 5);
    TestWatchServer::Put(p, 12, 68 * 400);
    for (const RovAddr_ other : {Addr(127, 0, 0, 1, 1, 1, 851), Addr(10, 9, 8, 7, 1, 1, 1)}) {
        RovAddr_ from = other;
        server.QelConfirmation(from, kQelPoolInvokeId, kQelCmdRead, 0, 16, p.data());
        EXPECT_EQ(server.pSymbolData->pools[1].count, 0u);
        EXPECT_TRUE(server.poolRequestPending);
    }
}

TEST(SymbolNamesTest, AGrantLargerThanAskedForGivesWhatWasAskedFor) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(ArrayTable(100, 100)), 0u);
    ASSERT_NE(HandleOf(server, "A[0]"), 0u);
    server.GrantPool(5, 0xFFFFFFFF);
    EXPECT_EQ(server.pSymbolData->pools[1].count, 400u);
}

TEST(SymbolNamesTest, NamesAreGeneratedBackFromDynamicEntries) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    for (const NameCase& c : kNames) {
        if (c.error != 0) continue;
        const uint32_t h = HandleOf(server, c.name);
        QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(h);
        char name[512];
        const uint32_t n = server.QelGenerateSymbolName(e, name, sizeof name, nullptr, 0);
        std::string expected = c.name;
        for (char& ch : expected)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (expected == "MAIN.A1[TAIL]") expected = "MAIN.A1[T]";
        EXPECT_EQ(std::string(name, n), expected);
        (void)server.QelReleaseHandle(h);
    }
}

TEST(SymbolNamesTest, NamesAreGeneratedFromAddresses) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(NamesTable()), 0u);
    struct Case {
        uint32_t iOffs;
        uint32_t size;
        const char* name;
    } cases[] = {
        // A structure as large as its only member stops the refinement.
        {306, 2, "MAIN.A[2,1]"}, {104, 4, "MAIN.S.B"},   {100, 8, "MAIN.S"},
        {105, 1, "MAIN.S.B"},    {202, 2, "MAIN.S2.BA"}, {600, 2, "MAIN.X"},
        {410, 2, "MAIN.A1[5]"},  {908, 2, "MAIN.SP.V"},
    };
    for (const Case& c : cases) {
        char name[64];
        const uint32_t n = server.QelGenerateSymbolName(kGroup, c.iOffs, c.size, name, sizeof name);
        EXPECT_EQ(std::string(name, n), c.name) << c.iOffs;
    }
    char name[64];
    EXPECT_EQ(server.QelGenerateSymbolName(kGroup, 5000, 2, name, sizeof name), 0u);
    // A buffer the next piece would reach fails the whole name.
    EXPECT_EQ(server.QelGenerateSymbolName(kGroup, 306, 2, name, 11), 0u);
    EXPECT_EQ(server.QelGenerateSymbolName(kGroup, 306, 2, name, 12), 11u);
}

}  // namespace
}  // namespace oxqel::test
