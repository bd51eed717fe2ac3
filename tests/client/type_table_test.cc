// The symbol table as a client reads it from an upload: the fields and strings of well-formed
// entries, the refusal of every answer that does not add up or is cut short anywhere, and the
// datatypes by name.
#include "client/type_table.h"

#include <gtest/gtest.h>
#include <oxqel/error_codes.h>

#include <cstring>

namespace {

using oxqel::DatatypesFromUpload;
using oxqel::SymbolsFromUpload;

// Builds symbol and datatype uploads byte by byte and checks what SymbolsFromUpload and
// DatatypesFromUpload make of them. SymbolEntry and TypeEntry lay out well-formed entries: a fixed
// part, zero-terminated strings, optional trailing parts, and the total length written last.
// With16 and With32 then change one field of a good entry, so that a refused entry differs from an
// accepted one in that field alone. Put16 and Put32 copy in the byte order of the host and need
// the field to lie inside the vector already.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// The zero after a text is not counted in the length fields, so a string takes up its length plus
// one byte, and an empty one still takes one.
void Strings(std::vector<uint8_t>& b, std::initializer_list<std::string> texts) {
    for (const std::string& t : texts) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
}

// The fixed part has 30 bytes. For the name "A", the type "INT" and no comment the entry is 30 + 2
// + 4 + 1 = 37 bytes long.
std::vector<uint8_t> SymbolEntry(const std::string& name, const std::string& type,
                                 const std::string& comment, uint32_t group, uint32_t offset,
                                 uint32_t size, uint16_t flags = 0) {
    std::vector<uint8_t> b(30, 0);
    Put32(b, 4, group);
    Put32(b, 8, offset);
    Put32(b, 12, size);
    Put32(b, 16, 3);
    Put16(b, 20, flags);
    Put16(b, 24, static_cast<uint16_t>(name.size()));
    Put16(b, 26, static_cast<uint16_t>(type.size()));
    Put16(b, 28, static_cast<uint16_t>(comment.size()));
    Strings(b, {name, type, comment});
    // Flag 0x0008 promises 16 more bytes after the strings; the case SymbolGuidMissing sets the
    // flag without adding them.
    if (flags & 0x0008) b.resize(b.size() + 16, 0xAA);
    // Comes last because the length counts the strings and the trailing bytes too.
    Put32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

struct Dim {
    uint32_t lBound, elements;
};

// The fixed part has 42 bytes; strings, 8 bytes for each dimension, and the members follow. A
// member is a whole entry of the same form, with its own length, so the length of a parent
// includes those of its members.
std::vector<uint8_t> TypeEntry(const std::string& name, const std::string& type, uint32_t size,
                               uint32_t offs, std::vector<Dim> dims = {},
                               std::vector<std::vector<uint8_t>> members = {}, uint32_t flags = 0) {
    std::vector<uint8_t> b(42, 0);
    Put32(b, 8, 0x1234);
    Put32(b, 16, size);
    Put32(b, 20, offs);
    Put32(b, 28, flags);
    Put16(b, 32, static_cast<uint16_t>(name.size()));
    Put16(b, 34, static_cast<uint16_t>(type.size()));
    Put16(b, 38, static_cast<uint16_t>(dims.size()));
    Put16(b, 40, static_cast<uint16_t>(members.size()));
    // The length field of the third string, at 36, is left at 0 to match the empty text.
    Strings(b, {name, type, ""});
    for (const Dim& d : dims) {
        const size_t at = b.size();
        b.resize(at + 8);
        Put32(b, at, d.lBound);
        Put32(b, at + 4, d.elements);
    }
    for (const auto& m : members) b.insert(b.end(), m.begin(), m.end());
    if (flags & 0x80) b.resize(b.size() + 16, 0xBB);
    Put32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

// bytes with one field changed.
std::vector<uint8_t> With16(std::vector<uint8_t> bytes, size_t at, uint16_t v) {
    Put16(bytes, at, v);
    return bytes;
}
std::vector<uint8_t> With32(std::vector<uint8_t> bytes, size_t at, uint32_t v) {
    Put32(bytes, at, v);
    return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The second entry carries the bit flag and the 16 trailing bytes, so the cuts made by
// EveryCutIsRefused also fall into that optional part.
std::vector<uint8_t> TwoSymbols() {
    return Join({SymbolEntry("MAIN.COUNTER", "UDINT", "counts up", 0x4020, 8, 4),
                 SymbolEntry("MAIN.FLAG", "BIT", "", 0x4021, 67, 1, 0x0002 | 0x0008)});
}

// IDS is an array of two INT from index 1: 4 bytes at offset 8, which end at the structure's size
// of 12.
std::vector<uint8_t> OneStructure() {
    return TypeEntry(
        "ST_AXIS", "", 12, 0, {},
        {TypeEntry("POS", "LREAL", 8, 0), TypeEntry("IDS", "INT", 4, 8, {{1, 2}}, {}, 0x80)});
}

TEST(SymbolsFromUpload, ReadsFieldsAndStrings) {
    const auto bytes = TwoSymbols();
    auto symbols = SymbolsFromUpload(bytes.data(), bytes.size(), 2);
    ASSERT_TRUE(symbols.ok()) << symbols.status().message();
    ASSERT_EQ(symbols->size(), 2u);
    const auto& a = (*symbols)[0];
    EXPECT_EQ(a.name, "MAIN.COUNTER");
    EXPECT_EQ(a.type, "UDINT");
    EXPECT_EQ(a.comment, "counts up");
    EXPECT_EQ(a.indexGroup, 0x4020u);
    EXPECT_EQ(a.indexOffset, 8u);
    EXPECT_EQ(a.size, 4u);
    EXPECT_EQ(a.dataType, 3u);
    EXPECT_TRUE((*symbols)[1].IsBit());
    EXPECT_FALSE((*symbols)[1].IsReadOnly());
}

TEST(DatatypesFromUpload, ReadsMembersAndDimensions) {
    const auto bytes = OneStructure();
    auto types = DatatypesFromUpload(bytes.data(), bytes.size(), 1);
    ASSERT_TRUE(types.ok()) << types.status().message();
    const auto& t = types->front();
    EXPECT_EQ(t.name, "ST_AXIS");
    EXPECT_EQ(t.size, 12u);
    EXPECT_EQ(t.typeTag, 0x1234u);
    ASSERT_EQ(t.members.size(), 2u);
    EXPECT_EQ(t.members[1].name, "IDS");
    EXPECT_EQ(t.members[1].offset, 8u);
    EXPECT_EQ(t.members[1].dimensions, (std::vector<oxqel::ArrayDimension>{{1, 2}}));
}

// An answer cut anywhere is refused, never read beyond.
TEST(SymbolsFromUpload, EveryCutIsRefused) {
    const auto bytes = TwoSymbols();
    // Count and length fields keep their old values, so a cut between two entries has to fail just
    // as one inside an entry does. n = 0 is the empty answer; the full length is left out because
    // it is valid.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_EQ(SymbolsFromUpload(cut.data(), cut.size(), 2).code(), oxqel::kQelErrInvalidData)
            << n;
    }
}

TEST(DatatypesFromUpload, EveryCutIsRefused) {
    const auto bytes = OneStructure();
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_EQ(DatatypesFromUpload(cut.data(), cut.size(), 1).code(), oxqel::kQelErrInvalidData)
            << n;
    }
}

// Wraps the leaf in depth structures, so Nested(1) is one T with the member LEAF. The tests below
// fix the limit from both sides: 64 wraps are read, 65 are refused.
std::vector<uint8_t> Nested(int depth) {
    std::vector<uint8_t> t = TypeEntry("LEAF", "INT", 2, 0);
    for (int i = 0; i < depth; ++i) t = TypeEntry("T", "", 2, 0, {}, {t});
    return t;
}

struct Fault {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* label;
    std::vector<uint8_t> bytes;
    uint32_t count;
    // Picks the reader: true for SymbolsFromUpload, false for DatatypesFromUpload.
    bool symbols;
};

class UploadFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(UploadFaultTest, IsRefused) {
    const Fault& f = GetParam();
    const uint32_t code = f.symbols
                              ? SymbolsFromUpload(f.bytes.data(), f.bytes.size(), f.count).code()
                              : DatatypesFromUpload(f.bytes.data(), f.bytes.size(), f.count).code();
    EXPECT_EQ(code, oxqel::kQelErrInvalidData);
}

// Each case breaks one rule. A length of 29 is one below the fixed part of 30. A name length of 1
// for "AB" puts the B where the closing zero is expected. A member count of 2 with one member
// present sends the reader past the end of the parent. Two spare bytes after the last counted
// symbol are refused as well, so count and bytes must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Entries, UploadFaultTest,
    ::testing::Values(
        Fault{"SymbolLengthBelowFixedPart", With32(SymbolEntry("A", "INT", "", 1, 0, 2), 0, 29), 1,
              true},
        Fault{"SymbolNameLongerThanEntry", With16(SymbolEntry("A", "INT", "", 1, 0, 2), 24, 200), 1,
              true},
        Fault{"SymbolStringWithoutZero", With16(SymbolEntry("AB", "INT", "", 1, 0, 2), 24, 1), 1,
              true},
        Fault{"SymbolGuidMissing", With16(SymbolEntry("A", "INT", "", 1, 0, 2), 20, 0x0008), 1,
              true},
        Fault{"MoreSymbolsThanBytes", SymbolEntry("A", "INT", "", 1, 0, 2), 2, true},
        Fault{"BytesBeyondSymbols", Join({SymbolEntry("A", "INT", "", 1, 0, 2), {0, 0}}), 1, true},
        Fault{"DimensionWithoutElements", TypeEntry("A", "INT", 0, 0, {{0, 0}}), 1, false},
        Fault{"MemberBeyondParent",
              With16(TypeEntry("S", "", 4, 0, {}, {TypeEntry("M", "INT", 2, 0)}), 40, 2), 1, false},
        Fault{"TypeGuidMissing", With32(TypeEntry("A", "INT", 2, 0), 28, 0x80), 1, false},
        Fault{"NestedTooDeeply", Nested(65), 1, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DatatypesFromUpload, NestingUpToTheLimitIsRead) {
    const auto bytes = Nested(64);
    EXPECT_TRUE(DatatypesFromUpload(bytes.data(), bytes.size(), 1).ok());
}

// Two names that differ only in case may stand side by side. "st_a" has an exact match and must
// get it, although ST_A comes earlier; "St_A" has none and gets ST_A.
TEST(TypeTable, FindsExactThenWithoutCase) {
    oxqel::Datatype a, b;
    a.name = "ST_A";
    b.name = "st_a";
    b.size = 2;
    const oxqel::TypeTable table({a, b});
    EXPECT_EQ(table.Find("st_a")->size, 2u);
    EXPECT_EQ(table.Find("St_A")->name, "ST_A");
    EXPECT_EQ(table.Find("ST_B"), nullptr);
    const oxqel::TypeTable copy = table;
    EXPECT_EQ(copy.Find("st_a")->size, 2u);
}

}  // namespace
