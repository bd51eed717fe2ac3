// The tools' command lines: a mistake is told in words with the tool's name and exit code 2,
// nothing goes to standard output, and --version names the tool.
#include <oxqel/version.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routerd/router_fixture.h"

namespace oxqel::test {
namespace {

struct Mistake {
    const char* program;
    std::vector<std::string> args;
    const char* firstLine;  // of standard error
    bool listsCommands;
};

const char* const kOxqel = OXQEL_PATH;
const char* const kOxreg = OXREG_PATH;
const char* const kOxrouter = OXROUTER_PATH;
const char* const kOxlogger = OXLOGGER_PATH;
const char* const kOxstrings = OXSTRINGS_PATH;

TEST(ToolCommandLine, AMistakeIsToldInWordsWithExitCode2) {
    const Mistake cases[] = {
        {kOxqel, {"frob"}, "oxqel: unknown command: frob", true},
        {kOxqel, {}, "oxqel: no command given", true},
        {kOxqel, {"--frob", "info"}, "oxqel: unknown option: --frob", false},
        {kOxqel, {"info", "extra"}, "oxqel info: unexpected argument: extra", false},
        {kOxqel, {"read"}, "oxqel read: NAME is required", false},
        {kOxqel, {"-p", "abc", "info"}, "oxqel info: Could not convert: --port = abc", false},
        {kOxqel, {"--timeout", "0", "info"}, "--timeout 0: give milliseconds, at least 1", false},
        {kOxreg, {"frob", "get"}, "oxreg: unknown command: frob", true},
        {kOxreg, {"--frob"}, "oxreg: unknown option: --frob", false},
        {kOxreg, {"list", "a", "b"}, "oxreg list: unexpected argument: b", false},
        {kOxrouter, {"frob"}, "oxrouter: unknown command: frob", true},
        {kOxrouter, {"ctl", "route"}, "oxrouter ctl route: no command given", true},
        {kOxrouter, {"--mailbox", "0"}, "oxrouter: --mailbox: Value 0 not in range 1 to 16777216", false},
        {kOxlogger, {"frob"}, "oxlogger: unexpected argument: frob", false},
        {kOxstrings, {"--frob"}, "oxstrings: unknown option: --frob", false},
    };
    TempFolder folder;
    for (const Mistake& c : cases) {
        std::string out, err;
        const std::string shown = std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]);
        EXPECT_EQ(RunToEnd(folder.Path(), c.program, c.args, &out, &err), 2) << shown << ": " << err;
        EXPECT_EQ(err.substr(0, err.find('\n')), c.firstLine) << shown;
        EXPECT_EQ(err.find("\ncommands:\n") != std::string::npos, c.listsCommands) << shown << ": " << err;
        EXPECT_EQ(out, "") << shown;
    }
}

TEST(ToolCommandLine, VersionNamesTheTool) {
    const std::pair<const char*, const char*> tools[] = {
        {kOxqel, "oxqel"}, {kOxreg, "oxreg"}, {kOxrouter, "oxrouter"}, {kOxlogger, "oxlogger"}, {kOxstrings, "oxstrings"},
    };
    TempFolder folder;
    for (const auto& [program, name] : tools) {
        std::string out;
        EXPECT_EQ(RunToEnd(folder.Path(), program, {"--version"}, &out), 0) << name;
        EXPECT_EQ(out, std::string(name) + " " + OXQEL_VERSION_STRING + "\n");
    }
}

}  // namespace
}  // namespace oxqel::test
