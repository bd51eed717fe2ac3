// The oxbridge program's command line and a configuration it cannot use: --help, --version, a
// wrong command line (2), and every problem of a file named at once (1), by --check and by a start
// alike, with nothing of a secret in it shown.
#include <fstream>

#include "bridge_fixture.h"

namespace oxqel::bridge::test {
namespace {

class BridgeCommandLineTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = folder_.Path() + "/" + name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the bridge reads it.
        std::ofstream(path) << text;
        return path;
    }
    int Run(const std::vector<std::string>& args) {
        return RunBridge(folder_.Path(), args, &out_, &err_);
    }

    TempFolder folder_;
    std::string out_, err_;
};

TEST_F(BridgeCommandLineTest, HelpVersionAndAWrongCommandLine) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out_.find("CONFIG"), std::string::npos) << out_;
    EXPECT_NE(out_.find("--check"), std::string::npos) << out_;
    EXPECT_EQ(Run({"--version"}), 0);
    // rfind from position 0 can match only there, so this asks that the output starts with the
    // name.
    EXPECT_EQ(out_.rfind("oxbridge ", 0), 0u) << out_;
    EXPECT_EQ(Run({}), 2);
    EXPECT_NE(err_.find("oxbridge: CONFIG is required"), std::string::npos) << err_;
    // A CONFIG is given here, so only the option can be the reason for the 2.
    EXPECT_EQ(Run({"--frob", "x.json"}), 2);
    EXPECT_NE(err_.find("oxbridge: unknown option: --frob"), std::string::npos) << err_;
}

TEST_F(BridgeCommandLineTest, AMalformedConfigurationIsRefusedWithEveryProblem) {
    // Valid JSON with five separate faults, such as a port given as a text and a qos of 5 where 2
    // is the highest; none may hide another.
    const std::string bad = Write("bad.json", R"({
        "broker": {"port": "1883", "password": "hunter2-secret"},
        "prefix": "a/+/b",
        "targets": [{"target": "x", "variables": [{"names": ["MAIN.COUNTER"], "qos": 5}]}]
    })");
    const std::vector<std::string> problems = {
        "broker.password: the password is not given here",
        "broker.port: must be a whole number",
        "prefix: the prefix holds the wildcard '+'",
        "targets[0].target: is not a target",
        "targets[0].variables[0].qos: must be a whole number from 0 to 2",
    };
    // A start must refuse the file as --check does, with the same problems on standard error and
    // nothing on standard output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", bad}, {bad}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(out_, "");
        for (const std::string& p : problems)
            EXPECT_NE(err_.find("oxbridge: " + bad + ": " + p), std::string::npos) << err_;
        // Only a part of the password is searched for, so a shortened one is caught too.
        EXPECT_EQ(err_.find("hunter2"), std::string::npos) << err_;
    }
    // The text is 13 characters long, so the parser meets its end at column 14.
    EXPECT_EQ(Run({"--check", Write("cut.json", R"({"targets": [)")}), 1);
    EXPECT_NE(err_.find("is not JSON: parse error at line 1, column 14"), std::string::npos)
        << err_;
    EXPECT_EQ(Run({"--check", folder_.Path() + "/none.json"}), 1);
    EXPECT_NE(err_.find("cannot read " + folder_.Path() + "/none.json: No such file or directory"),
              std::string::npos)
        << err_;

    const std::string good =
        Write("good.json", R"({"targets": [{"target": "851", "variables": [{"names": ["A"]}]}]})");
    // No broker is given, so the summary shows the default localhost:1883; one target and one
    // group also take the singular.
    EXPECT_EQ(Run({"--check", good}), 0) << err_;
    EXPECT_EQ(out_, good + ": good: 1 target, 1 group of variables, broker localhost:1883\n");
}

}  // namespace
}  // namespace oxqel::bridge::test
