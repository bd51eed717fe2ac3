// Decoding of uploaded symbol and datatype entries: the fields and strings of well-formed
// entries, and the refusal of every answer that does not add up, cut short at every length.
#include "symbol_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using oxqel::tool::DecodeDatatypes;
using oxqel::tool::DecodeSymbolEntry;
using oxqel::tool::DecodeSymbols;

// The bytes at the position must already exist, because memcpy does not grow the vector. Copying
// also allows positions that are not aligned, such as a 32-bit field at byte 46, and writes in the
// byte order of the machine.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Appends each text with a closing zero. The length fields of an entry do not count that zero, so
// an empty text still takes one byte.
void Strings(std::vector<uint8_t>& b, std::initializer_list<std::string> texts) {
    for (const std::string& t : texts) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
}

// Builds an entry as the server sends it: 30 fixed bytes, three strings with their zeros and, with
// flag 0x0008, 16 bytes for a GUID. The name A, the type INT and no comment give 30 + 2 + 4 + 1 =
// 37 bytes, the number in the error texts below.
std::vector<uint8_t> SymbolEntry(const std::string& name, const std::string& type, const std::string& comment,
                                 uint32_t group, uint32_t offset, uint32_t size, uint16_t flags = 0) {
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
    if (flags & 0x0008) b.resize(b.size() + 16, 0xAA);
    // Written last, because the length at byte 0 covers the whole entry, strings and GUID
    // included.
    Put32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

struct Dim {
    uint32_t lBound, elements;
};

// Builds a datatype entry: 42 fixed bytes, the strings, 8 bytes per dimension, the members and,
// with flag 0x80, a GUID of 16 bytes. Members are complete entries made by this same function, so
// they nest to whatever depth is wanted.
std::vector<uint8_t> TypeEntry(const std::string& name, const std::string& type, uint32_t size, uint32_t offs,
                               std::vector<Dim> dims = {}, std::vector<std::vector<uint8_t>> members = {},
                               uint32_t flags = 0) {
    std::vector<uint8_t> b(42, 0);
    Put32(b, 8, 0x1234);
    Put32(b, 16, size);
    Put32(b, 20, offs);
    Put32(b, 28, flags);
    Put16(b, 32, static_cast<uint16_t>(name.size()));
    Put16(b, 34, static_cast<uint16_t>(type.size()));
    Put16(b, 38, static_cast<uint16_t>(dims.size()));
    Put16(b, 40, static_cast<uint16_t>(members.size()));
    // The comment is empty, so its length field at byte 36 keeps the 0 from the start, but its
    // zero byte is still needed.
    Strings(b, {name, type, ""});
    for (const Dim& d : dims) {
        const size_t at = b.size();
        // Makes room first, as Put32 only overwrites. The index stays valid if the vector moves,
        // where a pointer would not.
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
    // Works on a copy and corrects nothing else, so a changed length or count contradicts the rest
    // of the entry. That contradiction is what the fault cases need.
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

// Entries of 59 and 61 bytes with no gap between them. The second carries a GUID, so both forms
// are decoded.
std::vector<uint8_t> TwoSymbols() {
    return Join({SymbolEntry("MAIN.COUNTER", "UDINT", "counts up", 0x4020, 8, 4),
                 SymbolEntry("MAIN.FLAG", "BIT", "", 0x4021, 67, 1, 0x0002 | 0x0008)});
}

// POS fills bytes 0 to 7 and the two INTs of IDS bytes 8 to 11, which gives the size of 12. The
// GUID of IDS comes after its dimension.
std::vector<uint8_t> OneStructure() {
    return TypeEntry("ST_AXIS", "", 12, 0, {},
                     {TypeEntry("POS", "LREAL", 8, 0), TypeEntry("IDS", "INT", 4, 8, {{1, 2}}, {}, 0x80)});
}

TEST(DecodeSymbols, ReadsFieldsAndStrings) {
    const auto bytes = TwoSymbols();
    std::string error;
    auto symbols = DecodeSymbols(bytes.data(), bytes.size(), 2, &error);
    ASSERT_TRUE(symbols) << error;
    ASSERT_EQ(symbols->size(), 2u);
    const auto& a = (*symbols)[0];
    EXPECT_EQ(a.name, "MAIN.COUNTER");
    EXPECT_EQ(a.type, "UDINT");
    EXPECT_EQ(a.comment, "counts up");
    EXPECT_EQ(a.group, 0x4020u);
    EXPECT_EQ(a.offset, 8u);
    EXPECT_EQ(a.size, 4u);
    EXPECT_EQ(a.dataType, 3u);
    // 0x0002 and 0x0008 together. Only the first appears in the text below, as bit; the GUID flag
    // has no word of its own there.
    EXPECT_EQ((*symbols)[1].flags, 0x000A);
    EXPECT_EQ(oxqel::tool::SymbolFlagsText((*symbols)[1].flags), "bit");
    EXPECT_EQ(oxqel::tool::SymbolFlagsText(0x0024), "reference, read-only");
}

TEST(DecodeDatatypes, ReadsMembersAndDimensions) {
    const auto bytes = OneStructure();
    std::string error;
    auto types = DecodeDatatypes(bytes.data(), bytes.size(), 1, &error);
    ASSERT_TRUE(types) << error;
    const auto& t = types->front();
    EXPECT_EQ(t.name, "ST_AXIS");
    EXPECT_EQ(t.size, 12u);
    EXPECT_EQ(t.typeTag, 0x1234u);
    ASSERT_EQ(t.members.size(), 2u);
    EXPECT_EQ(t.members[1].name, "IDS");
    EXPECT_EQ(t.members[1].offs, 8u);
    ASSERT_EQ(t.members[1].dims.size(), 1u);
    EXPECT_EQ(t.members[1].dims[0].lBound, 1u);
    EXPECT_EQ(t.members[1].dims[0].elements, 2u);
    // The upper bound is the lower bound plus the elements minus one: 1 + 2 - 1 = 2.
    EXPECT_EQ(oxqel::tool::ArrayTypeText(t.members[1]), "ARRAY [1..2] OF INT");
}

// An answer cut anywhere is refused, never read beyond.
TEST(DecodeSymbols, EveryCutIsRefused) {
    const auto bytes = TwoSymbols();
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Copies exactly n bytes, so reading past the cut leaves the buffer, where a memory
        // checker can notice it. At n = 59 the first symbol is whole, and the answer is still
        // refused because two were announced.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        std::string error;
        EXPECT_FALSE(DecodeSymbols(cut.data(), cut.size(), 2, &error)) << n;
        EXPECT_FALSE(error.empty());
    }
}

TEST(DecodeDatatypes, EveryCutIsRefused) {
    // The outer entry holds its members, so wherever the cut falls, the length at byte 0 is more
    // than what is left.
    const auto bytes = OneStructure();
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        std::string error;
        EXPECT_FALSE(DecodeDatatypes(cut.data(), cut.size(), 1, &error)) << n;
    }
}

// Bytes that contradict themselves or their count, with the exact error they must give. Both fault
// suites use it.
struct Fault {
    const char* label;
    std::vector<uint8_t> bytes;
    uint32_t count;
    const char* error;
};

class SymbolFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(SymbolFaultTest, IsRefused) {
    const Fault& f = GetParam();
    std::string error;
    EXPECT_FALSE(DecodeSymbols(f.bytes.data(), f.bytes.size(), f.count, &error));
    // The full text matters: it shows which check refused the entry and at which byte.
    EXPECT_EQ(error, f.error);
}

// The entry of A is 37 bytes long, so 29 is below the fixed part and 38 is one too many. With AB
// cut to a length of 1, the byte that should be zero is B. Where two entries are announced, the
// second would start at byte 37, and two spare bytes after a single entry are reported at that
// same place.
INSTANTIATE_TEST_SUITE_P(
    Entries, SymbolFaultTest,
    ::testing::Values(
        Fault{"LengthBelowFixedPart",
              With32(SymbolEntry("A", "INT", "", 1, 0, 2), 0, 29),
              1, "symbol entry with a wrong length at byte 0"},
        Fault{"LengthBeyondTheAnswer",
              With32(SymbolEntry("A", "INT", "", 1, 0, 2), 0, 38),  // one byte past the entry
              1, "symbol entry with a wrong length at byte 0"},
        Fault{"NameLongerThanEntry",
              With16(SymbolEntry("A", "INT", "", 1, 0, 2), 24, 200),
              1, "symbol entry whose strings do not fit it at byte 0"},
        Fault{"StringWithoutZero",
              With16(SymbolEntry("AB", "INT", "", 1, 0, 2), 24, 1),  // the name's zero is then 'B'
              1, "symbol entry whose strings do not fit it at byte 0"},
        Fault{"GuidMissing",
              With16(SymbolEntry("A", "INT", "", 1, 0, 2), 20, 0x0008),
              1, "symbol entry whose strings do not fit it at byte 0"},
        Fault{"MoreEntriesThanBytes", SymbolEntry("A", "INT", "", 1, 0, 2), 2, "symbol entry cut short at byte 37"},
        Fault{"BytesBeyondEntries", Join({SymbolEntry("A", "INT", "", 1, 0, 2), {0, 0}}), 1,
              "symbol table longer than its entries at byte 37"}),
    [](const auto& info) { return std::string(info.param.label); });

class TypeFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(TypeFaultTest, IsRefused) {
    const Fault& f = GetParam();
    std::string error;
    EXPECT_FALSE(DecodeDatatypes(f.bytes.data(), f.bytes.size(), f.count, &error));
    EXPECT_EQ(error, f.error);
}

// Wraps a leaf in depth entries named T. Each adds 42 + 2 + 1 + 1 = 46 bytes before its member, so
// the leaf starts at depth times 46.
std::vector<uint8_t> Nested(int depth) {
    std::vector<uint8_t> t = TypeEntry("LEAF", "INT", 2, 0);
    for (int i = 0; i < depth; ++i) t = TypeEntry("T", "", 2, 0, {}, {t});
    return t;
}

// The entry S puts 46 bytes before its member M, which takes 49, so a second member would start at
// byte 95. A changed length of M is reported at 46, not at the parent. With 65 levels the leaf
// starts at 65 * 46 = 2990, and that is where the nesting is refused.
INSTANTIATE_TEST_SUITE_P(
    Entries, TypeFaultTest,
    ::testing::Values(
        Fault{"DimensionWithoutElements", TypeEntry("A", "INT", 0, 0, {{0, 0}}), 1,
              "array dimension without elements at byte 0"},
        Fault{"DimensionsBeyondEntry",
              With16(TypeEntry("A", "INT", 2, 0), 38, 3),
              1, "datatype entry whose strings do not fit it at byte 0"},
        Fault{"MemberBeyondParent",
              With16(TypeEntry("S", "", 4, 0, {}, {TypeEntry("M", "INT", 2, 0)}), 40, 2),
              1, "datatype entry cut short at byte 95"},
        Fault{"MemberLengthBeyondParent",
              With32(TypeEntry("S", "", 4, 0, {}, {TypeEntry("M", "INT", 2, 0)}), 46, 200),
              1, "datatype entry with a wrong length at byte 46"},
        Fault{"GuidMissing",
              With32(TypeEntry("A", "INT", 2, 0), 28, 0x80),
              1, "datatype entry whose GUID does not fit it at byte 0"},
        Fault{"NestedTooDeeply", Nested(65), 1, "datatype nested too deeply at byte 2990"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DecodeDatatypes, NestingUpToTheLimitIsRead) {
    // One level fewer than the refused case, so the two tests together fix the limit exactly.
    const auto bytes = Nested(64);
    std::string error;
    EXPECT_TRUE(DecodeDatatypes(bytes.data(), bytes.size(), 1, &error)) << error;
}

TEST(DecodeSymbolEntry, ReadsOneEntryOfALongerAnswer) {
    // The ten bytes after the entry are accepted here, while DecodeSymbols refuses whatever
    // follows its last entry.
    auto bytes = Join({SymbolEntry("S.X[2]", "INT", "", 0x4020, 10, 2), std::vector<uint8_t>(10, 0)});
    std::string error;
    auto s = DecodeSymbolEntry(bytes.data(), bytes.size(), &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->name, "S.X[2]");
    EXPECT_EQ(s->offset, 10u);
}

TEST(TypeTable, FindsExactThenWithoutCase) {
    oxqel::tool::DatatypeInfo a, b;
    a.name = "ST_A";
    b.name = "st_a";
    // The size tells the two types apart, as their names differ only in case.
    b.size = 2;
    oxqel::tool::TypeTable table({a, b});
    EXPECT_EQ(table.Find("st_a")->size, 2u);
    // Neither name matches exactly, so the search without case decides and returns the first type
    // in the table.
    EXPECT_EQ(table.Find("St_A")->name, "ST_A");
    EXPECT_EQ(table.Find("ST_B"), nullptr);
}

}  // namespace
