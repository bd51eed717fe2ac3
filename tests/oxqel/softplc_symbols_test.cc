// oxqel's commands by name against the soft PLC: the table as a list, reads of every kind of
// variable in one request, writes encoded by type and the reads that show them, refusals, and
// notifications until a count or Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "examples/oxsoftplc/plc_memory.h"
#include "softplc_fixture.h"

namespace {

using namespace oxqel::test;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Splits at newlines and drops them. The newline that ends the last line starts no further
// element, so the size of the result is the number of lines printed, and an empty text gives an
// empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SoftPlcSymbolsTest : public SoftPlcTest {
protected:
    // The output of a command that must succeed.
    std::string Out(const std::vector<std::string>& args) {
        // EXPECT is used because an ASSERT macro returns without a value and cannot stand in a
        // function that returns a string. After a failure the caller still gets whatever was
        // printed and goes on with it.
        OxqelRun r = Run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        // A command that succeeds must leave stderr empty too, so a mere warning fails the calling
        // test.
        EXPECT_EQ(r.err, "");
        return r.out;
    }
};

TEST_F(SoftPlcSymbolsTest, SymbolsListTheTable) {
    const json all = json::parse(Out({"--json", "symbols"}))["symbols"];
    // The number of symbols in the table without --values. ExtraValuesShowInTheTableAndChange
    // checks the same number, so a variable added to the table changes both tests.
    ASSERT_EQ(all.size(), 24u);
    const json* counter = nullptr;
    for (const json& s : all) {
        if (s["name"] == "MAIN.COUNTER") counter = &s;
    }
    // Stops before the pointer is used. It points into all, which lives to the end of the test.
    ASSERT_NE(counter, nullptr);
    // Compares the whole object, so an extra key fails as well as a wrong value. The dataType is
    // copied from the answer, which leaves its value unchecked, and the offset comes from the
    // struct, so a change of layout needs no new number here.
    EXPECT_EQ(*counter, json({{"name", "MAIN.COUNTER"},
                              {"type", "UDINT"},
                              {"size", 4},
                              {"indexGroup", 0x4020},
                              {"indexOffset", offsetof(softplc::Variables, counter)},
                              {"dataType", (*counter)["dataType"]},
                              {"flags", 0},
                              {"comment", "task cycles"}}));
    // The lower-case pattern has to match without regard to case. On the SERIAL line the first
    // read-only is the flag and the second the comment. SINE has no flags, so the blanks of that
    // empty column fall under the " +" before its comment.
    EXPECT_THAT(
        Lines(Out({"symbols", "main.s*"})),
        ElementsAre(
            MatchesRegex("NAME +TYPE +SIZE +GROUP +OFFSET +FLAGS +COMMENT"),
            MatchesRegex("MAIN\\.SERIAL +UDINT +4 +0x4020 +0x[0-9A-F]+ +read-only +read-only"),
            MatchesRegex("MAIN\\.SINE +LREAL +8 +0x4020 +0x[0-9A-F]+ +sine wave, period 2 s")));
    // A pattern need not be the whole name: blink finds MAIN.BLINK, and nothing else in the table.
    EXPECT_THAT(
        Lines(Out({"symbols", "blink"})),
        ElementsAre(MatchesRegex("NAME .*"),
                    MatchesRegex("MAIN\\.BLINK +BOOL +1 +0x4021 +0x[0-9A-F]+ +bit +every 500 ms")));
}

