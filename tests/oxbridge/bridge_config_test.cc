// The configuration file: every key with its default, every problem named at once with the key
// it is about, and nothing of a secret put in the wrong place shown in a problem.
#include "bridge_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "routerd/router_fixture.h"

namespace oxqel::bridge {
namespace {

TEST(BridgeConfig, AFullFileAndTheDefaults) {
    ConfigResult r = ParseConfig(R"({
        "broker": {"host": "broker.plant", "client_id": "line1", "keep_alive_s": 10,
                   "tls": {"ca_file": "ca.pem", "cert_file": "c.pem", "key_file": "k.pem"},
                   "username": "bridge", "password_file": "pw"},
        "prefix": "plant/line1", "topic_form": "{prefix}/{node}/{name}", "queue_limit": 50,
        "targets": [
            {"target": "10.1.2.3.1.1:851", "name": "press",
             "variables": [{"names": ["MAIN.AXIS"], "patterns": ["MAIN.VALUE_*"], "mode": "cycle",
                            "cycle_ms": 100, "max_delay_ms": 20, "qos": 1, "retain": false, "split": true}],
             "writable": ["MAIN.AXIS.*"]},
            {"target": "852", "variables": [{"names": ["MAIN.COUNTER"]}]}
        ]})");
    // problems[0] is evaluated only when the check fails, so an empty list is not indexed on
    // success.
    ASSERT_TRUE(r.ok()) << r.problems[0];
    const BridgeConfig& c = r.config;
    EXPECT_EQ(c.broker.host, "broker.plant");
    EXPECT_EQ(c.broker.port, 8883);  // TLS without a port
    EXPECT_EQ(c.broker.clientId, "line1");
    EXPECT_EQ(c.broker.keepAliveS, 10);
    ASSERT_TRUE(c.broker.tls);
    EXPECT_EQ(c.broker.tls->keyFile, "k.pem");
    EXPECT_EQ(c.broker.passwordFile, "pw");
    EXPECT_EQ(c.prefix, "plant/line1");
    EXPECT_EQ(c.queueLimit, 50u);
    ASSERT_EQ(c.targets.size(), 2u);
    const TargetConfig& press = c.targets[0];
    EXPECT_EQ(press.name, "press");
    // The text 10.1.2.3.1.1:851 splits at the colon into a net id and port 851; a target such as
    // 852 gives the port alone.
    EXPECT_TRUE(press.address.netId.has_value());
    EXPECT_EQ(press.address.port, 851);
    const VariableGroup& g = press.groups[0];
    EXPECT_EQ(g.watch.mode, WatchOptions::Mode::kCycle);
    EXPECT_EQ(g.watch.cycleMs, 100u);
    EXPECT_EQ(g.watch.maxDelayMs, 20u);
    // qos 1, retain false and split true each differ from the default checked below, so a key that
    // is skipped cannot pass.
    EXPECT_EQ(g.qos, 1);
    EXPECT_FALSE(g.retain);
    EXPECT_TRUE(g.split);
    EXPECT_EQ(press.writable, std::vector<std::string>{"MAIN.AXIS.*"});
    const VariableGroup& plain = c.targets[1].groups[0];  // the defaults of a group
    EXPECT_EQ(plain.watch.mode, WatchOptions::Mode::kOnChange);
    EXPECT_EQ(plain.watch.cycleMs, 0u);
    EXPECT_EQ(plain.qos, 0);
    EXPECT_TRUE(plain.retain);
    EXPECT_FALSE(plain.split);
    EXPECT_TRUE(c.targets[1].writable.empty());  // writes: none unless named

