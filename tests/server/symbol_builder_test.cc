#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

std::string TypeName(const QelSymbolEntry* e) {
    return std::string(e->TypeName(), e->TypeLength());
}
std::string Str(const char* p, size_t n) { return std::string(p, n); }

TEST(SymbolBuilderTest, EntriesAreSortedUpperCaseAndCarryTheirFlags) {
    SymbolTableBuilder b;
    const TypeGuid guid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    b.Struct("st_axis").Member("pos", "lreal").Comment("position").Bit("on", 65).Guid(guid);
    b.Symbol("main.z", "int", kGroup, 4).Comment("Last").ReadOnly();
    b.Symbol("Main.A", "ST_AXIS", kGroup, 16).Guid(guid);
    b.Symbol("MAIN.R", "reference to int", kGroup, 8);
    b.BitSymbol("MAIN.FLAG", kBitGroup, 19);
    b.SetMaxDynSymbols(77);
    SymbolTableContents t;
    const Bytes block = Built(b);
    ASSERT_EQ(ReadSymbolTable(block.data(), block.size(), t), 0u);
    EXPECT_EQ(t.header.nMaxDynSymbols, 77u);
    EXPECT_EQ(t.header.nUsedDynSymbols, 0u);
    ASSERT_EQ(t.symbols.size(), 4u);
    EXPECT_EQ(NameOf(t.symbols[0]), "MAIN.A");
    EXPECT_EQ(NameOf(t.symbols[1]), "MAIN.FLAG");
    EXPECT_EQ(NameOf(t.symbols[2]), "MAIN.R");
    EXPECT_EQ(NameOf(t.symbols[3]), "MAIN.Z");

    const QelSymbolEntry* a = t.symbols[0];
    EXPECT_EQ(TypeName(a), "ST_AXIS");
    EXPECT_EQ(a->Size(), 16u);  // LREAL, then the bit in byte 8, rounded up to 8
    EXPECT_EQ(a->Flags(), kQelSymFlagGuid);
    EXPECT_EQ(0, std::memcmp(a->Guid(), guid.data(), guid.size()));
    EXPECT_EQ(a->EntryLength(), 30u + 6 + 1 + 7 + 1 + 1 + 16);
    const QelSymbolEntry* flag = t.symbols[1];
    EXPECT_EQ(flag->Flags(), kQelSymFlagBit);
    EXPECT_EQ(flag->Offset(), 19u);
    EXPECT_EQ(flag->Group(), kBitGroup);
    EXPECT_EQ(t.symbols[2]->Flags(), kQelSymFlagReference);
    EXPECT_EQ(t.symbols[2]->Size(), kQelPointerSize);
    EXPECT_EQ(TypeName(t.symbols[2]), "REFERENCE TO INT");
    const QelSymbolEntry* z = t.symbols[3];
    EXPECT_EQ(z->Flags(), kQelSymFlagReadOnly);
    EXPECT_EQ(z->DataType(), 2u);
    EXPECT_EQ(Str(z->Comment(), z->CommentLength()), "Last");

    ASSERT_EQ(t.datatypes.size(), 1u);
    const QelDatatypeEntry* st = t.datatypes[0];
    EXPECT_EQ(std::string(st->Name()), "ST_AXIS");
    ASSERT_EQ(st->SubItems(), 2u);
    const QelDatatypeEntry* pos = st->FirstSubItem();
    EXPECT_EQ(std::string(pos->Name()), "POS");
    EXPECT_EQ(std::string(pos->TypeString()), "LREAL");
    EXPECT_EQ(std::string(pos->Comment()), "position");
    EXPECT_EQ(pos->Flags(), kQelTypeFlagTypeString);
    const QelDatatypeEntry* on = pos->NextSibling();
    EXPECT_EQ(on->Flags(), kQelTypeFlagTypeString | kQelTypeFlagBit | kQelTypeFlagGuid);
    EXPECT_EQ(on->Offs(), 65u);
    EXPECT_EQ(0, std::memcmp(on->Guid(), guid.data(), guid.size()));
}

