// The examples of docs/client.md: the page shows the sources the build compiles, and they run
// against the soft PLC as the page says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "oxqel/softplc_fixture.h"

namespace {

using namespace oxqel::test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Checks the client page in two ways: the code block of an example must equal its source file
// character for character, and the built programs must print what is expected when they run
// against the soft PLC. The first test only reads files, through Text and BlockOf; the second
// takes its folder from the SoftPlcTest fixture.
std::string Text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The fenced C++ block of the page that starts with the line "// examples/client/NAME".
std::string BlockOf(const std::string& page, const std::string& file) {
    const std::string start = "```cpp\n// examples/client/" + file;
    const size_t at = page.find(start);
    if (at == std::string::npos) return {};
    // The 7 skips the three backticks, cpp and the line break, so the block begins with its path
    // comment, which the source must hold as its own first line.
    const size_t from = at + 7;
    return page.substr(from, page.find("```", from) - from);
}

TEST(DocExamples, ThePageShowsTheSourcesTheBuildCompiles) {
    const std::string page = Text(OXQEL_SOURCE_DIR "/docs/client.md");
    for (const char* file : {"read_write.cc", "watch_values.cc"}) {
        const std::string source = Text(std::string(OXQEL_SOURCE_DIR "/examples/client/") + file);
        // Text gives an empty string for a file it cannot open, and BlockOf gives one for a block
        // it does not find; without this stop the two would compare equal.
        ASSERT_FALSE(source.empty()) << file;
        EXPECT_EQ(BlockOf(page, file), source) << file;
    }
}

class DocExamplesTest : public SoftPlcTest {};

TEST_F(DocExamplesTest, TheyRunAgainstTheSoftPlc) {
    std::string out, err;
    ASSERT_EQ(RunToEnd(folder_.Path(), READ_WRITE_PATH, {"10.1.2.3.1.1:851"}, &out, &err), 0)
        << err;
    EXPECT_THAT(out,
                MatchesRegex(
                    "MAIN\\.COUNTER = [0-9]+\n"
                    "MAIN\\.AXIS \\(ST_AXIS\\) = \\{\"POS\":.*\\}\n"
                    "MAIN\\.NOPE: symbol not found \\(0x710\\)\n"
                    "write MAIN\\.AXIS\\.VELO: done\n"
                    "write BASE\\.INT: '70000' does not parse as INT \\(a whole number from -32768 "
                    "to 32767\\) \\(invalid parameter at service call \\(0x741\\)\\)\n"));
    ASSERT_EQ(RunToEnd(folder_.Path(), WATCH_VALUES_PATH, {"4"}, &out, &err), 0) << err;
    EXPECT_THAT(out, HasSubstr("MAIN.COUNTER = "));
    EXPECT_THAT(out, HasSubstr("MAIN.AXIS.LIMITS = {LOW: -100, HIGH: 100}"));
    // A failed run has to show in the exit code and in the error text, which is compared whole.
    EXPECT_EQ(RunToEnd(folder_.Path(), READ_WRITE_PATH, {"999"}, &out, &err), 1);
    EXPECT_EQ(err, "MAIN.COUNTER: target port not found (0x6)\n");
}

}  // namespace