    // One target with one named variable and no broker: host and port come from the defaults, and
    // without TLS the port is 1883, not 8883.
    ConfigResult least =
        ParseConfig(R"({"targets": [{"target": "851", "variables": [{"names": ["A"]}]}]})");
    ASSERT_TRUE(least.ok());
    EXPECT_EQ(least.config.broker.host, "localhost");
    EXPECT_EQ(least.config.broker.port, 1883);
    // Only the start of the default id is checked; what follows it is not fixed here.
    EXPECT_EQ(least.config.broker.clientId.rfind("oxbridge-", 0), 0u);
    EXPECT_EQ(least.config.prefix, "oxqel");
    // With prefix oxqel, node 10.1.2.3.1.1, port 851 and name A this form gives
    // oxqel/10.1.2.3.1.1/851/A, the shape BridgeTest::Topic builds.
    EXPECT_EQ(least.config.topicForm, "{prefix}/{node}/{port}/{name}");
    EXPECT_EQ(least.config.queueLimit, 100000u);
}

// One text leads to 22 problems: a fault in one key must not end the parsing, so that the rest are
// reported in the same run.
TEST(BridgeConfig, EveryProblemIsNamedWithItsKey) {
    ConfigResult r = ParseConfig(R"({
        "broker": {"port": 70000, "keep_alive_s": "30", "tls": {"cert_file": "c.pem"}, "password_file": "pw",
                   "client_id": "a/b", "hots": "x"},
        "prefix": "oxqel/#", "topic_form": "{prefix}/{name}/{node}", "queue_limit": 0,
        "targets": [
            {"target": "851:x", "name": "a+b", "variables": [{"mode": "sometimes", "qos": 3, "split": "yes"}]},
            {"target": "852", "variables": [{"names": ["A", ""], "mode": "cycle", "cycle_ms": 0}], "writable": "A"},
            {"target": "852", "variables": []},
            "851"
        ]})");
    // The order is part of the check, as problems are compared by index. It is not the order of
    // the file: broker.hots stands last in the broker object but comes first here, and the
    // comparison between targets comes after the look at each one, so a problem of targets[2]
    // follows that of targets[3].
    const std::vector<std::string> expected = {
        "broker.hots: unknown key",
        "broker.keep_alive_s: must be a whole number from 5 to 65535",
        "broker.tls.ca_file: is missing",
        "broker.tls: cert_file and key_file go together",
        "broker.port: must be a whole number from 1 to 65535",
        "broker.password_file: needs a username",
        "broker.client_id: the client id holds a '/' (it is one level)",
        "prefix: the prefix holds the wildcard '#'",
        "topic_form: the topic form must end with /{name}",
        "queue_limit: must be a whole number from 1 to 100000000",
        "targets[0].target: is not a target",
        "targets[0].name: the name holds the wildcard '+'",
        "targets[0].variables[0]: names no variable: give names or patterns",
        "targets[0].variables[0].qos: must be a whole number from 0 to 2",
        "targets[0].variables[0].mode: is \"change\" or \"cycle\"",
        "targets[0].variables[0].split: must be true or false",
        "targets[1].writable: must be a list of texts",
        "targets[1].variables[0].names[1]: must be a text, not empty",
        "targets[1].variables[0].cycle_ms: a cycle of 0 ms: give at least 1",
        "targets[2].variables: must be a list of at least one group of variables",
        "targets[3]: is not a JSON object",
        "targets[2]: publishes to the same topics as a target before it",
    };
    // The sizes must agree before the loop, which indexes both lists; this also fails on a problem
    // that is not expected.
    ASSERT_EQ(r.problems.size(), expected.size()) << ::testing::PrintToString(r.problems);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Each expected text is only the beginning of a message, so an explanation may follow it.
        EXPECT_EQ(r.problems[i].rfind(expected[i], 0), 0u)
            << r.problems[i] << "\nexpected: " << expected[i];
    }
}

TEST(BridgeConfig, ASecretInTheWrongPlaceIsNeverShown) {
    const std::string secret = "hunter2-secret";
    // The secret sits in three places: under a key that is refused, after a complete text so that
    // the JSON breaks at it, and in a string that never ends. A parser's message may quote the
    // text it stopped at, so the last two try the syntax errors.
    for (const std::string& text : {
             R"({"broker": {"password": ")" + secret + R"("}, "targets": []})",
             R"({"broker": {"username": "u", "password_file": "pw" )" + secret + "}}",  // not JSON
             R"({"broker": {"username": ")" + secret,                                   // cut short
         }) {
        ConfigResult r = ParseConfig(text);
        ASSERT_FALSE(r.ok());
        for (const std::string& p : r.problems)
            EXPECT_EQ(p.find("hunter2"), std::string::npos) << p;
    }
    // Compared whole, so that the advice to use password_file is checked too.
    EXPECT_EQ(ParseConfig(R"({"broker": {"password": "x"}, "targets": []})").problems[0],
              "broker.password: the password is not given here: name a file that holds it with "
              "password_file");
}

TEST(BridgeConfig, FilesItNamesMustBeReadable) {
    oxqel::test::TempFolder folder;
    const std::string config = folder.Path() + "/bridge.json", pw = folder.Path() + "/pw";
    std::ofstream(config) << R"({"broker": {"username": "u", "password_file": ")" + pw +
                                 R"(", "tls": {"ca_file": "/nonexistent/ca.pem"}},
                                 "targets": [{"target": "851", "variables": [{"names": ["A"]}]}]})";
    // The password file exists but its first line is empty, which is a problem of its own.
    std::ofstream(pw) << "\n";
    // LoadConfig also looks at the files the configuration names, while ParseConfig accepted
    // ca.pem and pw above with no such files created by the test.
    ConfigResult r = LoadConfig(config);
    ASSERT_EQ(r.problems.size(), 2u) << ::testing::PrintToString(r.problems);
    EXPECT_EQ(r.problems[0],
              "broker.tls.ca_file: cannot read /nonexistent/ca.pem: No such file or directory");
    EXPECT_EQ(r.problems[1],
              "broker.password_file: " + pw + " holds no password on its first line");
    // Opening the file again replaces its content. The password is the first line without its line
    // end, so both the carriage return and the newline are dropped and the second line is ignored.
    std::ofstream(pw) << "s3cret\r\nsecond line\n";
    std::string why;
    EXPECT_EQ(ReadPassword(pw, &why), "s3cret");
    // A configuration that cannot be opened gives this one problem, with no key before it.
    EXPECT_EQ(LoadConfig(folder.Path() + "/none.json").problems,
              std::vector<std::string>{"cannot read " + folder.Path() +
                                       "/none.json: No such file or directory"});
}

}  // namespace
}  // namespace oxqel::bridge
