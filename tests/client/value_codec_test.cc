// The codec: decoding of every kind of value by its type, encoding of values (whole, or in the
// parts given), and the refusal of values that do not fit their type.
#include "client/value_codec.h"

#include <gtest/gtest.h>
#include <oxqel/error_codes.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

using oxqel::ArrayDimension;
using oxqel::Datatype;
using oxqel::EncodedWrite;
using oxqel::TypeTable;
using oxqel::Value;

// Runs the codec against one shared set of types: small helpers build the datatypes, Types() holds
// them, and the parameterised suites feed bytes to DecodeValue and JSON texts to EncodeValue.
// Decoding is judged by the value's JSON and its path lines, encoding by the whole bytes, the
// parts and the value reported as written, and refusal by the code, the exact detail and a result
// with nothing to send. Expected bytes are partly little-endian literals and partly copied from
// host values by Of, so the tables presume a little-endian host.
Datatype Member(std::string name, std::string type, uint32_t offs, uint32_t size,
                uint32_t flags = 0) {
    Datatype m;
    m.name = std::move(name);
    m.type = std::move(type);
    m.offset = offs;
    m.size = size;
    m.flags = flags;
    return m;
}

// Leaves type empty, which Array fills with its element type and the alias with the type it stands
// for.
Datatype Struct(std::string name, uint32_t size, std::vector<Datatype> members) {
    Datatype t;
    t.name = std::move(name);
    t.size = size;
    t.members = std::move(members);
    return t;
}

// size is the whole array in bytes. A dimension is a lower bound and a number of elements, not an
// upper bound: {1, 3} runs from 1 to 3, but {0, 2} from 0 to 1.
Datatype Array(std::string name, std::string element, uint32_t size,
               std::vector<ArrayDimension> dims) {
    Datatype t;
    t.name = std::move(name);
    t.type = std::move(element);
    t.size = size;
    t.dimensions = std::move(dims);
    return t;
}