TEST_F(SoftPlcSymbolsTest, TypesShowMembersAndBounds) {
    // Bit members are listed by their bit offset in the structure, so the byte offset of status is
    // multiplied by 8. If status lay at byte 32, ENABLED would be shown as bit 256.
    const std::string status = std::to_string(offsetof(softplc::Axis, status) * 8);
    EXPECT_THAT(Lines(Out({"types", "ST_AXIS"})),
                ElementsAre("ST_AXIS: STRUCT, " + std::to_string(sizeof(softplc::Axis)) +
                                " bytes  (an axis that moves between its limits)",
                            MatchesRegex("  \\.POS +LREAL +8 +\\+0 +position in mm"),
                            MatchesRegex("  \\.VELO +LREAL +8 +\\+8 +velocity in mm/s"),
                            MatchesRegex("  \\.LIMITS +ST_LIMITS +16 +\\+16"),
                            MatchesRegex("  \\.ENABLED +BOOL +1 +bit " + status),
                            MatchesRegex("  \\.AT_LIMIT +BOOL +1 +bit [0-9]+"),
                            MatchesRegex("  \\.NAME +STRING\\(20\\) +21 +\\+[0-9]+")));
    // The first dimension has 3 elements and the second 4, both counted from 1, which is why
    // MAIN.MATRIX[3,4] is the last element and [4,1] is out of bounds in the tests below.
    const json matrix = json::parse(Out({"--json", "types", "T_MATRIX"}))["types"].at(0);
    EXPECT_EQ(matrix["dimensions"],
              json::parse(R"([{"elements":3,"lBound":1},{"elements":4,"lBound":1}])"));
    // A property has no place in the memory of the block, so the word property stands where a
    // member has its offset. It comes after the members, as the last line.
    EXPECT_THAT(Lines(Out({"types", "FB_MOTOR"})).back(),
                MatchesRegex("  \\.SPEED +LREAL +8 +property +the setpoint in rpm"));
}

TEST_F(SoftPlcSymbolsTest, ReadsEveryBaseTypeInOneRequest) {
    // The values tell a wrong width or sign apart from a right one. UDINT 4000000000 read as
    // signed would be -294967296, ULINT 18000000000000000000 is above the highest signed 64-bit
    // number, and LINT -9000000000 needs more than 32 bits. BYTE, WORD, DWORD and LWORD are
    // printed in decimal: 165 is 0xA5. The lines come in the order of the names.
    EXPECT_EQ(
        Out({"read", "BASE.SINT", "BASE.USINT", "BASE.BYTE", "BASE.INT", "BASE.UINT", "BASE.WORD",
             "BASE.DINT", "BASE.UDINT", "BASE.DWORD", "BASE.LINT", "BASE.ULINT", "BASE.LWORD",
             "BASE.REAL"}),
        "BASE.SINT = -8\nBASE.USINT = 200\nBASE.BYTE = 165\nBASE.INT = -1600\nBASE.UINT = 60000\n"
        "BASE.WORD = 48879\nBASE.DINT = -100000\nBASE.UDINT = 4000000000\nBASE.DWORD = 3735928559\n"
        "BASE.LINT = -9000000000\nBASE.ULINT = 18000000000000000000\nBASE.LWORD = "
        "81985529216486895\n"
        "BASE.REAL = 3.5\n");
}

TEST_F(SoftPlcSymbolsTest, ReadsStructuresArraysAndTheRest) {
    // A structure unfolds into one line per plain member, so ten names give 18 lines: 7 for the
    // axis, 3 for the motor and 8 for the rest. Values that move while the PLC runs are matched by
    // pattern. LIMITS.HIGH is asked for twice, within the axis and by itself, and is printed both
    // times. SPEED is a tenth of SETPOINT.
    EXPECT_THAT(
        Lines(Out({"read", "MAIN.AXIS", "MAIN.MOTOR", "MAIN.MATRIX[2,3]", "MAIN.MESSAGE",
                   "MAIN.SERIAL", "MAIN.LAMPS", "MAIN.BLINK", "MAIN.P_COUNTER^", "MAIN.SINE",
                   "MAIN.AXIS.LIMITS.HIGH"})),
        ElementsAre(MatchesRegex("MAIN\\.AXIS\\.POS = -?[0-9.e-]+"),
                    MatchesRegex("MAIN\\.AXIS\\.VELO = -?25"), "MAIN.AXIS.LIMITS.LOW = -100",
                    "MAIN.AXIS.LIMITS.HIGH = 100", "MAIN.AXIS.ENABLED = TRUE",
                    MatchesRegex("MAIN\\.AXIS\\.AT_LIMIT = (TRUE|FALSE)"),
                    "MAIN.AXIS.NAME = 'X axis'", "MAIN.MOTOR.ON = TRUE",
                    "MAIN.MOTOR.SETPOINT = 15000", "MAIN.MOTOR.SPEED = 1500",
                    "MAIN.MATRIX[2,3] = 23", "MAIN.MESSAGE = 'hello'", "MAIN.SERIAL = 20240501",
                    MatchesRegex("MAIN\\.LAMPS = \\[(TRUE|FALSE)(, (TRUE|FALSE)){7}\\]"),
                    MatchesRegex("MAIN\\.BLINK = (TRUE|FALSE)"),
                    MatchesRegex("MAIN\\.P_COUNTER\\^ = [0-9]+"),
                    MatchesRegex("MAIN\\.SINE = -?[0-9.e-]+"), "MAIN.AXIS.LIMITS.HIGH = 100"));
    // An array of plain values is one line, nested per dimension.
    EXPECT_THAT(
        Lines(Out({"read", "MAIN.MATRIX"})),
        ElementsAre("MAIN.MATRIX = [[11, 12, 13, 14], [21, 22, 23, 24], [31, 32, 33, 34]]"));
}