TEST(SymbolBuilderTest, ArraysAliasesAndGivenLayouts) {
    SymbolTableBuilder b;
    b.Array("M", "DINT", {{-1, 1}, {0, 3}});
    b.Alias("SPEED", "LREAL");
    b.Struct("GIVEN").MemberAt("A", "INT", 6).MemberAt("B", "BYTE", 0).Size(12);
    b.Array("FLAGS", "BIT", {{0, 9}});
    b.Symbol("X", "M", kGroup, 0);
    SymbolTableContents t;
    const Bytes block = Built(b);
    ASSERT_EQ(ReadSymbolTable(block.data(), block.size(), t), 0u);
    ASSERT_EQ(t.datatypes.size(), 4u);
    const QelDatatypeEntry* flags = t.datatypes[0];
    EXPECT_EQ(std::string(flags->Name()), "FLAGS");
    EXPECT_EQ(flags->Size(), 2u);  // ten bits
    const QelDatatypeEntry* given = t.datatypes[1];
    EXPECT_EQ(given->Size(), 12u);
    EXPECT_EQ(given->FirstSubItem()->Offs(), 6u);
    const QelDatatypeEntry* m = t.datatypes[2];
    EXPECT_EQ(std::string(m->Name()), "M");
    EXPECT_EQ(m->Size(), 48u);
    ASSERT_EQ(m->ArrayDim(), 2u);
    EXPECT_EQ(static_cast<int32_t>(m->ArrayInfo()[0].LBound()), -1);
    EXPECT_EQ(m->ArrayInfo()[0].Elements(), 3u);
    EXPECT_EQ(m->ArrayInfo()[1].Elements(), 4u);
    const QelDatatypeEntry* speed = t.datatypes[3];
    EXPECT_EQ(speed->Flags(), kQelTypeFlagAlias);
    EXPECT_EQ(speed->Size(), 8u);
    EXPECT_EQ(speed->DataType(), 5u);
}

TEST(SymbolBuilderTest, InconsistentDeclarationsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        void (*declare)(SymbolTableBuilder& b);
        const char* error;
    } cases[] = {
        {"unknown symbol type", [](SymbolTableBuilder& b) { b.Symbol("X", "INTT", 1, 0); },
         "symbol 'X': unknown type 'INTT'"},
        {"unknown member type", [](SymbolTableBuilder& b) { b.Struct("S").Member("A", "NOPE"); },
         "datatype 'S' member 'A': unknown type 'NOPE'"},
        {"symbol twice",
         [](SymbolTableBuilder& b) {
             b.Symbol("x", "INT", 1, 0);
             b.Symbol("X", "INT", 1, 2);
         },
         "symbol 'X' is declared twice"},
        {"datatype twice",
         [](SymbolTableBuilder& b) {
             b.Alias("T", "INT");
             b.Alias("t", "INT");
         },
         "datatype 't' is declared twice"},
        {"member twice",
         [](SymbolTableBuilder& b) { b.Struct("S").Member("A", "INT").Member("a", "INT"); },
         "datatype 'S' member 'a' is declared twice"},
        {"structure containing itself",
         [](SymbolTableBuilder& b) {
             b.Struct("S").Member("A", "T");
             b.Array("T", "S", {{0, 1}});
         },
         "datatype 'S' contains itself"},
        {"alias of itself", [](SymbolTableBuilder& b) { b.Alias("T", "T"); },
         "datatype 'T' contains itself"},
        {"empty dimension",
         [](SymbolTableBuilder& b) {
             b.Array("A", "INT", {{3, 2}});
         },
         "datatype 'A': dimension 3..2 has no elements"},
        {"no dimension", [](SymbolTableBuilder& b) { b.Array("A", "INT", {}); },
         "datatype 'A': an array needs at least one dimension"},
        {"too many elements",
         [](SymbolTableBuilder& b) {
             b.Array("A", "LREAL", {{0, 0x7FFFFFFF}});
         },
         "datatype 'A': larger than 32 bits can count"},
        {"structure without members", [](SymbolTableBuilder& b) { b.Struct("S"); },
         "datatype 'S' has no members"},
        {"size below the members",
         [](SymbolTableBuilder& b) { b.Struct("S").MemberAt("A", "DINT", 4).Size(6); },
         "datatype 'S': size 6 is smaller than its 8 bytes of members"},
        {"nameless symbol", [](SymbolTableBuilder& b) { b.Symbol("", "INT", 1, 0); },
         "symbol without a name"},
        {"pointer to nothing known",
         [](SymbolTableBuilder& b) { b.Symbol("P", "POINTER TO NOPE", 1, 0); },
         "symbol 'P': unknown type 'POINTER TO NOPE'"},
        {"symbol entry of 65536 bytes",
         [](SymbolTableBuilder& b) { b.Symbol("X", "INT", 1, 0).Comment(std::string(65500, 'c')); },
         "symbol 'X': entry of 65536 bytes or more"},
        {"symbol GUID flag without a GUID",
         [](SymbolTableBuilder& b) { b.Symbol("X", "INT", 1, 0).Flags(kQelSymFlagGuid); },
         "symbol 'X': GUID flag without a GUID"},
        {"member GUID flag without a GUID",
         [](SymbolTableBuilder& b) { b.Struct("S").Member("A", "INT").Flags(kQelTypeFlagGuid); },
         "datatype entry 'A': GUID flag without a GUID"},
        {"more dynamic entries than handles",
         [](SymbolTableBuilder& b) { b.SetMaxDynSymbols(kQelMaxDynSymbols + 1); },
         "SetMaxDynSymbols(8388609): at most 8388608 dynamic entries"},
    };
    for (const auto& c : cases) {
        SymbolTableBuilder b;
        c.declare(b);
        SymbolTableBuilder::Result r = b.Build();
        EXPECT_EQ(r.code, kQelErrInvalidParamValues) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.block.empty()) << c.what;
    }
}