// A structure with a nested structure, a bit, a string and a property, members declared out of
// alphabetical order; arrays of one and two dimensions, of bits and of structures; an alias.
const TypeTable& Types() {
    // Built on first use and then shared, so tests must not depend on changing it. Flag 0x20 makes
    // the offset of READY count bits: 35 is byte 4, bit 3. Flag 0x40 makes SPEED a property, whose
    // value is not in the structure's bytes; its offset 0 is also that of A, so reading or writing
    // it there would hit A. The first two entries keep their places because
    // FindsThemInNestedStructures takes them by index.
    static const TypeTable types({
        Struct("ST_INNER", 16, {Member("X", "INT", 0, 2), Member("Y", "LREAL", 8, 8)}),
        Struct("ST_OUTER", 48,
               {Member("A", "DINT", 0, 4), Member("READY", "BIT", 35, 1, 0x20),
                Member("INNER", "ST_INNER", 8, 16), Member("NAME", "STRING(20)", 24, 21),
                Member("SPEED", "INT", 0, 2, 0x40)}),
        Array("ARR_INT", "INT", 6, {{1, 3}}),
        Array("MATRIX", "SINT", 4, {{0, 2}, {1, 2}}),
        Array("ARR_PAIR", "ST_INNER", 32, {{0, 2}}),
        Array("FLAGS", "BIT", 2, {{0, 10}}),
        Array("HUGE", "USINT", 0xFFFFFFFF, {{0, 0xFFFFFFFF}}),
        [] {
            // With neither members nor dimensions, only type says how to read the bytes, so
            // T_COUNT decodes and encodes as UDINT.
            Datatype alias;
            alias.name = "T_COUNT";
            alias.type = "UDINT";
            alias.size = 4;
            alias.flags = 0x01;
            return alias;
        }(),
    });
    return types;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    // Keeps the low byte of each number, so entries should lie between 0 and 255.
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The template argument sets the width: Of<int16_t>(-3) gives two bytes, Of<int32_t>(-3) four.
// Naming it keeps a literal from choosing its own size.
template <typename T>
std::vector<uint8_t> Of(T value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// The bytes of an ST_OUTER that the case StructureInDeclaredOrder expects back. Members of INNER
// lie at its offset 8 plus their own: X at 8, Y at 16.
std::vector<uint8_t> Outer() {
    std::vector<uint8_t> b(48, 0);
    const int32_t a = -7;
    std::memcpy(&b[0], &a, 4);
    b[4] = 0x08;  // bit 35 = byte 4, bit 3
    const int16_t x = 300;
    std::memcpy(&b[8], &x, 2);
    const double y = 2.5;
    std::memcpy(&b[16], &y, 8);
    // Copies the four letters only; the zeros already in the buffer end the string.
    std::memcpy(&b[24], "axis", 4);
    return b;
}

struct DecodeCase {
    const char* label;
    const char* type;
    // True where the symbol itself is a bit, as in BitSymbol, whose type name still reads BOOL.
    bool bit;
    std::vector<uint8_t> bytes;
    const char* json;
    std::vector<std::string> lines;  // path = text
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesJsonAndLines) {
    const DecodeCase& c = GetParam();
    // Property values are handed over by member path, since the bytes do not contain them. The
    // same list goes to every case; it shows up only where the type has a .SPEED, as the 12 at the
    // end of ST_OUTER.
    const oxqel::PropertyValues properties = {{".SPEED", Value::Int(12, 2)}};
    Value v =
        oxqel::DecodeValue(Types(), c.type, c.bit, c.bytes.data(), c.bytes.size(), &properties);
    EXPECT_EQ(v.ToJson(), c.json);
    std::vector<std::string> lines;
    // A plain value has an empty path, which is why its expected line begins with a blank, as in "
    // = TRUE".
    for (const auto& line : v.Lines()) lines.push_back(line.path + " = " + line.text);
    EXPECT_EQ(lines, c.lines);
}

// Odd or short bytes still give a value. STRING(3) takes up 3 + 1 bytes, so five bytes without a
// zero give four characters. A whole LREAL keeps ".0" in JSON, which sets it apart from an
// integer, and NaN, which JSON cannot express, becomes null. FLAGS counts from the lowest bit:
// 0x05, 0x02 set elements 0, 2 and 9. An array drops an element it cannot fill, so 3 bytes of INT
// give one element, while a structure keeps the member and shows it without a value.
INSTANTIATE_TEST_SUITE_P(
    Values, DecodeTest,
    ::testing::Values(
        DecodeCase{"Bool", "BOOL", false, Bytes({1}), "true", {" = TRUE"}},
        DecodeCase{"BitSymbol", "BOOL", true, Bytes({1}), "true", {" = TRUE"}},
        DecodeCase{"Sint", "SINT", false, Bytes({0xFF}), "-1", {" = -1"}},
        DecodeCase{"Usint", "USINT", false, Bytes({0xFF}), "255", {" = 255"}},
        DecodeCase{"Int", "INT", false, Of<int16_t>(-32768), "-32768", {" = -32768"}},
        DecodeCase{"Word", "WORD", false, Of<uint16_t>(65535), "65535", {" = 65535"}},
        DecodeCase{"Dint", "DINT", false, Of<int32_t>(-100000), "-100000", {" = -100000"}},
        DecodeCase{
            "Udint", "UDINT", false, Of<uint32_t>(4000000000u), "4000000000", {" = 4000000000"}},
        DecodeCase{"Lint",
                   "LINT",
                   false,
                   Of<int64_t>(INT64_MIN),
                   "-9223372036854775808",
                   {" = -9223372036854775808"}},
        DecodeCase{"Ulint",
                   "ULINT",
                   false,
                   Of<uint64_t>(UINT64_MAX),
                   "18446744073709551615",
                   {" = 18446744073709551615"}},
        DecodeCase{"Ltime", "LTIME", false, Of<uint64_t>(5), "5", {" = 5"}},
        DecodeCase{"RealShortest", "REAL", false, Of<float>(1.2f), "1.2", {" = 1.2"}},
        DecodeCase{"Lreal", "LREAL", false, Of<double>(-0.25), "-0.25", {" = -0.25"}},
        DecodeCase{"LrealWholeStaysReal", "LREAL", false, Of<double>(25), "25.0", {" = 25"}},
        DecodeCase{"LrealNanIsNull", "LREAL", false, Of<double>(NAN), "null", {" = nan"}},
        DecodeCase{"String", "STRING(20)", false, Bytes({'h', 'i', 0, 'x'}), "\"hi\"", {" = 'hi'"}},
        DecodeCase{"StringWithoutZero",
                   "STRING(3)",
                   false,
                   Bytes({'a', 'b', 'c', 'd', 'e'}),
                   "\"abcd\"",
                   {" = 'abcd'"}},
        DecodeCase{"StringControlsEscapedInText",
                   "STRING(20)",
                   false,
                   Bytes({'A', '\n', 'B', 0x1b, '[', 0}),
                   "\"A\\nB\\u001b[\"",
                   {" = 'A\\nB\\x1b['"}},
        DecodeCase{"StringNotUtf8",
                   "STRING(20)",
                   false,
                   Bytes({'a', 0xE4, 0}),
                   "\"a\xEF\xBF\xBD\"",
                   {" = 'a\\xe4'"}},
        DecodeCase{"Wstring",
                   "WSTRING(4)",
                   false,
                   Bytes({0xE4, 0, 'b', 0, 0, 0}),
                   "\"\xC3\xA4"
                   "b\"",
                   {" = \"\xC3\xA4"
                    "b\""}},
        DecodeCase{
            "Pointer", "POINTER TO INT", false, Of<uint64_t>(0x1234), "\"0x1234\"", {" = 0x1234"}},
        DecodeCase{"UnknownTypeInHex",
                   "TIME",
                   false,
                   Bytes({1, 2}),
                   "{\"bytes\":\"01 02\"}",
                   {" = 01 02"}},
        DecodeCase{
            "ShortBytesInHex", "DINT", false, Bytes({1, 2}), "{\"bytes\":\"01 02\"}", {" = 01 02"}},
        DecodeCase{"Alias", "T_COUNT", false, Of<uint32_t>(9), "9", {" = 9"}},
        DecodeCase{"ArrayIsOneLine",
                   "ARR_INT",
                   false,
                   Bytes({1, 0, 2, 0, 0xFF, 0xFF}),
                   "[1,2,-1]",
                   {" = [1, 2, -1]"}},
        DecodeCase{"TwoDimensionsAreOneLine",
                   "MATRIX",
                   false,
                   Bytes({1, 2, 3, 4}),
                   "[[1,2],[3,4]]",
                   {" = [[1, 2], [3, 4]]"}},
        DecodeCase{"BitArray",
                   "FLAGS",
                   false,
                   Bytes({0x05, 0x02}),
                   "[true,false,true,false,false,false,false,false,false,true]",
                   {" = [TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE]"}},
        DecodeCase{"ArrayOfStructures",
                   "ARR_PAIR",
                   false,
                   std::vector<uint8_t>(32, 0),
                   "[{\"X\":0,\"Y\":0.0},{\"X\":0,\"Y\":0.0}]",
                   {"[0].X = 0", "[0].Y = 0", "[1].X = 0", "[1].Y = 0"}},
        DecodeCase{"StructureInDeclaredOrder",
                   "ST_OUTER",
                   false,
                   Outer(),
                   "{\"A\":-7,\"READY\":true,\"INNER\":{\"X\":300,\"Y\":2.5},\"NAME\":\"axis\","
                   "\"SPEED\":12}",
                   {".A = -7", ".READY = TRUE", ".INNER.X = 300", ".INNER.Y = 2.5",
                    ".NAME = 'axis'", ".SPEED = 12"}},
        DecodeCase{"StructureCutShort",
                   "ST_INNER",
                   false,
                   Bytes({5, 0}),
                   "{\"X\":5,\"Y\":null}",
                   {".X = 5", ".Y = (no value)"}},
        DecodeCase{"ArrayCutShortEndsWhereTheBytesEnd",
                   "ARR_INT",
                   false,
                   Bytes({1, 0, 2}),
                   "[1]",
                   {" = [1]"}},
        DecodeCase{"HugeDeclaredArrayEndsWhereTheBytesEnd",
                   "HUGE",
                   false,
                   Bytes({1, 2, 3, 4}),
                   "[1,2,3,4]",
                   {" = [1, 2, 3, 4]"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Lines puts an array of plain values on one line, but Leaves goes down to the single element.
// Indexes start at the lower bounds, here 0 and 1, and the last one runs fastest, so the third
// byte is [1,1].
TEST(DecodeValue, LeavesNameEveryElementOfEveryDimension) {
    // The byte vector is a temporary that ends with this statement, so the decoded value must not
    // point into it.
    Value v = oxqel::DecodeValue(Types(), "MATRIX", false, Bytes({1, 2, 3, 4}).data(), 4);
    std::vector<std::string> paths;
    for (const auto& leaf : v.Leaves()) paths.push_back(leaf.path + "=" + leaf.value->ToText());
    EXPECT_EQ(paths, (std::vector<std::string>{"[0,1]=1", "[0,2]=2", "[1,1]=3", "[1,2]=4"}));
}

// LOOP contains itself at offset 0 with its full size, so following the type alone would never
// end. The decoder has to stop and show the bytes in hex; the test asks only that they appear, not
// at which depth.
TEST(DecodeValue, CyclicTypesEndInBytes) {
    const TypeTable types({Struct("LOOP", 2, {Member("SELF", "LOOP", 0, 2)})});
    Value v = oxqel::DecodeValue(types, "LOOP", false, Bytes({1, 2}).data(), 2);
    EXPECT_NE(v.ToJson().find("01 02"), std::string::npos);
}

// A server that declares four billion elements for four bytes gets four elements decoded, at
// once: the type's count is not trusted beyond the bytes that came.
TEST(DecodeValue, DeclaredCountsDoNotOutgrowTheBytes) {
    const auto start = std::chrono::steady_clock::now();
    Value v = oxqel::DecodeValue(Types(), "HUGE", false, Bytes({9, 9, 9, 9}).data(), 4);
    EXPECT_EQ(v.Elements().size(), 4u);
    // The count above would also be right for a decoder that steps through the declared four
    // billion and keeps four; the time limit rules that out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// No property values are passed here. SPEED must still be present, but empty, and not be filled
// from offset 0, where A lies. The second lookup also shows that Find ignores case.
TEST(DecodeValue, PropertyNotReadHasNoValue) {
    Value v = oxqel::DecodeValue(Types(), "ST_OUTER", false, Outer().data(), 48);
    ASSERT_NE(v.Find("SPEED"), nullptr);
    EXPECT_TRUE(v.Find("speed")->IsNone());
}

TEST(PropertyMembers, FindsThemInNestedStructures) {
    // Nested types are looked up by name in the same table, so it must hold ST_OUTER for the
    // member OUTER and ST_INNER for the INNER inside that.
    const TypeTable types({Struct("HOLDER", 48, {Member("OUTER", "ST_OUTER", 0, 48)}),
                           Types().All()[1], Types().All()[0]});
    auto found = oxqel::PropertyMembers(types, "HOLDER");
    ASSERT_EQ(found.size(), 1u);
    // The path joins the members on the way down, each with its dot, in the form DecodeValue takes
    // as a key for property values.
    EXPECT_EQ(found[0].path, ".OUTER.SPEED");
    EXPECT_EQ(found[0].type, "INT");
    EXPECT_EQ(found[0].size, 2u);
    // This small table does not hold ARR_INT, so the name cannot be resolved; the answer is an
    // empty list.
    EXPECT_TRUE(oxqel::PropertyMembers(types, "ARR_INT").empty());
}

struct EncodeCase {
    const char* label;
    const char* type;
    bool bit;
    const char* json;  // the value as JSON, or a plain text when it does not parse as JSON
    // The symbol's size in bytes, passed apart from the type. It sets how far a string is padded,
    // and for a type the codec does not know, such as TIME, it is the only statement of length.
    uint32_t size;
    std::vector<uint8_t> whole;                                       // empty: no whole write
    std::vector<std::pair<std::string, std::vector<uint8_t>>> parts;  // path, bytes
    // The value after conversion, as JSON: the text "-2" given for a DINT comes back as the number
    // -2, and the key y as the declared name Y.
    const char* written;
};

// Lets a case hold what a user might type: 5 arrives as a number, while 0xBEEF and TRUE are not
// JSON and arrive as texts, which the encoder has to parse by the type.
Value Given(const char* text) {
    auto parsed = Value::FromJson(text);
    return parsed.ok() ? *parsed : Value(text);
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, SendsTheBytesGiven) {
    const EncodeCase& c = GetParam();
    EncodedWrite out;
    const oxqel::Status s = oxqel::EncodeValue(Types(), c.type, c.bit, c.size, Given(c.json), &out);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(out.whole.value_or(std::vector<uint8_t>{}), c.whole);
    // Needed beside the check above, where value_or makes a missing whole write and an empty one
    // look alike.
    EXPECT_EQ(out.whole.has_value(), !c.whole.empty());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> parts;
    for (const auto& p : out.parts) parts.emplace_back(p.path, p.bytes);
    // Compares the order too. Parts follow the declaration, not the input:
    // MemberGivenWholeIsOnePart gives INNER first and still expects READY first.
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(out.written.ToJson(), c.written);
}

// Bytes 2 to 7 lie between X and Y and belong to no member; a whole write is expected to send them
// as zeros.
std::vector<uint8_t> Inner(int16_t x, double y) {
    std::vector<uint8_t> b(16, 0);
    std::memcpy(&b[0], &x, 2);
    std::memcpy(&b[8], &y, 8);
    return b;
}

// A value that covers its type is one whole write; otherwise only what was given becomes parts.
// [5, 6] for ARR_INT gives [1] and [2], counted from the lower bound 1. A member given completely
// stays one part, as INNER with its 16 bytes. A bit sent as a part is a byte of its own, 0 or 1,
// not its place in the packed bytes. An empty {} sends nothing but remains in written. Hex for an
// unknown type is taken byte by byte in the order typed, while 0xBEEF for a UINT is a number and
// goes out low byte first.
INSTANTIATE_TEST_SUITE_P(
    Values, EncodeTest,
    ::testing::Values(
        EncodeCase{"BoolWord", "BOOL", false, "true", 1, Bytes({1}), {}, "true"},
        EncodeCase{"BoolZero", "BOOL", false, "0", 1, Bytes({0}), {}, "false"},
        EncodeCase{"BitSymbol", "BOOL", true, "TRUE", 1, Bytes({1}), {}, "true"},
        EncodeCase{"SintLowest", "SINT", false, "-128", 1, Bytes({0x80}), {}, "-128"},
        EncodeCase{"UintHexText", "UINT", false, "0xBEEF", 2, Bytes({0xEF, 0xBE}), {}, "48879"},
        EncodeCase{
            "DintFromText", "DINT", false, "\"-2\"", 4, Bytes({0xFE, 0xFF, 0xFF, 0xFF}), {}, "-2"},
        EncodeCase{"Ulint",
                   "ULINT",
                   false,
                   "18446744073709551615",
                   8,
                   std::vector<uint8_t>(8, 0xFF),
                   {},
                   "18446744073709551615"},
        EncodeCase{"RealFromWhole", "REAL", false, "2", 4, Of<float>(2.0f), {}, "2.0"},
        EncodeCase{"Lreal", "LREAL", false, "-1e-3", 8, Of<double>(-1e-3), {}, "-0.001"},
        EncodeCase{"StringPadsWithZeros",
                   "STRING(4)",
                   false,
                   "\"ab\"",
                   5,
                   Bytes({'a', 'b', 0, 0, 0}),
                   {},
                   "\"ab\""},
        EncodeCase{"StringOfUtf8Bytes",
                   "STRING(4)",
                   false,
                   "\"\xC3\xA4\xC3\xA4\"",
                   5,
                   Bytes({0xC3, 0xA4, 0xC3, 0xA4, 0}),
                   {},
                   "\"\xC3\xA4\xC3\xA4\""},
        EncodeCase{"Wstring",
                   "WSTRING(2)",
                   false,
                   "\"\xC3\xA4\"",
                   6,
                   Bytes({0xE4, 0, 0, 0, 0, 0}),
                   {},
                   "\"\xC3\xA4\""},
        EncodeCase{"UnknownTypeFromHex",
                   "TIME",
                   false,
                   "0x01020304",
                   4,
                   Bytes({1, 2, 3, 4}),
                   {},
                   "{\"bytes\":\"01 02 03 04\"}"},
        EncodeCase{"Alias", "T_COUNT", false, "7", 4, Bytes({7, 0, 0, 0}), {}, "7"},
        EncodeCase{"WholeArray",
                   "ARR_INT",
                   false,
                   "[5, \"-1\", 3]",
                   6,
                   Bytes({5, 0, 0xFF, 0xFF, 3, 0}),
                   {},
                   "[5,-1,3]"},
        EncodeCase{"ArrayInPartWritesTheElementsGiven",
                   "ARR_INT",
                   false,
                   "[5, 6]",
                   6,
                   {},
                   {{"[1]", Bytes({5, 0})}, {"[2]", Bytes({6, 0})}},
                   "[5,6]"},
        EncodeCase{"TwoDimensionsInPart",
                   "MATRIX",
                   false,
                   "[[1, 2]]",
                   4,
                   {},
                   {{"[0,1]", Bytes({1})}, {"[0,2]", Bytes({2})}},
                   "[[1,2]]"},
        EncodeCase{"BitArrayWhole",
                   "FLAGS",
                   false,
                   "[1,0,1,0,0,0,0,0,0,1]",
                   2,
                   Bytes({0x05, 0x02}),
                   {},
                   "[true,false,true,false,false,false,false,false,false,true]"},
        EncodeCase{
            "BitArrayInPart", "FLAGS", false, "[true]", 2, {}, {{"[0]", Bytes({1})}}, "[true]"},
        EncodeCase{"StructureWhole",
                   "ST_INNER",
                   false,
                   "{\"y\": 1.5, \"X\": 2}",
                   16,
                   Inner(2, 1.5),
                   {},
                   "{\"X\":2,\"Y\":1.5}"},
        EncodeCase{"StructureInPartWritesTheMembersGiven",
                   "ST_INNER",
                   false,
                   "{\"x\": 2}",
                   16,
                   {},
                   {{".X", Bytes({2, 0})}},
                   "{\"X\":2}"},
        EncodeCase{"MemberGivenWholeIsOnePart",
                   "ST_OUTER",
                   false,
                   "{\"INNER\": {\"X\": 1, \"Y\": 0}, \"READY\": false}",
                   48,
                   {},
                   {{".READY", Bytes({0})}, {".INNER", Inner(1, 0)}},
                   "{\"READY\":false,\"INNER\":{\"X\":1,\"Y\":0.0}}"},
        EncodeCase{"PropertyIsAPartOfItsOwn",
                   "ST_OUTER",
                   false,
                   "{\"SPEED\": 7}",
                   48,
                   {},
                   {{".SPEED", Bytes({7, 0})}},
                   "{\"SPEED\":7}"},
        EncodeCase{"ArrayOfStructuresInPart",
                   "ARR_PAIR",
                   false,
                   "[{}, {\"Y\": 4}]",
                   32,
                   {},
                   {{"[1].Y", Of<double>(4)}},
                   "[{},{\"Y\":4.0}]"}),
    [](const auto& info) { return std::string(info.param.label); });

// With every stored member given, the structure goes out whole, but SPEED has no place in the 48
// bytes and becomes a part beside it. A result can therefore have both whole and parts, and a
// caller has to send both.
TEST(EncodeValue, WholeStructureWithPropertyWritesBothAtOnce) {
    EncodedWrite out;
    const Value v =
        Given(R"({"A": 1, "READY": true, "INNER": {"X": 0, "Y": 0}, "NAME": "n", "SPEED": 3})");
    ASSERT_TRUE(oxqel::EncodeValue(Types(), "ST_OUTER", false, 48, v, &out).ok());
    ASSERT_TRUE(out.whole.has_value());
    // SPEED is 3 and has offset 0 as well, so the 1 here shows that it did not overwrite A.
    EXPECT_EQ((*out.whole)[0], 1);
    // READY at bit 35 is bit 3 of byte 4, hence 0x08.
    EXPECT_EQ((*out.whole)[4], 0x08);
    ASSERT_EQ(out.parts.size(), 1u);
    EXPECT_EQ(out.parts[0].path, ".SPEED");
}

struct RefuseCase {
    const char* label;
    const char* type;
    const char* json;
    uint32_t size;
    // Compared in full with the status detail, so a change of wording in the codec has to be made
    // here too.
    const char* why;
};

class RefuseTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseTest, SaysWhy) {
    const RefuseCase& c = GetParam();
    EncodedWrite out;
    const oxqel::Status s = oxqel::EncodeValue(Types(), c.type, false, c.size, Given(c.json), &out);
    EXPECT_EQ(s.code(), oxqel::kQelErrInvalidParamAtServiceCall);
    EXPECT_EQ(s.detail(), c.why);
    // A refusal must leave nothing to send, not even elements that were accepted before the bad
    // one, such as the 1 in [1, "x"].
    EXPECT_FALSE(out.whole.has_value());
    EXPECT_TRUE(out.parts.empty());
}

// A detail starts with the path of the refused piece, counted from the lower bounds: the second
// element of ARR_INT is [2], and 999 in MATRIX is at [0,2]. Numbers are shown as parsed, so 1e39
// reads 1e+39. Nothing is rounded or trimmed to fit: 1.5 for a DINT and "1 " with its blank both
// fail. STRING(3) counts bytes, and the two letters given take four. The text {x: 1 is not JSON,
// so it arrives as a plain text and is quoted in the message.
INSTANTIATE_TEST_SUITE_P(
    Values, RefuseTest,
    ::testing::Values(
        RefuseCase{"DintNotANumber", "DINT", "abc", 4,
                   "'abc' does not parse as DINT (a whole number from -2147483648 to 2147483647)"},
        RefuseCase{"IntTooLarge", "INT", "32768", 2,
                   "'32768' does not parse as INT (a whole number from -32768 to 32767)"},
        RefuseCase{"UsintNegative", "USINT", "-1", 1,
                   "'-1' does not parse as USINT (a whole number from 0 to 255)"},
        RefuseCase{"DintWithBlank", "DINT", "\"1 \"", 4,
                   "'1 ' does not parse as DINT (a whole number from -2147483648 to 2147483647)"},
        RefuseCase{"DintFromReal", "DINT", "1.5", 4,
                   "'1.5' does not parse as DINT (a whole number from -2147483648 to 2147483647)"},
        RefuseCase{"BoolWord", "BOOL", "yes", 1,
                   "'yes' does not parse as BOOL (TRUE, FALSE, 1 or 0)"},
        RefuseCase{"RealOutOfRange", "REAL", "1e39", 4,
                   "'1e+39' does not parse as REAL (a number within +-3.4e38)"},
        RefuseCase{"LrealText", "LREAL", "1.5x", 8, "'1.5x' does not parse as LREAL (a number)"},
        RefuseCase{"StringTooLongInBytes", "STRING(3)", "\"\xC3\xA4\xC3\xA4\"", 4,
                   "'\xC3\xA4\xC3\xA4' does not parse as STRING(3) (a text of at most 3 bytes)"},
        RefuseCase{"Pointer", "POINTER TO INT", "\"0x10\"", 8,
                   "POINTER TO INT is set by the program, not written as a value"},
        RefuseCase{"PlainForStructure", "ST_INNER", "{x: 1", 16,
                   "give a structure as {\"MEMBER\": value, ...}, not \"{x: 1\""},
        RefuseCase{"NoSuchMember", "ST_INNER", "{\"Z\": 1}", 16, "has no member Z"},
        RefuseCase{"MemberValueRefused", "ST_INNER", "{\"X\": 1.5}", 16,
                   ".X: '1.5' does not parse as INT (a whole number from -32768 to 32767)"},
        RefuseCase{"ArrayTooLong", "ARR_INT", "[1, 2, 3, 4]", 6, "has 3 elements, 4 were given"},
        RefuseCase{"ArrayNotArray", "ARR_INT", "{\"A\": 1}", 6,
                   "give an array as [a, b, ...], not {\"A\":1}"},
        RefuseCase{"ElementRefused", "ARR_INT", "[1, \"x\"]", 6,
                   "[2]: 'x' does not parse as INT (a whole number from -32768 to 32767)"},
        RefuseCase{"RaggedRefused", "MATRIX", "[[1, 2], [3]]", 4,
                   "is ragged: its lists have 2 and 1 elements; give every list of a dimension "
                   "with the same number"},
        RefuseCase{"InnerDimensionTooLong", "MATRIX", "[[1, 2, 3]]", 4,
                   "has 2 elements, 3 were given"},
        RefuseCase{"ElementOfTwoDimensions", "MATRIX", "[[1, 999]]", 4,
                   "[0,2]: '999' does not parse as SINT (a whole number from -128 to 127)"},
        RefuseCase{"StructureForPlainMember", "ST_INNER", "{\"X\": [1]}", 16,
                   ".X: INT is a plain value, not [1]"},
        RefuseCase{"UnknownTypeNotHex", "TIME", "5", 4,
                   "TIME has no text form; give its 4 bytes in hex"}),
    [](const auto& info) { return std::string(info.param.label); });

// The base functions get no type table and work from the type name alone, which may be in lower
// case. ST_INNER is therefore refused here although Types() knows it, and STRING(x) is refused
// because its length is not a number.
TEST(BaseValues, RoundTripByTypeName) {
    auto bytes = oxqel::EncodeBaseValue("STRING(20)", Value("hi"));
    ASSERT_TRUE(bytes.ok());
    // 20 characters and the closing zero. Decoding stops at the first zero, so the padding does
    // not come back with "hi".
    EXPECT_EQ(bytes->size(), 21u);
    EXPECT_EQ(oxqel::DecodeBaseValue("STRING(20)", bytes->data(), bytes->size()), Value("hi"));
    auto dint = oxqel::EncodeBaseValue("dint", Value(-3));
    ASSERT_TRUE(dint.ok());
    EXPECT_EQ(*dint, Of<int32_t>(-3));
    EXPECT_EQ(oxqel::EncodeBaseValue("ST_INNER", Value(1)).code(),
              oxqel::kQelErrInvalidParamAtServiceCall);
    EXPECT_EQ(oxqel::EncodeBaseValue("STRING(x)", Value("a")).code(),
              oxqel::kQelErrInvalidParamAtServiceCall);
}

}  // namespace
