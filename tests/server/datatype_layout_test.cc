/*
 * Checks how type names become sizes and ids, and how arrays and structures are laid out under a
 * packing limit. The first test calls the two name functions directly. The others share a fixture
 * that downloads one table with an array and four structures; they look a type up by name and hand
 * its entry to the server to compute offsets, alignment or a copy in another packing, or they find
 * the type from an address. The expected numbers follow from the members, packing limits and
 * symbol offsets given in SetUp, so a change there moves them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

// A string takes one character more than its length: STRING(5) is 6 bytes, WSTRING(10) is 2 * 11 =
// 22, and without a length 80 is assumed. A malformed length gives size 4 while the id stays that
// of the string type, so the id goes by the start of the name. Names are case-sensitive here:
// "int" is treated like an unknown type, with size 4 and id 0x41.
TEST(DatatypeLayoutTest, BaseTypesBySizeAndId) {
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t id;
    } cases[] = {
        {"BOOL", 1, 0x21},
        {"BYTE", 1, 0x11},
        {"USINT", 1, 0x11},
        {"SINT", 1, 0x10},
        {"WORD", 2, 0x12},
        {"UINT", 2, 0x12},
        {"INT", 2, 2},
        {"DWORD", 4, 0x13},
        {"UDINT", 4, 0x13},
        {"DINT", 4, 3},
        {"REAL", 4, 4},
        {"LWORD", 8, 0x15},
        {"ULINT", 8, 0x15},
        {"LINT", 8, 0x14},
        {"LREAL", 8, 5},
        {"LTIME", 8, 0x41},
        {"STRING", 81, 0x1E},
        {"STRING(80)", 81, 0x1E},
        {"STRING(5)", 6, 0x1E},
        {"STRINGX", 4, 0x1E},
        {"STRING(x)", 4, 0x1E},
        {"STRING(5", 4, 0x1E},
        {"STRING(-5)", 4, 0x1E},
        {"WSTRING", 162, 0x1F},
        {"WSTRING(10)", 22, 0x1F},
        {"WSTRINGS", 4, 0x1F},
        {"int", 4, 0x41},
        {"POINTER TO INT", kQelPointerSize, 0x41},
        {"OTHER", 4, 0x41},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BaseTypeSize(c.name), c.size) << c.name;
        EXPECT_EQ(BaseTypeId(c.name), c.id) << c.name;
    }
}

// A table of the layouts below, each type at its own symbol.
class DatatypeLayoutTable : public ::testing::Test {
protected:
    void SetUp() override {
        SymbolTableBuilder b;
        // Bounds are lower and upper, both inclusive: 3 * 2 elements of 2 bytes make 12 bytes.
        b.Array("ARR", "INT", {{1, 3}, {0, 1}});
        b.Struct("BWD", 4).Member("A", "BYTE").Member("B", "WORD").Member("C", "DWORD");
        b.Struct("DB", 4).Member("A", "DWORD").Member("B", "BYTE");
        b.Struct("BD1", 1).Member("A", "BYTE").Member("B", "DWORD");
        // With limit 4, X is at 0, IN at 4 with the 8 bytes of DB, and V at 12, which ends the
        // structure at 16.
        b.Struct("OUTER", 4)
            .Member("X", "BYTE")
            .Member("IN", "DB")
            .ArrayMember("V", "WORD", {{0, 1}});
        b.Symbol("A", "ARR", kGroup, 0);
        b.Symbol("O", "OUTER", kGroup, 100);
        ASSERT_EQ(server.Download(Built(b)), 0u);
    }
    QelDatatypeEntry* Type(const char* name) { return server.QelGetTypeByName(name, nullptr, 0); }

    TestWatchServer server;
};

TEST_F(DatatypeLayoutTable, ArrayOffsetsAndIndices) {
    QelDatatypeEntry* arr = Type("ARR");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->Size(), 12u);
    // These indices count from zero in each dimension, not from the lower bound, and the last one
    // runs fastest: (1 * 2 + 1) * 2 bytes = 6.
    const uint32_t index[] = {1, 1};
    uint32_t offset = 0;
    EXPECT_EQ(server.QelCalcArrayOffs(2, 2, arr->ArrayInfo(), index, offset), 1);
    EXPECT_EQ(offset, 6u);
    // The first dimension has three elements, so a zero-based 3 is already outside, although 3 is
    // its upper bound.
    const uint32_t outside[] = {3, 0};
    EXPECT_EQ(server.QelCalcArrayOffs(2, 2, arr->ArrayInfo(), outside, offset), 0);

    // The way back answers with the declared bounds instead: offset 6 is element 3, row 1 and
    // column 1 from zero, and adding the lower bounds 1 and 0 gives 2 and 1. Offset 12 is just
    // past the end and is refused.
    uint32_t back[2] = {};
    EXPECT_EQ(server.QelCalcArrayDim(6, 2, 12, arr->ArrayInfo(), back), 1);
    EXPECT_EQ(back[0], 2u);
    EXPECT_EQ(back[1], 1u);
    EXPECT_EQ(server.QelCalcArrayDim(12, 2, 12, arr->ArrayInfo(), back), 0);
    // A size that divides to nothing is refused, not divided by.
    EXPECT_EQ(server.QelCalcArrayDim(0, 2, 2, arr->ArrayInfo(), back), 0);
}

TEST_F(DatatypeLayoutTable, AlignedSizesUnderAPackingLimit) {
    // The alignment is the largest one among the members, capped by the limit, and the size is
    // rounded up to it. DB under limit 2 is 4 + 1 = 5, rounded to 6. The limit reaches nested
    // types too: OUTER under 1 is 1 + 5 + 4 = 10, with DB counted unpadded.
    struct Case {
        const char* type;
        unsigned pack;
        uint32_t size;
        uint32_t alignment;
    } cases[] = {
        {"BWD", 4, 8, 4},  {"BWD", 1, 7, 1},    {"DB", 4, 8, 4},
        {"DB", 2, 6, 2},   {"BD1", 1, 5, 1},    {"BD1", 4, 8, 4},
        {"ARR", 4, 12, 2}, {"OUTER", 4, 16, 4}, {"OUTER", 1, 10, 1},
    };
    for (const Case& c : cases) {
        QelDatatypeEntry* t = Type(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        EXPECT_EQ(server.QelGetAlignedSize(t, c.pack), c.size) << c.type << " pack " << c.pack;
        EXPECT_EQ(server.QelGetAlignment(t, c.pack), c.alignment) << c.type << " pack " << c.pack;
    }
    // The builder laid each structure out as the server computes it with its packing limit.
    EXPECT_EQ(Type("BWD")->Size(), 8u);
    EXPECT_EQ(Type("BD1")->Size(), 5u);
    EXPECT_EQ(Type("OUTER")->Size(), 16u);
}

TEST_F(DatatypeLayoutTable, AValueIsCopiedIntoAnotherPacking) {
    // The destination's packing is passed before the source's. The 0xEE filling must survive at
    // bytes 1 to 3, as padding is skipped and not cleared.
    const uint8_t packed[5] = {0x11, 0x21, 0x22, 0x23, 0x24};
    uint8_t aligned[8];
    std::memset(aligned, 0xEE, sizeof aligned);
    server.QelAlignDatatype(Type("BD1"), aligned, packed, 4, 1);
    const uint8_t expected[8] = {0x11, 0xEE, 0xEE, 0xEE, 0x21, 0x22, 0x23, 0x24};
    EXPECT_EQ(0, std::memcmp(aligned, expected, sizeof expected));

    uint8_t back[5] = {};
    server.QelAlignDatatype(Type("BD1"), back, aligned, 1, 4);
    EXPECT_EQ(0, std::memcmp(back, packed, sizeof packed));

    // Nested: OUTER {BYTE X; DB IN {DWORD A; BYTE B}; WORD V[2]} from pack 1 (10 bytes) to 4.
    const uint8_t src[10] = {1, 2, 2, 2, 2, 3, 4, 4, 5, 5};
    uint8_t dst[16];
    std::memset(dst, 0, sizeof dst);
    server.QelAlignDatatype(Type("OUTER"), dst, src, 4, 1);
    // A at source byte 1 lands at 4, B moves from 5 to 8, and the two words from 6 to 12, so the
    // members of the nested structure are placed one by one.
    const uint8_t want[16] = {1, 0, 0, 0, 2, 2, 2, 2, 3, 0, 0, 0, 4, 4, 5, 5};
    EXPECT_EQ(0, std::memcmp(dst, want, sizeof want));
}

TEST_F(DatatypeLayoutTable, TheTypeAtASymbolAddress) {
    QelDatatypeEntry* outer = Type("OUTER");
    // The size helps to choose the type: at address 104, 8 bytes mean the nested DB, while 4 bytes
    // mean its first member, a plain DWORD. Address 50 lies between the two symbols and belongs to
    // neither.
    EXPECT_EQ(server.QelGetTypeBySymbolAddress(kGroup, 100, 16, 0), outer);
    EXPECT_EQ(server.QelGetTypeBySymbolAddress(kGroup, 104, 8, 0), Type("DB"));
    EXPECT_EQ(server.QelGetTypeBySymbolAddress(kGroup, 104, 4, 0), nullptr);  // DWORD: no entry
    EXPECT_EQ(server.QelGetTypeBySymbolAddress(kGroup, 0, 12, 0), Type("ARR"));
    EXPECT_EQ(server.QelGetTypeBySymbolAddress(kGroup, 50, 2, 0), nullptr);
}

}  // namespace
}  // namespace oxqel::test
