// The value type on its own: JSON in and out, the text form, paths of leaves, the escaping of
// texts that came from another process, and listing patterns.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/value.h>

#include "oxqel/internal/text_forms.h"

namespace {

using oxqel::Value;

TEST(Value, JsonKeepsTheOrderOfMembersBothWays) {
    auto v = Value::FromJson(R"({"ZETA": 1, "ALPHA": {"B": [1, 2], "A": null}, "MID": "x"})");
    ASSERT_TRUE(v.ok()) << v.status().message();
    EXPECT_EQ(v->ToJson(), R"({"ZETA":1,"ALPHA":{"B":[1,2],"A":null},"MID":"x"})");
    ASSERT_EQ(v->Members().size(), 3u);
    EXPECT_EQ(v->Members()[0].name, "ZETA");
}

TEST(Value, FromJsonTakesNumbersByTheirForm) {
    auto v = Value::FromJson("[1, -2, 18446744073709551615, 1.5, true]");
    ASSERT_TRUE(v.ok());
    const auto& e = v->Elements();
    EXPECT_EQ(e[0], Value::Int(1));
    EXPECT_EQ(e[1], Value::Int(-2));
    EXPECT_EQ(e[2], Value::UInt(UINT64_MAX));
    EXPECT_EQ(e[3], Value::Real(1.5));
    EXPECT_EQ(e[4], Value(true));
}

TEST(Value, FromJsonRefusesWhatIsNotJsonWithTheParsersWords) {
    auto v = Value::FromJson("{\"a\": ");
    EXPECT_EQ(v.code(), oxqel::kQelErrInvalidParamAtServiceCall);
    EXPECT_EQ(v.status().detail().rfind("not JSON: ", 0), 0u) << v.status().detail();
    EXPECT_EQ(Value::FromJson(std::string(200, '[') + std::string(200, ']')).code(),
              oxqel::kQelErrInvalidParamAtServiceCall);
}

TEST(Value, JsonEscapesControlsAndReplacesWhatIsNotUtf8) {
    EXPECT_EQ(Value("a\"b\\c\n\x01").ToJson(), R"("a\"b\\c\n\u0001")");
    EXPECT_EQ(Value(std::string("\xFF"
                                "ok"))
                  .ToJson(),
              "\"\xEF\xBF\xBD"
              "ok\"");
    EXPECT_EQ(Value::Real(std::numeric_limits<double>::infinity()).ToJson(), "null");
    EXPECT_EQ(Value::Address(0xabc).ToJson(), "\"0xabc\"");
    EXPECT_EQ(Value::Bytes({1, 0xfe}).ToJson(), R"({"bytes":"01 fe"})");
    EXPECT_EQ(Value().ToJson(), "null");
}

TEST(Value, TextOfStructuresAndStrings) {
    const Value v = Value::Struct(
        {{"POS", Value::Real(1.5)}, {"ON", true}, {"NAME", Value::String("w", true)}});
    EXPECT_EQ(v.ToText(), "{POS: 1.5, ON: TRUE, NAME: \"w\"}");
    EXPECT_EQ(Value::Real(1.2000000476837158, 4).ToText(), "1.2");
    EXPECT_EQ(Value().ToText(), "(no value)");
}

TEST(Value, LeavesAndLinesOfArraysOfStructures) {
    const Value axis = Value::Struct({{"POS", 1}, {"LIMITS", Value::Struct({{"LOW", -1}})}});
    const Value v = Value::Array({axis, axis}, 1);
    std::vector<std::string> paths;
    for (const auto& leaf : v.Leaves()) paths.push_back(leaf.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"[1].POS", "[1].LIMITS.LOW", "[2].POS", "[2].LIMITS.LOW"}));
    EXPECT_EQ(v.Lines().size(), 4u);
    EXPECT_EQ(Value(5).Leaves().front().path, "");
}

TEST(Value, AccessorsOfAnotherKindGiveZero) {
    const Value text("7");
    EXPECT_EQ(text.AsInt(), 0);
    EXPECT_TRUE(text.Elements().empty());
    EXPECT_EQ(text.Find("X"), nullptr);
    EXPECT_EQ(Value(7).AsString(), "");
}

struct EscapeCase {
    const char* label;
    std::string text;
    std::string shown;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, MakesControlsVisible) {
    EXPECT_EQ(oxqel::EscapeText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(EscapeCase{"Plain", "MAIN.COUNTER \xC3\xA4", "MAIN.COUNTER \xC3\xA4"},
                      EscapeCase{"NewlineForgesNoLine", "A\nMAIN.SERIAL = 1",
                                 "A\\nMAIN.SERIAL = 1"},
                      EscapeCase{"TabAndReturn", "a\tb\r", "a\\tb\\r"},
                      EscapeCase{"EscapeSequence", "\x1b[31mred", "\\x1b[31mred"},
                      EscapeCase{"Delete", "a\x7f", "a\\x7f"},
                      EscapeCase{"RawC1Byte",
                                 "a\x9b"
                                 "2J",
                                 "a\\x9b2J"},
                      EscapeCase{"EncodedC1",
                                 "a\xC2\x9b"
                                 "2J",
                                 "a\\u{009b}2J"},
                      EscapeCase{"BidiOverride",
                                 "abc\xE2\x80\xAE"
                                 "fed",
                                 "abc\\u{202e}fed"},
                      EscapeCase{"CutSequence", "ok\xE2\x80", "ok\\xe2\\x80"},
                      // The marks and separators the logger's lines escape as well.
                      EscapeCase{"DirectionMarks",
                                 "a\xE2\x80\x8F"
                                 "b\xD8\x9C"
                                 "c",
                                 "a\\u{200f}b\\u{061c}c"},
                      EscapeCase{"LineSeparator",
                                 "a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9",
                                 "a\\u{2028}b\\u{2029}"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TextForms, HexBytes) {
    EXPECT_EQ(oxqel::ParseHexBytes("0a0B ff"), (std::vector<uint8_t>{0x0A, 0x0B, 0xFF}));
    EXPECT_EQ(oxqel::ParseHexBytes("0x0102"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(oxqel::ParseHexBytes(""), std::vector<uint8_t>{});
    for (const char* bad : {"1", "0g", "01 2", "zz"})
        EXPECT_FALSE(oxqel::ParseHexBytes(bad).has_value()) << bad;
    const uint8_t bytes[] = {0, 0xAB};
    EXPECT_EQ(oxqel::HexBytes(bytes, 2), "00 ab");
}

TEST(NameMatches, GlobsAndParts) {
    EXPECT_TRUE(oxqel::NameMatches("", "MAIN.X"));
    EXPECT_TRUE(oxqel::NameMatches("axis", "MAIN.AXIS"));
    EXPECT_TRUE(oxqel::NameMatches("main.*", "MAIN.AXIS"));
    EXPECT_FALSE(oxqel::NameMatches("BASE.*", "MAIN.AXIS"));
    EXPECT_TRUE(oxqel::NameMatches("MAIN.?XIS", "MAIN.AXIS"));
    EXPECT_FALSE(oxqel::NameMatches("nope", "MAIN.AXIS"));
}

}  // namespace