TEST_F(SoftPlcSymbolsTest, ReadsAndWritesAsJson) {
    // This write has to come before the read below, which expects the 5 in the first element of
    // the matrix.
    EXPECT_EQ(json::parse(Out({"--json", "write", "MAIN.MATRIX[1,1]", "5"})),
              json::parse(R"({"name":"MAIN.MATRIX[1,1]","size":2,"type":"INT","value":5})"));
    const json values = json::parse(
        Out({"--json", "read", "MAIN.MOTOR", "MAIN.MATRIX", "BASE.LINT", "MAIN.MESSAGE"}));
    // The size of 8 leaves no room for SPEED beside ON and SETPOINT, since an LREAL alone takes 8
    // bytes, yet the property appears among the values. The JSON library compares numbers by
    // value, so 1500 and 1500.0 are equal.
    EXPECT_EQ(values["values"][0], json::parse(R"({"name":"MAIN.MOTOR","type":"FB_MOTOR","size":8,
                                                  "value":{"ON":true,"SETPOINT":15000,"SPEED":1500.0}})"));
    EXPECT_EQ(values["values"][1]["value"],
              json::parse("[[5,12,13,14],[21,22,23,24],[31,32,33,34]]"));
    // 64-bit integers stay JSON numbers and are not turned into text.
    EXPECT_EQ(values["values"][2]["value"], -9000000000LL);
    EXPECT_EQ(values["values"][3]["value"], "hello");
}

// One write and the read that proves it. The label becomes part of the test's name, so it must be
// unique in the suite and made of letters, digits or underscores.
struct WriteCase {
    const char* label;
    const char* name;
    const char* value;
    std::vector<std::string> wrote;  // lines oxqel prints among others
    // Names for the second run, in the order of the lines in back. An empty list skips that run.
    std::vector<std::string> read;
    const char* back;  // the read of those names
};

class SoftPlcWriteTest : public SoftPlcSymbolsTest,
                         public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SoftPlcWriteTest, WritesAndTheReadShowsIt) {
    const WriteCase& c = GetParam();
    // Only the listed lines have to be there, in whatever order. Other lines of the write do not
    // fail the case.
    EXPECT_THAT(Lines(Out({"write", c.name, c.value})), ::testing::IsSupersetOf(c.wrote));
    // The case through the pointer ends here: the counter it sets goes on counting, so no fixed
    // value could be expected from a later read.
    if (c.read.empty()) return;
    std::vector<std::string> read = {"read"};
    read.insert(read.end(), c.read.begin(), c.read.end());
    // Compares the full output, so back needs each line in order and the last newline.
    EXPECT_EQ(Out(read), c.back);
}

