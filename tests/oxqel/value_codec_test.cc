// Values by type: decoding of every kind of value into JSON and text lines, encoding of value
// texts, and the refusal of texts that do not parse for their type.
#include "value_codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using oxqel::tool::ArrayDim;
using oxqel::tool::DatatypeInfo;
using oxqel::tool::TypeTable;

DatatypeInfo Member(std::string name, std::string type, uint32_t offs, uint32_t size, uint32_t flags = 0) {
    DatatypeInfo m;
    m.name = std::move(name);
    m.typeString = std::move(type);
    m.offs = offs;
    m.size = size;
    m.flags = flags;
    return m;
}

DatatypeInfo Struct(std::string name, uint32_t size, std::vector<DatatypeInfo> members) {
    DatatypeInfo t;
    t.name = std::move(name);
    t.size = size;
    t.members = std::move(members);
    return t;
}

DatatypeInfo Array(std::string name, std::string element, uint32_t size, std::vector<ArrayDim> dims) {
    DatatypeInfo t;
    t.name = std::move(name);
    t.typeString = std::move(element);
    t.size = size;
    t.dims = std::move(dims);
    return t;
}

// A structure with a nested structure, a bit, a string and a property; arrays of one and two
// dimensions; an alias; an array of structures.
const TypeTable& Types() {
    static const TypeTable types({
        Struct("ST_INNER", 16, {Member("X", "INT", 0, 2), Member("Y", "LREAL", 8, 8)}),
        Struct("ST_OUTER", 48,
               {Member("A", "DINT", 0, 4), Member("READY", "BIT", 35, 1, 0x20), Member("INNER", "ST_INNER", 8, 16),
                Member("NAME", "STRING(20)", 24, 21), Member("SPEED", "INT", 0, 2, 0x40)}),
        Array("ARR_INT", "INT", 6, {{1, 3}}),
        Array("MATRIX", "SINT", 4, {{0, 2}, {1, 2}}),
        Array("ARR_PAIR", "ST_INNER", 32, {{0, 2}}),
        [] {
            DatatypeInfo alias;
            alias.name = "T_COUNT";
            alias.typeString = "UDINT";
            alias.size = 4;
            alias.flags = 0x01;
            return alias;
        }(),
    });
    return types;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

template <typename T>
std::vector<uint8_t> Of(T value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::vector<uint8_t> Outer() {
    std::vector<uint8_t> b(48, 0);
    const int32_t a = -7;
    std::memcpy(&b[0], &a, 4);
    b[4] = 0x08;  // bit 35 = byte 4, bit 3
    const int16_t x = 300;
    std::memcpy(&b[8], &x, 2);
    const double y = 2.5;
    std::memcpy(&b[16], &y, 8);
    std::memcpy(&b[24], "axis", 4);
    return b;
}

struct DecodeCase {
    const char* label;
    const char* type;
    bool bit;
    std::vector<uint8_t> bytes;
    const char* json;
    std::vector<std::string> lines;  // path = text
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesJsonAndLines) {
    const DecodeCase& c = GetParam();
    auto v = oxqel::tool::DecodeValue(Types(), c.type, c.bit, c.bytes.data(), c.bytes.size(),
                                      {{".SPEED", {"", 12, "12"}}});
    EXPECT_EQ(v.value.dump(), c.json);
    std::vector<std::string> lines;
    for (const auto& leaf : v.leaves) lines.push_back(leaf.path + " = " + leaf.text);
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeTest,
    ::testing::Values(
        DecodeCase{"Bool", "BOOL", false, Bytes({1}), "true", {" = TRUE"}},
        DecodeCase{"BitSymbol", "BIT", true, Bytes({1}), "true", {" = TRUE"}},
        DecodeCase{"Sint", "SINT", false, Bytes({0xFF}), "-1", {" = -1"}},
        DecodeCase{"Usint", "USINT", false, Bytes({0xFF}), "255", {" = 255"}},
        DecodeCase{"Int", "INT", false, Of<int16_t>(-32768), "-32768", {" = -32768"}},
        DecodeCase{"Word", "WORD", false, Of<uint16_t>(65535), "65535", {" = 65535"}},
        DecodeCase{"Dint", "DINT", false, Of<int32_t>(-100000), "-100000", {" = -100000"}},
        DecodeCase{"Udint", "UDINT", false, Of<uint32_t>(4000000000u), "4000000000", {" = 4000000000"}},
        DecodeCase{"Lint", "LINT", false, Of<int64_t>(INT64_MIN), "-9223372036854775808", {" = -9223372036854775808"}},
        DecodeCase{"Ulint", "ULINT", false, Of<uint64_t>(UINT64_MAX), "18446744073709551615",
                   {" = 18446744073709551615"}},
        DecodeCase{"RealShortest", "REAL", false, Of<float>(1.2f), "1.2", {" = 1.2"}},
        DecodeCase{"Lreal", "LREAL", false, Of<double>(-0.25), "-0.25", {" = -0.25"}},
        DecodeCase{"LrealNanIsNull", "LREAL", false, Of<double>(NAN), "null", {" = nan"}},
        DecodeCase{"String", "STRING(20)", false, Bytes({'h', 'i', 0, 'x'}), "\"hi\"", {" = 'hi'"}},
        DecodeCase{"StringWithoutZero", "STRING(3)", false, Bytes({'a', 'b', 'c', 'd', 'e'}), "\"abcd\"",
                   {" = 'abcd'"}},
        DecodeCase{"Wstring", "WSTRING(4)", false, Bytes({0xE4, 0, 'b', 0, 0, 0}), "\"\xC3\xA4" "b\"",
                   {" = \"\xC3\xA4" "b\""}},
        DecodeCase{"Pointer", "POINTER TO INT", false, Of<uint64_t>(0x1234), "\"0x1234\"", {" = 0x1234"}},
        DecodeCase{"UnknownTypeInHex", "TIME", false, Bytes({1, 2}), "{\"bytes\":\"01 02\"}", {" = 01 02"}},
        DecodeCase{"ShortBytesInHex", "DINT", false, Bytes({1, 2}), "{\"bytes\":\"01 02\"}", {" = 01 02"}},
        DecodeCase{"Alias", "T_COUNT", false, Of<uint32_t>(9), "9", {" = 9"}},
        DecodeCase{"ArrayIsOneLine", "ARR_INT", false, Bytes({1, 0, 2, 0, 0xFF, 0xFF}), "[1,2,-1]",
                   {" = [1, 2, -1]"}},
        DecodeCase{"TwoDimensions", "MATRIX", false, Bytes({1, 2, 3, 4}), "[[1,2],[3,4]]",
                   {"[0,1] = 1", "[0,2] = 2", "[1,1] = 3", "[1,2] = 4"}},
        DecodeCase{"ArrayOfStructures", "ARR_PAIR", false, std::vector<uint8_t>(32, 0),
                   "[{\"X\":0,\"Y\":0.0},{\"X\":0,\"Y\":0.0}]",
                   {"[0].X = 0", "[0].Y = 0", "[1].X = 0", "[1].Y = 0"}},
        DecodeCase{"StructureMemberByMember", "ST_OUTER", false, Outer(),
                   "{\"A\":-7,\"INNER\":{\"X\":300,\"Y\":2.5},\"NAME\":\"axis\",\"READY\":true,\"SPEED\":12}",
                   {".A = -7", ".READY = TRUE", ".INNER.X = 300", ".INNER.Y = 2.5", ".NAME = 'axis'",
                    ".SPEED = 12"}},
        DecodeCase{"StructureCutShort", "ST_INNER", false, Bytes({5, 0}), "{\"X\":5,\"Y\":null}",
                   {".X = 5", ".Y = (missing)"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DecodeValue, CyclicTypesEndInBytes) {
    const TypeTable types({Struct("LOOP", 2, {Member("SELF", "LOOP", 0, 2)})});
    auto v = oxqel::tool::DecodeValue(types, "LOOP", false, Bytes({1, 2}).data(), 2);
    EXPECT_NE(v.value.dump().find("01 02"), std::string::npos);
}

TEST(DecodeValue, PropertyNotReadSaysSo) {
    auto v = oxqel::tool::DecodeValue(Types(), "ST_OUTER", false, Outer().data(), 48);
    EXPECT_EQ(v.leaves.back().path, ".SPEED");
    EXPECT_EQ(v.leaves.back().text, "(property, not read)");
}

TEST(PropertyMembers, FindsThemInNestedStructures) {
    const TypeTable types({Struct("HOLDER", 48, {Member("OUTER", "ST_OUTER", 0, 48)}), Types().All()[1],
                           Types().All()[0]});
    auto found = oxqel::tool::PropertyMembers(types, "HOLDER");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, ".OUTER.SPEED");
    EXPECT_EQ(found[0].type, "INT");
    EXPECT_EQ(found[0].size, 2u);
    EXPECT_TRUE(oxqel::tool::PropertyMembers(types, "ARR_INT").empty());
}

struct EncodeCase {
    const char* label;
    const char* type;
    bool bit;
    const char* text;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, GivesTheBytes) {
    const EncodeCase& c = GetParam();
    std::vector<uint8_t> bytes = c.before;
    auto why = oxqel::tool::EncodeValue(Types(), c.type, c.bit, c.text, &bytes);
    ASSERT_FALSE(why.has_value()) << *why;
    EXPECT_EQ(bytes, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EncodeTest,
    ::testing::Values(
        EncodeCase{"BoolWord", "BOOL", false, "true", Bytes({0}), Bytes({1})},
        EncodeCase{"BoolZero", "BOOL", false, "0", Bytes({1}), Bytes({0})},
        EncodeCase{"BitSymbol", "BIT", true, "TRUE", Bytes({0}), Bytes({1})},
        EncodeCase{"SintLowest", "SINT", false, "-128", Bytes({0}), Bytes({0x80})},
        EncodeCase{"UintHex", "UINT", false, "0xBEEF", Bytes({0, 0}), Bytes({0xEF, 0xBE})},
        EncodeCase{"Dint", "DINT", false, "-2", Bytes({0, 0, 0, 0}), Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        EncodeCase{"Ulint", "ULINT", false, "18446744073709551615", std::vector<uint8_t>(8, 0),
                   std::vector<uint8_t>(8, 0xFF)},
        EncodeCase{"Real", "REAL", false, "1.5", Bytes({0, 0, 0, 0}), Of<float>(1.5f)},
        EncodeCase{"Lreal", "LREAL", false, "-1e-3", std::vector<uint8_t>(8, 0), Of<double>(-1e-3)},
        EncodeCase{"StringPadsWithZeros", "STRING(4)", false, "ab", Bytes({'x', 'x', 'x', 'x', 'x'}),
                   Bytes({'a', 'b', 0, 0, 0})},
        EncodeCase{"Wstring", "WSTRING(2)", false, "\xC3\xA4", Bytes({1, 1, 1, 1, 1, 1}),
                   Bytes({0xE4, 0, 0, 0, 0, 0})},
        EncodeCase{"UnknownTypeFromHex", "TIME", false, "0x01020304", Bytes({0, 0, 0, 0}), Bytes({1, 2, 3, 4})},
        EncodeCase{"Alias", "T_COUNT", false, "7", Bytes({0, 0, 0, 0}), Bytes({7, 0, 0, 0})},
        EncodeCase{"ArrayInPart", "ARR_INT", false, "[5, \"-1\"]", Bytes({9, 0, 9, 0, 9, 0}),
                   Bytes({5, 0, 0xFF, 0xFF, 9, 0})},
        EncodeCase{"TwoDimensions", "MATRIX", false, "[[1], [3, 4]]", Bytes({0, 9, 0, 0}), Bytes({1, 9, 3, 4})},
        EncodeCase{"StructureInPartKeepsTheRest", "ST_INNER", false, "{\"x\": 2}",
                   [] {
                       std::vector<uint8_t> b(16, 0);
                       b[8] = 0x55;
                       return b;
                   }(),
                   [] {
                       std::vector<uint8_t> b(16, 0);
                       b[0] = 2;
                       b[8] = 0x55;
                       return b;
                   }()},
        EncodeCase{"BitMember", "ST_OUTER", false, "{\"READY\": false, \"NAME\": \"z\"}", Outer(),
                   [] {
                       std::vector<uint8_t> b = Outer();
                       b[4] = 0;
                       std::memcpy(&b[24], "z\0\0\0", 4);
                       return b;
                   }()}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefuseCase {
    const char* label;
    const char* type;
    const char* text;
    size_t size;
    const char* why;
};

class RefuseTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseTest, SaysWhy) {
    const RefuseCase& c = GetParam();
    std::vector<uint8_t> bytes(c.size, 0xAB);
    auto why = oxqel::tool::EncodeValue(Types(), c.type, false, c.text, &bytes);
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(*why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefuseTest,
    ::testing::Values(
        RefuseCase{"DintNotANumber", "DINT", "abc", 4,
                   "'abc' does not parse as DINT (a whole number from -2147483648 to 2147483647)"},
        RefuseCase{"IntTooLarge", "INT", "32768", 2, "'32768' does not parse as INT (a whole number from -32768 to 32767)"},
        RefuseCase{"UsintNegative", "USINT", "-1", 1, "'-1' does not parse as USINT (a whole number from 0 to 255)"},
        RefuseCase{"DintWithBlank", "DINT", "1 ", 4,
                   "'1 ' does not parse as DINT (a whole number from -2147483648 to 2147483647)"},
        RefuseCase{"BoolWord", "BOOL", "yes", 1, "'yes' does not parse as BOOL (TRUE, FALSE, 1 or 0)"},
        RefuseCase{"RealOutOfRange", "REAL", "1e39", 4, "'1e39' does not parse as REAL (a number within +-3.4e38)"},
        RefuseCase{"LrealText", "LREAL", "1.5x", 8, "'1.5x' does not parse as LREAL (a number)"},
        RefuseCase{"StringTooLong", "STRING(3)", "abcd", 4,
                   "'abcd' does not parse as STRING(3) (a text of at most 3 characters)"},
        RefuseCase{"Pointer", "POINTER TO INT", "0x10", 8,
                   "POINTER TO INT is set by the program, not written as a value"},
        RefuseCase{"NotJson", "ST_INNER", "{x: 1", 16,
                   "'{x: 1' does not parse as ST_INNER (give an array as [1, 2, 3] and a structure as "
                   "{\"A\": 1, \"B\": \"text\"})"},
        RefuseCase{"NoSuchMember", "ST_INNER", "{\"Z\": 1}", 16, "has no member Z"},
        RefuseCase{"MemberValueRefused", "ST_INNER", "{\"X\": 1.5}", 16,
                   ".X: '1.5' does not parse as INT (a whole number from -32768 to 32767)"},
        RefuseCase{"PropertyOnItsOwn", "ST_OUTER", "{\"SPEED\": 1}", 48,
                   ".SPEED: is a property; write it on its own by its name"},
        RefuseCase{"ArrayTooLong", "ARR_INT", "[1, 2, 3, 4]", 6, "has 3 elements, 4 were given"},
        RefuseCase{"ArrayNotArray", "ARR_INT", "{\"A\": 1}", 6, "give an array as [a, b, ...], not {\"A\":1}"},
        RefuseCase{"ElementRefused", "ARR_INT", "[1, \"x\"]", 6,
                   "[2]: 'x' does not parse as INT (a whole number from -32768 to 32767)"},
        RefuseCase{"InnerDimensionTooLong", "MATRIX", "[[1], [1, 2, 3]]", 4, "[1]: has 2 elements, 3 were given"},
        RefuseCase{"ElementOfTwoDimensions", "MATRIX", "[[1], [1, 999]]", 4,
                   "[1,2]: '999' does not parse as SINT (a whole number from -128 to 127)"},
        RefuseCase{"StructureForPlainMember", "ST_INNER", "{\"X\": [1]}", 16, ".X: INT is a plain value, not [1]"},
        RefuseCase{"UnknownTypeNotHex", "TIME", "5", 4, "TIME has no text form; give its 4 bytes in hex"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BaseTypeSize, OfNamedTypes) {
    EXPECT_EQ(oxqel::tool::BaseTypeSize("DINT"), 4u);
    EXPECT_EQ(oxqel::tool::BaseTypeSize("lreal"), 8u);
    EXPECT_EQ(oxqel::tool::BaseTypeSize("STRING"), 81u);
    EXPECT_EQ(oxqel::tool::BaseTypeSize("STRING(20)"), 21u);
    EXPECT_EQ(oxqel::tool::BaseTypeSize("WSTRING(10)"), 22u);
    EXPECT_FALSE(oxqel::tool::BaseTypeSize("STRING(x)").has_value());
    EXPECT_FALSE(oxqel::tool::BaseTypeSize("ST_INNER").has_value());
}

}  // namespace