TEST(SymbolBuilderTest, ATableSurvivesDownloadUploadAndReadingBack) {
    SymbolTableBuilder b;
    b.Struct("ST").Member("A", "INT").ArrayMember("B", "BYTE", {{1, 4}}).Comment("bytes");
    b.Array("ARR", "ST", {{0, 2}});
    b.Symbol("MAIN.ARR", "ARR", kGroup, 0);
    b.Symbol("MAIN.X", "STRING(20)", kGroup, 100).Comment("a text");
    b.SetMaxDynSymbols(10);
    const Bytes block = Built(b);

    TestWatchServer server;
    ASSERT_EQ(server.Download(block), 0u);
    void* symbols = nullptr;
    uint32_t symbolBytes = 1 << 20;
    ASSERT_EQ(server.QelSymbolUpload(0, symbols, symbolBytes), 0u);
    void* types = nullptr;
    uint32_t typeBytes = 1 << 20;
    ASSERT_EQ(server.QelDatatypeUpload(0, types, typeBytes), 0u);

    SymbolTableContents built;
    ASSERT_EQ(ReadSymbolTable(block.data(), block.size(), built), 0u);
    std::vector<const QelSymbolEntry*> upSymbols;
    std::vector<const QelDatatypeEntry*> upTypes;
    ASSERT_EQ(ReadSymbolEntries(symbols, symbolBytes, upSymbols), 0u);
    ASSERT_EQ(ReadDatatypeEntries(types, typeBytes, upTypes), 0u);
    ASSERT_EQ(upSymbols.size(), built.symbols.size());
    ASSERT_EQ(upTypes.size(), built.datatypes.size());
    for (size_t i = 0; i < upSymbols.size(); ++i) {
        ASSERT_EQ(upSymbols[i]->EntryLength(), built.symbols[i]->EntryLength());
        EXPECT_EQ(0, std::memcmp(upSymbols[i], built.symbols[i], upSymbols[i]->EntryLength()));
    }
    for (size_t i = 0; i < upTypes.size(); ++i) {
        ASSERT_EQ(upTypes[i]->EntryLength(), built.datatypes[i]->EntryLength());
        EXPECT_EQ(0, std::memcmp(upTypes[i], built.datatypes[i], upTypes[i]->EntryLength()));
    }
    EXPECT_EQ(NameOf(upSymbols[1]), "MAIN.X");
    EXPECT_EQ(upSymbols[1]->Size(), 21u);
    // The names resolve against the uploaded layout.
    QelDynSymbolArrayEntry* e =
        server.QelGetDynSymbolArrayEntry(HandleOf(server, "MAIN.ARR[2].B[3]"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iOffs, 2 * 6 + 2 + 2u);
}

TEST(SymbolBuilderTest, TheReaderSaysWhereTheFirstBadRecordStarts) {
    SymbolTableBuilder b;
    b.Symbol("MAIN.A", "INT", kGroup, 0);
    b.Symbol("MAIN.B", "DINT", kGroup, 2);
    b.Symbol("MAIN.C", "DINT", kGroup, 6);
    const Bytes block = Built(b);
    SymbolTableContents table;
    ASSERT_EQ(ReadSymbolTable(block.data(), block.size(), table), 0u);
    const auto* first = reinterpret_cast<const uint8_t*>(table.symbols[0]);
    const size_t second = table.symbols[0]->EntryLength();
    const size_t bytes = second + table.symbols[1]->EntryLength() + table.symbols[2]->EntryLength();

    std::vector<const QelSymbolEntry*> entries;
    size_t bad = 12345;
    ASSERT_EQ(ReadSymbolEntries(first, bytes, entries, &bad), 0u);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(bad, 12345u);  // untouched on success
    // The second entry cut short: the first still fits, the second is where it went wrong.
    ASSERT_EQ(ReadSymbolEntries(first, second + 10, entries, &bad), kQelErrInvalidData);
    EXPECT_EQ(bad, second);
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(ReadSymbolEntries(first, 3, entries, &bad), kQelErrInvalidData);
    EXPECT_EQ(bad, 0u);

    std::vector<const QelDatatypeEntry*> types;
    ASSERT_EQ(ReadDatatypeEntries(first, 3, types, &bad), kQelErrInvalidData);
    EXPECT_EQ(bad, 0u);
}

// The worked example of the symbols page, number for number.
TEST(SymbolBuilderTest, TheDocumentedExample) {
    SymbolTableBuilder b;
    b.Struct("ST_AXIS")
        .Member("POS", "LREAL")
        .Member("ON", "BOOL")
        .Comment("drive enabled")
        .Member("NEXT", "POINTER TO ST_AXIS");
    b.Array("AXES_T", "ST_AXIS", {{1, 4}});
    b.Symbol("Main.Axes", "AXES_T", 0x4020, 0);
    b.Symbol("MAIN.COUNT", "DINT", 0x4020, 96).ReadOnly();
    b.BitSymbol("MAIN.READY", 0x4021, 800);
    b.SetMaxDynSymbols(1000);
    TestWatchServer server;
    ASSERT_EQ(server.Download(Built(b)), 0u);
    QelDatatypeEntry* axis = server.QelGetTypeByName("ST_AXIS", nullptr, 0);
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->Size(), 24u);
    const QelDatatypeEntry* next = axis->FirstSubItem()->NextSibling()->NextSibling();
    EXPECT_EQ(next->Offs(), 16u);
    EXPECT_EQ(server.QelGetTypeByName("AXES_T", nullptr, 0)->Size(), 96u);
    EXPECT_EQ(HandleOf(server, "MAIN.AXES"), 0x01000000u);
    EXPECT_EQ(HandleOf(server, "MAIN.COUNT"), 0x01000001u);
    EXPECT_EQ(HandleOf(server, "MAIN.READY"), 0x01000002u);
    QelDynSymbolArrayEntry* on =
        server.QelGetDynSymbolArrayEntry(HandleOf(server, "MAIN.AXES[2].ON"));
    EXPECT_EQ(on->iGroup, 0x4020u);
    EXPECT_EQ(on->iOffs, 32u);
    EXPECT_EQ(on->size, 1u);
    QelDynSymbolArrayEntry* pos =
        server.QelGetDynSymbolArrayEntry(HandleOf(server, "main.axes[2].next^.pos"));
    EXPECT_EQ(pos->iOffs, 40u);
    ASSERT_NE(pos->next, nullptr);
    EXPECT_EQ(pos->next->iGroup, kQelIgDerefPointer);
    EXPECT_EQ(pos->next->iOffs, 0u);
    EXPECT_EQ(pos->next->size, 8u);
}

TEST(SymbolBuilderTest, TheReaderRefusesEveryTruncation) {
    SymbolTableBuilder b;
    b.Struct("ST").Member("A", "INT").ArrayMember("B", "BYTE", {{1, 4}});
    b.Symbol("MAIN.S", "ST", kGroup, 0);
    const Bytes block = Built(b);
    SymbolTableContents t;
    for (size_t n = 0; n < block.size(); ++n) {
        EXPECT_EQ(ReadSymbolTable(block.data(), n, t), kQelErrInvalidData) << n;
        TestWatchServer server;
        Bytes cut(block.begin(), block.begin() + static_cast<long>(n));
        // Shorter than its header 0x706; an inconsistent table 0x70A.
        EXPECT_EQ(server.Download(cut), n < 24 ? kQelErrInvalidData : kQelErrNoMemory) << n;
    }
    EXPECT_EQ(ReadSymbolTable(block.data(), block.size(), t), 0u);
}

}  // namespace
}  // namespace oxqel::test
