// The tools' command lines: a mistake is told in words with the tool's name and exit code 2,
// nothing goes to standard output, and --version names the tool.
#include <gtest/gtest.h>
#include <oxqel/version.h>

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
        {kOxrouter,
         {"--mailbox", "0"},
         "oxrouter: --mailbox: Value 0 not in range 1 to 16777216",
         false},
        {kOxrouter,
         {"ctl"},
         "oxrouter ctl: say what to do: status, ports, stop, start, shutdown or route",
         false},
        {kOxrouter,
         {"ctl", "route", "add", "plc2", "10.0.0.2", "plc2.local"},
         "oxrouter ctl route add: the net id is not A.B.C.D.E.F (numbers 0 to 255, the last two "
         "not 0)",
         false},
        {kOxrouter,
         {"ctl", "route", "add", "plc2", "10.0.0.2.1.1", "plc2.local:99999"},
         "oxrouter ctl route add: the host is not HOST, HOST:PORT or [IPv6]:PORT",
         false},
        {kOxrouter,
         {"ctl", "route", "remove", "no/such"},
         "oxrouter ctl route remove: the name is not 1 to 31 letters, digits, '-', '_' or '.'",
         false},
        {kOxlogger, {"frob"}, "oxlogger: unexpected argument: frob", false},
        {kOxstrings, {"--frob"}, "oxstrings: unknown option: --frob", false},
    };
    TempFolder folder;
    for (const Mistake& c : cases) {
        std::string out, err;
        const std::string shown = std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]);
        EXPECT_EQ(RunToEnd(folder.Path(), c.program, c.args, &out, &err), 2)
            << shown << ": " << err;
        EXPECT_EQ(err.substr(0, err.find('\n')), c.firstLine) << shown;
        EXPECT_EQ(err.find("\ncommands:\n") != std::string::npos, c.listsCommands)
            << shown << ": " << err;
        EXPECT_EQ(out, "") << shown;
    }
}

TEST(ToolCommandLine, VersionNamesTheTool) {
    const std::pair<const char*, const char*> tools[] = {
        {kOxqel, "oxqel"},       {kOxreg, "oxreg"},         {kOxrouter, "oxrouter"},
        {kOxlogger, "oxlogger"}, {kOxstrings, "oxstrings"},
    };
    TempFolder folder;
    for (const auto& [program, name] : tools) {
        std::string out;
        EXPECT_EQ(RunToEnd(folder.Path(), program, {"--version"}, &out), 0) << name;
        EXPECT_EQ(out, std::string(name) + " " + OXQEL_VERSION_STRING + "\n");
    }
}

// Help shows a value's kind and its range or choices in words, not the parser's own notation
// ("UINT:UINT in [0 - 65535]").
TEST(ToolCommandLine, HelpShowsNoParserNotation) {
    const std::pair<const char*, std::vector<std::string>> helps[] = {
        {kOxqel, {"--help"}},    {kOxqel, {"read", "--help"}}, {kOxqel, {"watch", "--help"}},
        {kOxreg, {"--help"}},    {kOxrouter, {"--help"}},      {kOxrouter, {"ctl", "--help"}},
        {kOxlogger, {"--help"}}, {kOxstrings, {"--help"}},
    };
    TempFolder folder;
    for (const auto& [program, args] : helps) {
        std::string out;
        const std::string shown = std::string(program) + " " + args[0];
        EXPECT_EQ(RunToEnd(folder.Path(), program, args, &out), 0) << shown;
        for (const char* notation : {"UINT", ":INT", " in [", ":{"}) {
            EXPECT_EQ(out.find(notation), std::string::npos)
                << shown << " shows " << notation << ":\n"
                << out;
        }
    }
    std::string out;
    ASSERT_EQ(RunToEnd(folder.Path(), kOxrouter, {"--help"}, &out), 0);
    EXPECT_NE(
        out.find("--mailbox N=1024            messages a port's mailbox holds (1 to 16777216)"),
        std::string::npos)
        << out;
}

}  // namespace
}  // namespace oxqel::test
