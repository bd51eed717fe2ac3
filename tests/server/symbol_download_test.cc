#include <gtest/gtest.h>

#include <cstring>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

TEST(SymbolDownloadTest, FreshDownloadsNumberTheSymbolsUnderANewVersion) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"A", "B"})), 0u);
    EXPECT_EQ(HandleOf(server, "A"), 0x01000000u);
    EXPECT_EQ(HandleOf(server, "b"), 0x01000001u);
    ASSERT_EQ(server.Download(PlainTable({"A", "B"})), 0u);
    EXPECT_EQ(HandleOf(server, "A"), 0x02000000u);
    EXPECT_EQ(server.symbolVersion, 2);
}

TEST(SymbolDownloadTest, TheVersionWrapsFrom255To1) {
    TestWatchServer server;
    const Bytes table = PlainTable({"A"});
    for (int i = 0; i < 255; ++i) ASSERT_EQ(server.Download(table), 0u);
    EXPECT_EQ(server.symbolVersion, 255);
    ASSERT_EQ(server.Download(table), 0u);
    EXPECT_EQ(server.symbolVersion, 1);
    EXPECT_EQ(HandleOf(server, "A"), 0x01000000u);
}

TEST(SymbolDownloadTest, EmptyTableIsHeldWithoutHandles) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"A"})), 0u);
    ASSERT_EQ(server.Download(PlainTable({})), 0u);
    EXPECT_NE(server.SymbolsAvailable(), 0);
    EXPECT_EQ(server.symbolVersion, 1);
    EXPECT_EQ(HandleOf(server, "A"), 0u);
}

TEST(SymbolDownloadTest, TheCountOfUsedDynamicEntriesStartsAgainOnlyWithANewPool) {
    TestWatchServer server;
    server.nUsedDynSymbols = 5;
    ASSERT_EQ(server.Download(PlainTable({"A"})), 0u);  // no pool: the count stays
    EXPECT_EQ(server.nUsedDynSymbols, 5u);
    ASSERT_EQ(server.Download(PlainTable({"A"}, 10)), 0u);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
}

TEST(SymbolDownloadTest, OnlineChangeKeepsTheHandlesOfSurvivingNames) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"A", "B", "C"})), 0u);
    ASSERT_EQ(server.Download(PlainTable({"A", "C"}, 0, true)), 0u);
    EXPECT_EQ(HandleOf(server, "A"), 0x01000000u);
    EXPECT_EQ(HandleOf(server, "C"), 0x01000002u);
    EXPECT_EQ(HandleOf(server, "B"), 0u);
    EXPECT_EQ(server.pSymbolData->pHandleTable[1].pSymbol, nullptr);
    EXPECT_EQ(server.Read(kQelIgSymValueByHandle, 0x01000001, 2).result, kQelErrSymbolNotFound);
    EXPECT_EQ(server.handleCounter, 3u);

    ASSERT_EQ(server.Download(PlainTable({"A", "C", "D"}, 0, true)), 0u);
    EXPECT_EQ(HandleOf(server, "D"), 0x01000003u);
    EXPECT_EQ(HandleOf(server, "C"), 0x01000002u);
    EXPECT_EQ(server.symbolVersion, 1);
}

TEST(SymbolDownloadTest, OnlineChangeWithoutATableIsAFreshDownload) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"A"}, 0, true)), 0u);
    EXPECT_EQ(HandleOf(server, "A"), 0x01000000u);
}

TEST(SymbolDownloadTest, ClearKeepsTheVersion) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"A"})), 0u);
    server.QelClearSymbols();
    EXPECT_EQ(server.SymbolsAvailable(), 0);
    EXPECT_EQ(server.symbolVersion, 1);
    EXPECT_EQ(server.handleCounter, 0u);
    ASSERT_EQ(server.Download(PlainTable({"A"})), 0u);
    EXPECT_EQ(HandleOf(server, "A"), 0x02000000u);
}

struct UploadCase {
    const char* what;
    uint32_t index;
    int room;                  // -1: exactly the entries listed in `entries`; else bytes
    std::vector<int> entries;  // expected entries, counting from 0
    uint32_t result;
};