// UlintHighest reads back in lower case, and the answer repeats the name as it was typed. A REAL
// cannot hold 0.1 exactly, yet it must print as 0.1 and not with the digits of the nearest double.
// ArrayInPart writes two elements and reads [1,3] to show that it kept its 13. StructureInPart
// gives limits in lower case and leaves LOW at -100. Property writes 1234.5 and finds ten times
// that, 12345, in SETPOINT.
INSTANTIATE_TEST_SUITE_P(
    Values, SoftPlcWriteTest,
    ::testing::Values(
        WriteCase{"Sint",
                  "BASE.SINT",
                  "-128",
                  {"wrote BASE.SINT = -128"},
                  {"BASE.SINT"},
                  "BASE.SINT = -128\n"},
        WriteCase{"UlintHighest",
                  "BASE.ULINT",
                  "18446744073709551615",
                  {"wrote BASE.ULINT = 18446744073709551615"},
                  {"base.ulint"},
                  "base.ulint = 18446744073709551615\n"},
        WriteCase{"DwordHex",
                  "BASE.DWORD",
                  "0x10",
                  {"wrote BASE.DWORD = 16"},
                  {"BASE.DWORD"},
                  "BASE.DWORD = 16\n"},
        WriteCase{"Real",
                  "BASE.REAL",
                  "0.1",
                  {"wrote BASE.REAL = 0.1"},
                  {"BASE.REAL"},
                  "BASE.REAL = 0.1\n"},
        WriteCase{"String",
                  "MAIN.MESSAGE",
                  "hello from oxqel",
                  {"wrote MAIN.MESSAGE = 'hello from oxqel'"},
                  {"MAIN.MESSAGE"},
                  "MAIN.MESSAGE = 'hello from oxqel'\n"},
        WriteCase{"Element",
                  "MAIN.MATRIX[3,4]",
                  "-99",
                  {"wrote MAIN.MATRIX[3,4] = -99"},
                  {"MAIN.MATRIX[3,4]"},
                  "MAIN.MATRIX[3,4] = -99\n"},
        WriteCase{"ArrayInPart",
                  "MAIN.MATRIX",
                  "[[1, 2]]",
                  {"wrote MAIN.MATRIX[1,1] = 1", "wrote MAIN.MATRIX[1,2] = 2"},
                  {"MAIN.MATRIX[1,1]", "MAIN.MATRIX[1,2]", "MAIN.MATRIX[1,3]"},
                  "MAIN.MATRIX[1,1] = 1\nMAIN.MATRIX[1,2] = 2\nMAIN.MATRIX[1,3] = 13\n"},
        WriteCase{
            "StructureInPart",
            "MAIN.AXIS",
            "{\"limits\": {\"HIGH\": 200}, \"NAME\": \"Y\"}",
            {"wrote MAIN.AXIS.LIMITS.HIGH = 200", "wrote MAIN.AXIS.NAME = 'Y'"},
            {"MAIN.AXIS.LIMITS", "MAIN.AXIS.NAME"},
            "MAIN.AXIS.LIMITS.LOW = -100\nMAIN.AXIS.LIMITS.HIGH = 200\nMAIN.AXIS.NAME = 'Y'\n"},
        WriteCase{"BitMember",
                  "MAIN.AXIS.ENABLED",
                  "FALSE",
                  {"wrote MAIN.AXIS.ENABLED = FALSE"},
                  {"MAIN.AXIS.ENABLED"},
                  "MAIN.AXIS.ENABLED = FALSE\n"},
        WriteCase{"Property",
                  "MAIN.MOTOR.SPEED",
                  "1234.5",
                  {"wrote MAIN.MOTOR.SPEED = 1234.5"},
                  {"MAIN.MOTOR.SETPOINT", "MAIN.MOTOR.SPEED"},
                  "MAIN.MOTOR.SETPOINT = 12345\nMAIN.MOTOR.SPEED = 1234.5\n"},
        WriteCase{
            "ThroughThePointer", "MAIN.P_COUNTER^", "0", {"wrote MAIN.P_COUNTER^ = 0"}, {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A command line that has to fail, with the exit code and the exact text it must give.
struct RefusedCase {
    const char* label;
    std::vector<std::string> args;
    // Among these cases 1 goes with an error that carries an ADS code, such as 0x710, and 2 with a
    // value that oxqel itself turns down.
    int exit;
    const char* err;
};

class SoftPlcRefusedTest : public SoftPlcSymbolsTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SoftPlcRefusedTest, SaysWhyAndExits) {
    const RefusedCase& c = GetParam();
    // Run is called directly because Out expects exit code 0.
    OxqelRun r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.err, c.err);
    // Nothing may be reported as written, read or watched once the command is refused.
    EXPECT_EQ(r.out, "");
}

// The limit of a STRING(20) is in bytes: the first text has 21 characters of one byte, the second
// only 11 characters, but each takes two bytes in UTF-8, which makes 22. 70000 is above the INT
// maximum of 32767. 1e9 does parse as an LREAL, so the refusal of SPEED comes with an ADS code and
// exit 1, not 2.
INSTANTIATE_TEST_SUITE_P(
    Names, SoftPlcRefusedTest,
    ::testing::Values(RefusedCase{"IndexOutsideItsBounds",
                                  {"read", "MAIN.MATRIX[4,1]"},
                                  1,
                                  "read MAIN.MATRIX[4,1]: invalid array index (0x721)\n"},
                      RefusedCase{"WriteWrongName",
                                  {"write", "MAIN.NOPE", "1"},
                                  1,
                                  "write MAIN.NOPE: symbol not found (0x710)\n"},
                      RefusedCase{"WatchWrongName",
                                  {"watch", "MAIN.NOPE", "--count", "1"},
                                  1,
                                  "watch MAIN.NOPE: symbol not found (0x710)\n"},
                      RefusedCase{"ValueThatDoesNotParse",
                                  {"write", "BASE.INT", "70000"},
                                  2,
                                  "write BASE.INT: '70000' does not parse as INT (a whole number "
                                  "from -32768 to 32767)\n"},
                      RefusedCase{"TextTooLong",
                                  {"write", "MAIN.MESSAGE", "twenty-one characters"},
                                  2,
                                  "write MAIN.MESSAGE: 'twenty-one characters' does not parse as "
                                  "STRING(20) (a text of at most 20 "
                                  "bytes)\n"},
                      RefusedCase{
                          "TextTooLongInBytes",
                          {"write", "MAIN.MESSAGE",
                           "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3"
                           "\xA4\xC3\xA4\xC3\xA4"},
                          2,
                          "write MAIN.MESSAGE: "
                          "'\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3"
                          "\xA4\xC3\xA4\xC3\xA4' does not parse as STRING(20) (a text of at "
                          "most 20 bytes)\n"},
                      RefusedCase{"RaggedArray",
                                  {"write", "MAIN.MATRIX", "[[1,2],[3]]"},
                                  2,
                                  "write MAIN.MATRIX: is ragged: its lists have 2 and 1 elements; "
                                  "give every list of a dimension "
                                  "with the same number\n"},
                      RefusedCase{"NoSuchMember",
                                  {"write", "MAIN.AXIS", "{\"NOPE\": 1}"},
                                  2,
                                  "write MAIN.AXIS: has no member NOPE\n"},
                      RefusedCase{"NotJson",
                                  {"write", "MAIN.LAMPS", "TRUE"},
                                  2,
                                  "write MAIN.LAMPS: 'TRUE' does not parse as T_LAMPS (give an "
                                  "array as [1, 2, 3] and a structure as "
                                  "{\"A\": 1, \"B\": \"text\"})\n"},
                      RefusedCase{"Pointer",
                                  {"write", "MAIN.P_COUNTER", "0"},
                                  2,
                                  "write MAIN.P_COUNTER: POINTER TO UDINT is set by the program, "
                                  "not written as a value\n"},
                      RefusedCase{"ReadOnly",
                                  {"write", "MAIN.SERIAL", "1"},
                                  1,
                                  "write MAIN.SERIAL: access denied (0x723)\n"},
                      RefusedCase{"PropertyOutOfRange",
                                  {"write", "MAIN.MOTOR.SPEED", "1e9"},
                                  1,
                                  "write MAIN.MOTOR.SPEED: invalid parameter value(s) (0x70B)\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Every value that could be read is printed; each name that failed has a line of its own, and
// the exit code says that one did.
TEST_F(SoftPlcSymbolsTest, AWrongNameLosesNoOther) {
    // The good name stands between two bad ones, so neither an error before it nor one after it
    // may cost its value.
    OxqelRun r = Run({"read", "MAIN.NOPE", "MAIN.SERIAL", "MAIN.MATRIX[4,1]"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "MAIN.SERIAL = 20240501\n");
    // The errors keep the order of the names on the command line.
    EXPECT_EQ(r.err,
              "read MAIN.NOPE: symbol not found (0x710)\nread MAIN.MATRIX[4,1]: invalid array "
              "index (0x721)\n");
    // With --json the error takes the place of the value in the list, so the entries still line up
    // with the names asked for. The code is given in decimal, 1808 being 0x710, and the exit code
    // stays 1.
    OxqelRun asJson = Run({"--json", "read", "MAIN.NOPE", "MAIN.SERIAL"});
    EXPECT_EQ(asJson.exit, 1);
    EXPECT_EQ(
        json::parse(asJson.out),
        json::parse(
            R"js({"values":[{"name":"MAIN.NOPE","error":{"code":1808,"text":"symbol not found (0x710)"}},
                                          {"name":"MAIN.SERIAL","size":4,"type":"UDINT","value":20240501}]})js"));
}

// Texts from the server are shown with their control characters made visible: a newline in a
// STRING forges no line, an escape sequence reaches no terminal.
TEST_F(SoftPlcSymbolsTest, ControlCharactersOfTheServerAreEscaped) {
    const std::string message = std::to_string(offsetof(softplc::Variables, message));
    // Writes raw bytes by group and offset, so no text rule applies: A, a newline, MAIN, an
    // escape, [2J and the closing zero. Without this step the reads below would find the old text.
    ASSERT_EQ(Run({"write-ig", "0x4020", message, "41 0a 4d 41 49 4e 1b 5b 32 4a 00"}).exit, 0);
    EXPECT_EQ(Out({"read", "MAIN.MESSAGE"}), "MAIN.MESSAGE = 'A\\nMAIN\\x1b[2J'\n");
    // JSON has escapes of its own, so after parsing the value holds the real control characters.
    // The visible \n and \x1b belong to the plain and CSV outputs.
    EXPECT_EQ(json::parse(Out({"--json", "read", "MAIN.MESSAGE"}))["values"][0]["value"],
              "A\nMAIN\x1b[2J");
    const std::vector<std::string> csv = Lines(Out({"read", "--csv", "MAIN.MESSAGE"}));
    ASSERT_EQ(csv.size(), 2u);
    // The first field is the time of the read, which changes from run to run, so the comparison
    // starts at the first comma.
    EXPECT_EQ(csv[1].substr(csv[1].find(',')), ",MAIN.MESSAGE,A\\nMAIN\\x1b[2J");
}

TEST_F(SoftPlcSymbolsTest, ReadsAsCsvAndAgainAfterAnInterval) {
    const std::vector<std::string> rows =
        Lines(Out({"read", "--csv", "MAIN.AXIS.LIMITS", "MAIN.MATRIX[2,3]"}));
    // The header, two rows for the members of LIMITS and one for the matrix element. The rows are
    // indexed below, so a wrong number ends the test here.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "time,name,value");
    EXPECT_THAT(rows[1],
                MatchesRegex("[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z,MAIN\\.AXIS\\.LIMITS\\.LOW,-100"));
    EXPECT_THAT(rows[2], MatchesRegex(".*Z,MAIN\\.AXIS\\.LIMITS\\.HIGH,100"));
    // The name contains a comma, so CSV needs it in quotes. Without them the row would have four
    // fields.
    EXPECT_THAT(rows[3], MatchesRegex(".*Z,\"MAIN\\.MATRIX\\[2,3\\]\",23"));
    const std::vector<uint64_t> counts = [&] {
        std::vector<uint64_t> out;
        for (const std::string& line :
             Lines(Out({"read", "--interval", "50", "--count", "3", "MAIN.COUNTER"}))) {
            // Takes the number after the last "= ", so MAIN.COUNTER = 57 gives 57.
            out.push_back(std::stoull(line.substr(line.rfind("= ") + 2)));
        }
        return out;
    }();
    ASSERT_EQ(counts.size(), 3u);
    // Strictly rising counts show that each round reads the server anew and does not repeat the
    // first answer.
    EXPECT_LT(counts[0], counts[1]);
    EXPECT_LT(counts[1], counts[2]);
    // A count without an interval is a usage error, hence exit code 2.
    OxqelRun noInterval = Run({"read", "--count", "3", "MAIN.COUNTER"});
    EXPECT_EQ(noInterval.exit, 2);
}

TEST_F(SoftPlcSymbolsTest, RecordsTheServersSamplesToAFile) {
    const std::string file = folder_.Path() + "/record.csv";
    // Half a second at a cycle of 20 ms is about 25 samples of each name. The limits below ask for
    // far fewer, so a slow machine still passes.
    const std::string out = Out({"record", "MAIN.COUNTER", "MAIN.AXIS.LIMITS", "--cycle", "20",
                                 "--duration", "0.5", "--out", file});
    // LIMITS counts as one name here although each of its samples gives two rows, LOW and HIGH.
    EXPECT_THAT(
        out, MatchesRegex("recorded [0-9]+ samples of 2 names in 0\\.[0-9] s to .*record\\.csv\n"));
    const std::vector<std::string> rows = Lines(ReadFile(file));
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0], "time,name,value");
    size_t counters = 0, limits = 0;
    // Starts at 1 to skip the header. Each comparison adds 0 or 1 to its counter.
    for (size_t i = 1; i < rows.size(); ++i) {
        counters += rows[i].find(",MAIN.COUNTER,") != std::string::npos;
        limits += rows[i].find(",MAIN.AXIS.LIMITS.HIGH,100") != std::string::npos;
    }
    EXPECT_GT(counters, 5u);
    EXPECT_GT(limits, 5u);
    // The folder none does not exist, so the file cannot be created. That is a failure with exit
    // 1, not a usage error.
    OxqelRun nowhere =
        Run({"record", "MAIN.COUNTER", "--duration", "1", "--out", folder_.Path() + "/none/x.csv"});
    EXPECT_EQ(nowhere.exit, 1);
    EXPECT_EQ(nowhere.err, "record: cannot write " + folder_.Path() +
                               "/none/x.csv: No such file or directory\n");
}

TEST_F(SoftPlcSymbolsTest, TheDefaultTargetComesFromTheEnvironment) {
    setenv("OX_TARGET", "10.1.2.3.1.1:851", 1);
    OxqelRun fromEnvironment = Run({"info"});
    // A port alone changes only the port: the error below still names 10.1.2.3.1.1, now with 852,
    // where no server listens.
    setenv("OX_TARGET", "852", 1);
    OxqelRun elsewhere = Run({"info"});
    // OX_TARGET still says 852 here, so this run can only succeed if --port wins.
    OxqelRun given = Run({"--port", "851", "info"});
    setenv("OX_TARGET", "nonsense", 1);
    OxqelRun wrong = Run({"info"});
    // The environment belongs to the whole test process. It is cleared before the checks so that
    // later tests start without the variable; the results are already held in the four runs.
    unsetenv("OX_TARGET");
    EXPECT_EQ(fromEnvironment.exit, 0) << fromEnvironment.err;
    EXPECT_EQ(elsewhere.err, "device info of 10.1.2.3.1.1:852: target port not found (0x6)\n");
    EXPECT_EQ(given.exit, 0) << "--port comes before OX_TARGET";
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_EQ(wrong.err,
              "OX_TARGET: the target 'nonsense' of OX_TARGET is not NETID:PORT or a port, e.g. "
              "192.168.1.10.1.1:851 or 851\n");
}

// Values from the "= N" end of watch lines.
std::vector<uint64_t> Counts(const std::string& out) {
    // A line that does not end in a number makes stoull throw, which the test framework reports as
    // a failure.
    std::vector<uint64_t> counts;
    for (const std::string& line : Lines(out))
        counts.push_back(std::stoull(line.substr(line.rfind("= ") + 2)));
    return counts;
}

TEST_F(SoftPlcSymbolsTest, WatchesUntilTheCount) {
    const std::string out = Out({"watch", "MAIN.COUNTER", "--cycle", "50", "--count", "5"});
    const std::vector<std::string> lines = Lines(out);
    // Exactly five: --count ends the command, and no line may follow the last notification.
    ASSERT_EQ(lines.size(), 5u) << out;
    for (const std::string& line : lines) {
        EXPECT_THAT(
            line, MatchesRegex(
                      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{3}  MAIN\\.COUNTER = [0-9]+"));
    }
    const std::vector<uint64_t> counts = Counts(out);
    // Each sample must be newer than the one before, so a repeated or reordered notification
    // fails.
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]);
}

TEST_F(SoftPlcSymbolsTest, WatchesOnChangeAndAsJson) {
    // The count is for all names together: four notifications in total, not four of each.
    const std::vector<std::string> lines = Lines(
        Out({"--json", "watch", "MAIN.COUNTER", "MAIN.MESSAGE", "--on-change", "--count", "4"}));
    ASSERT_EQ(lines.size(), 4u);
    // May stay 0, because four samples of the counter can use up the count before the message has
    // its turn.
    int messages = 0;
    for (const std::string& line : lines) {
        const json item = json::parse(line);
        EXPECT_THAT(item["time"].get<std::string>(),
                    MatchesRegex("[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z"));
        EXPECT_TRUE(item["timeStamp"].is_number_integer());
        if (item["name"] == "MAIN.MESSAGE") {
            ++messages;
            EXPECT_EQ(item["value"], "hello");
        }
    }
    // The message does not change: its first sample is its one notification.
    EXPECT_LE(messages, 1);
}

// --values N: N more LREALs in the table, each a sine a step of the period after the one before,
// all changing every cycle.
TEST_F(SoftPlcSymbolsTest, ExtraValuesShowInTheTableAndChange) {
    constexpr int kValues = 100;
    // A second server on port 852, beside the fixture's own, which keeps its plain table.
    SoftPlcProcess many;
    ASSERT_TRUE(many.Start(folder_.Path(), {"--port", "852", "--values", std::to_string(kValues)}))
        << many.Output();
    const json table =
        json::parse(Out({"--port", "852", "--json", "symbols", "MAIN.VALUE_*"}))["symbols"];
    ASSERT_EQ(table.size(), static_cast<size_t>(kValues));
    std::set<std::string> names;
    for (const json& s : table) {
        // The number after the prefix starts at 1, while offsets start at 0 and go up by the 8
        // bytes of an LREAL: MAIN.VALUE_3 lies at 16.
        const int i = std::stoi(s["name"].get<std::string>().substr(std::strlen("MAIN.VALUE_")));
        EXPECT_EQ(s["type"], "LREAL");
        EXPECT_EQ(s["indexGroup"], 0x4022);
        EXPECT_EQ(s["indexOffset"], 8 * (i - 1));
        names.insert(s["name"]);
    }
    // The set drops duplicates, so this fails if a name is listed twice.
    EXPECT_EQ(names.size(), static_cast<size_t>(kValues));
    // Without --port 852 the command goes to the fixture's server.
    ASSERT_EQ(json::parse(Out({"--json", "symbols"}))["symbols"].size(), 24u)
        << "the plain table has none";

    std::vector<std::string> read = {"--port", "852", "--json", "read"};
    for (int i = 1; i <= kValues; ++i) read.push_back("MAIN.VALUE_" + std::to_string(i));
    const json first = json::parse(Out(read))["values"];
    ASSERT_EQ(first.size(), static_cast<size_t>(kValues));
    std::set<double> distinct;
    for (const json& v : first) distinct.insert(v["value"].get<double>());
    // A sine passes most of its values twice in a period, so some of the values may be equal. More
    // than half must differ.
    EXPECT_GT(distinct.size(), static_cast<size_t>(kValues / 2)) << "phase-shifted, not one value";
    // Every value moves within a few cycles.
    std::vector<bool> moved(kValues, false);
    // Each try reads all the values again. A value stays marked once it has differed from the
    // first read, since a sine can come back to the same value in a later try.
    EXPECT_TRUE(WaitUntil([&] {
        const json now = json::parse(Out(read))["values"];
        for (int i = 0; i < kValues; ++i)
            moved[i] = moved[i] || now[i]["value"] != first[i]["value"];
        return std::find(moved.begin(), moved.end(), false) == moved.end();
    }));
}

TEST_F(SoftPlcSymbolsTest, CtrlCEndsAWatch) {
    // No --count is given, so only the signal ends this command.
    OxqelProcess watch(folder_.Path(), {"watch", "MAIN.SINE", "--cycle", "20"});
    ASSERT_TRUE(watch.Started());
    // Waits for a sample before signalling. A SIGINT sent while the program is still starting
    // could end it by the default action and not by its own handling.
    ASSERT_TRUE(
        WaitUntil([&] { return watch.Output().find("MAIN.SINE = ") != std::string::npos; }));
    watch.Signal(SIGINT);
    OxqelRun r = watch.Finish();
    // Ctrl-C is a normal end of a watch: exit code 0 and no message.
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
