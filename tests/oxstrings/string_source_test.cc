// The text source of a module's string table: what each line becomes, and the line and reason
// of each error oxstrings reports.
#include "string_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxqel/internal/resource_strings.h"

namespace {

using oxqel::StringTableEdition;
using oxqel::strings::ParseStringSource;
using oxqel::strings::StringSourceError;

TEST(StringSource, EntriesGoToTheirEditions) {
    const std::string source =
        "# messages\n"
        "[en]\n"
        "1 Started on port %d\n"
        "  0x1F   Trailing blanks stay  \r\n"
        "\n"
        "[de]\n"
        "1 Gestartet\n"
        "[en]\n"
        "2 Tab\\tnew\\nline \\\\ done\n"
        "3\n";
    std::vector<StringTableEdition> editions;
    StringSourceError error;
    ASSERT_TRUE(ParseStringSource(source, editions, error)) << error.line << ": " << error.message;
    ASSERT_EQ(editions.size(), 2u);
    EXPECT_EQ(editions[0].language, "en");
    using Texts = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(editions[0].texts, (Texts{{1, "Started on port %d"},
                                        {0x1F, "Trailing blanks stay  "},
                                        {2, "Tab\tnew\nline \\ done"},
                                        {3, ""}}));
    EXPECT_EQ(editions[1].language, "de");
    EXPECT_EQ(editions[1].texts, (Texts{{1, "Gestartet"}}));
}

struct ErrorCase {
    const char* name;
    const char* source;
    size_t line;
    const char* message;
};

class SourceErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(SourceErrors, NameTheLineAndTheReason) {
    std::vector<StringTableEdition> editions;
    StringSourceError error;
    EXPECT_FALSE(ParseStringSource(GetParam().source, editions, error));
    EXPECT_EQ(error.line, GetParam().line);
    EXPECT_EQ(error.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    StringSource, SourceErrors,
    testing::Values(
        ErrorCase{"EntryBeforeAnEdition", "# x\n1 text\n", 2,
                  "an entry before the first edition ([en] or [de])"},
        ErrorCase{"NoId", "[en]\nhello\n", 2,
                  "expected an id (a number, or 0x and hexadecimal digits), then the text"},
        ErrorCase{"IdBeyond32Bits", "[en]\n4294967296 x\n", 2,
                  "expected an id (a number, or 0x and hexadecimal digits), then the text"},
        ErrorCase{"IdTwice", "[en]\n5 a\n[de]\n5 b\n[en]\n0x5 c\n", 6,
                  "id 5 is given twice in edition [en]"},
        ErrorCase{"UnknownEscape", "[en]\n1 a\\qb\n", 2, "unknown escape \\q"},
        ErrorCase{"LoneBackslash", "[en]\n1 a\\\n", 2, "a lone backslash ends the line"},
        ErrorCase{"BadEdition", "[english]\n", 1,
                  "an edition is written [xx], for example [en] or [de]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringSource, TheTableIsWellFormedAndGoesIntoTheSection) {
    std::vector<StringTableEdition> editions;
    StringSourceError error;
    ASSERT_TRUE(ParseStringSource("[en]\n9 nine\n3 three\n[de]\n9 neun\n", editions, error));
    const std::vector<uint8_t> image = oxqel::EncodeStringTable(editions);
    ASSERT_TRUE(oxqel::IsWellFormedStringTable(image));
    const std::string code = oxqel::strings::TableAsCxxSource(image, "x.strings");
    EXPECT_NE(code.find("section(\".oxqel_strings\")"), std::string::npos);
}

}  // namespace