TEST(SymbolDownloadTest, SymbolUploadIndexRules) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"A", "BB", "CCC"})), 0u);
    const OxQelSymbolData& d = *server.pSymbolData;
    auto length = [&](int i) { return d.pSymbolArray[i].pSymbol->EntryLength(); };
    const uint32_t all = d.nSymSize;
    const UploadCase cases[] = {
        {"whole table", 0, static_cast<int>(all), {0, 1, 2}, 0},
        {"whole table, one byte short", 0, static_cast<int>(all) - 1, {}, kQelErrInvalidSize},
        {"second entry", 2, 100, {1}, 0},
        {"entry larger than the room", 3, static_cast<int>(length(2)) - 1, {}, kQelErrInvalidSize},
        {"two from the start", 0x80000000, static_cast<int>(length(0) + length(1)), {0, 1}, 0},
        {"from 1, room for more", 0x80000001, 1000, {1, 2}, 0},
        {"from the end", 0x80000003, 1000, {}, kQelErrInvalidSize},
        {"beyond the end", 0x80000004, 1000, {}, 0},
        {"from 0, room for none",
         0x80000000,
         static_cast<int>(length(0)) - 1,
         {},
         kQelErrInvalidSize},
    };
    for (const UploadCase& c : cases) {
        void* p = reinterpret_cast<void*>(1);
        uint32_t room = static_cast<uint32_t>(c.room);
        EXPECT_EQ(server.QelSymbolUpload(c.index, p, room), c.result) << c.what;
        if (c.entries.empty()) {
            EXPECT_EQ(p, nullptr) << c.what;
            EXPECT_EQ(room, 0u) << c.what;
            continue;
        }
        uint32_t expected = 0;
        for (int i : c.entries) expected += length(i);
        EXPECT_EQ(p, d.pSymbolArray[c.entries.front()].pSymbol) << c.what;
        EXPECT_EQ(room, expected) << c.what;
    }
}

TEST(SymbolDownloadTest, DatatypeUploadFollowsTheSameRules) {
    TestWatchServer server;
    SymbolTableBuilder b;
    b.Struct("T1").Member("X", "INT");
    b.Struct("T2").Member("Y", "DINT");
    b.Symbol("S", "T1", kGroup, 0);
    ASSERT_EQ(server.Download(Built(b)), 0u);
    const OxQelSymbolData& d = *server.pSymbolData;
    void* p = nullptr;
    uint32_t room = 1000;
    EXPECT_EQ(server.QelDatatypeUpload(1, p, room), 0u);
    EXPECT_EQ(p, d.pDatatypeArray[0].pDatatype);
    EXPECT_EQ(room, d.pDatatypeArray[0].pDatatype->EntryLength());
    room = d.nDatatypeSize - 1;
    EXPECT_EQ(server.QelDatatypeUpload(0, p, room), kQelErrInvalidSize);
    room = d.nDatatypeSize;
    EXPECT_EQ(server.QelDatatypeUpload(0, p, room), 0u);
    EXPECT_EQ(room, d.nDatatypeSize);
}

TEST(SymbolDownloadTest, UploadsWithoutATableAnswer0x703) {
    TestWatchServer server;
    void* p = nullptr;
    uint32_t room = 100;
    EXPECT_EQ(server.QelSymbolUpload(0, p, room), kQelErrInvalidIndexOffset);
    EXPECT_EQ(server.QelDatatypeUpload(0, p, room), kQelErrInvalidIndexOffset);
}

// A table with one structure, one symbol; the offsets of its fields for the mutations below.
Bytes SmallTable() {
    SymbolTableBuilder b;
    b.Struct("ST").Member("A", "INT").ArrayMember("B", "BYTE", {{0, 3}});
    b.Symbol("X", "ST", kGroup, 0);
    return Built(b);
}

constexpr size_t kHeader = 24;

struct MalformedCase {
    const char* what;
    void (*mutate)(Bytes& block);
    const char* report = nullptr;     // the server's report, when it reached the entry checks
    uint32_t code = kQelErrNoMemory;  // an inconsistent table
};

void Set32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Set16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
uint32_t Get32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
size_t Types(const Bytes& b) { return kHeader + Get32(b, 4); }

TEST(SymbolDownloadTest, MalformedDownloadsAreRefusedAndTheTableStays) {
    const MalformedCase cases[] = {
        {"shorter than its header", [](Bytes& b) { b.resize(23); }, nullptr, kQelErrInvalidData},
        {"symbol sizes beyond the bytes", [](Bytes& b) { Set32(b, 4, Get32(b, 4) + 1); }},
        {"datatype sizes beyond the bytes", [](Bytes& b) { Set32(b, 12, Get32(b, 12) + 100); }},
        {"sizes that wrap around", [](Bytes& b) { Set32(b, 12, 0xFFFFFFFF); }},
        {"more symbols than their bytes hold", [](Bytes& b) { Set32(b, 0, 1000); },
         "CQelWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"more datatypes than their bytes hold", [](Bytes& b) { Set32(b, 8, 2); },
         "CQelWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"the datatypes are walked before the symbols",
         [](Bytes& b) {
             Set32(b, 0, 1000);
             Set32(b, Types(b), Get32(b, Types(b)) - 1);
         },
         "CQelWatchServerR3::AllocSymbolData, offs != m_nDataTSize!"},
        {"symbol entry beyond its size", [](Bytes& b) { Set32(b, kHeader, Get32(b, kHeader) + 4); },
         "CQelWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"symbol entry shorter than its strings", [](Bytes& b) { Set16(b, kHeader + 28, 200); }},
        {"symbol name without its zero", [](Bytes& b) { b[kHeader + 30 + 1] = 'Y'; },
         "CQelWatchServerR3::AllocSymbolData, offs != m_nSymSize!"},
        {"symbol entry of 65536 bytes",
         [](Bytes& b) {
             const size_t at = kHeader;
             const uint32_t old = Get32(b, at);
             b.insert(b.begin() + static_cast<long>(at + old), 65536 - old, 0);
             Set32(b, at, 65536);
             Set32(b, 4, Get32(b, 4) + 65536 - old);
         }},
        {"datatype entry beyond its size",
         [](Bytes& b) { Set32(b, Types(b), Get32(b, Types(b)) + 1); },
         "CQelWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"sub-item count beyond the entry", [](Bytes& b) { Set16(b, Types(b) + 40, 3); }},
        {"array dimensions beyond the member",
         [](Bytes& b) {
             // The second member (B) follows the first inside the structure's entry.
             const size_t first = Types(b) + 42 + 3 + 1 + 1;
             const size_t second = first + Get32(b, first);
             Set16(b, second + 38, 40);
         }},
        {"array dimension of 0 elements",
         [](Bytes& b) {
             const size_t first = Types(b) + 42 + 3 + 1 + 1;
             const size_t second = first + Get32(b, first);
             const size_t info = second + 42 + 2 + 5 + 1;  // "B", "BYTE", ""
             Set32(b, info + 4, 0);
         },
         "CQelWatchServerR3::AllocSymbolData, offs != m_nDataTSize!"},
        {"datatype naming itself",
         [](Bytes& b) {
             // Member A's type string INT becomes ST: the structure contains itself.
             const size_t first = Types(b) + 42 + 3 + 1 + 1;
             std::memcpy(b.data() + first + 42 + 2, "ST\0", 3);
             Set16(b, first + 34, 2);
         },
         "CQelWatchServerR3::AllocSymbolData, datatype names itself or nests too deep!"},
    };
    for (const MalformedCase& c : cases) {
        TestWatchServer server;
        ASSERT_EQ(server.Download(PlainTable({"OLD"})), 0u);
        Bytes block = SmallTable();
        c.mutate(block);
        EXPECT_EQ(server.Download(block), c.code) << c.what;
        EXPECT_EQ(HandleOf(server, "OLD"), 0x01000000u) << c.what;
        if (c.report != nullptr) {
            ASSERT_EQ(server.log.reports.size(), 1u) << c.what;
            EXPECT_EQ(server.log.reports[0].text, c.report) << c.what;
        }
    }
}

TEST(SymbolDownloadTest, TypesNestedDeeperThanTheBoundAreRefused) {
    // An alias chain: T0 is INT, Tn is an alias of Tn-1; each alias is one level.
    auto chain = [](unsigned n) {
        SymbolTableBuilder b;
        b.Alias("T0", "INT");
        for (unsigned i = 1; i <= n; ++i) {
            b.Alias("T" + std::to_string(i), "T" + std::to_string(i - 1));
        }
        b.Symbol("X", "T" + std::to_string(n), kGroup, 0);
        return b.Build();
    };
    TestWatchServer server;
    EXPECT_EQ(server.Download(chain(kQelMaxTypeNesting - 1).block), 0u);
    SymbolTableBuilder::Result deep = chain(kQelMaxTypeNesting + 1);
    EXPECT_EQ(deep.code, kQelErrInvalidParamValues);
    EXPECT_NE(deep.error.find("nests deeper"), std::string::npos) << deep.error;
}

TEST(SymbolDownloadTest, FailedBlockAllocationAnswers0x70AAndKeepsTheTable) {
    TestWatchServer server;
    ASSERT_EQ(server.Download(PlainTable({"OLD"})), 0u);
    server.failAlloc = true;
    Bytes block = PlainTable({"NEW"});
    // The answer itself needs no block: a write answer is built in place.
    EXPECT_EQ(server.Download(block), kQelErrNoMemory);
    server.failAlloc = false;
    EXPECT_EQ(HandleOf(server, "OLD"), 0x01000000u);
}

}  // namespace
}  // namespace oxqel::test
