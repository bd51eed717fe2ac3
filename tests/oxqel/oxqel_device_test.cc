// oxqel end to end on its raw commands: a real router, the test device as a child process, and
// oxqel as another, its output and exit code as a user sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oxqel/version.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "oxqel_process.h"
#include "sync/sync_fixture.h"

namespace {

using namespace oxqel::test;
using nlohmann::json;
using oxqel::kSystemKey;
using oxqel::RegKey;
using oxqel::RegValue;
using oxqel::SqliteRegistryStore;

// Runs oxqel as a user would and compares its exit code and output with fixed texts. The device
// tests start a device on the router of the base fixture and reach it through Run, which adds the
// port, while tests that choose their own target call RunOxqel directly. Simple commands are rows
// of a table; the tests of a missing router, a closed router or an unusual store first change the
// surroundings and then run the same info command. The log tests at the end need only a folder and
// a file. Exit code 1 stands for a request that failed, 2 for arguments that oxqel refuses.
class OxqelDeviceTest : public SyncTest {
protected:
    // The base fixture is set up before the device starts. The port is kept as text because it
    // goes into command lines and expected output.
    void SetUp() override {
        SyncTest::SetUp();
        device_ = StartDevice();
        port_ = std::to_string(device_.port);
    }
    // oxqel with the device's port in front of args.
    OxqelRun Run(std::vector<std::string> args) {
        // Both words go in front, in this order, so the command and its own options follow. args
        // is a copy, so the row of the table it came from stays as it was.
        args.insert(args.begin(), {"--port", port_});
        return RunOxqel(folder_.Path(), args);
    }
    // The net id is written out here, so it has to be the one the fixture's router runs with; only
    // the port varies.
    std::string Node() const { return "10.9.8.7.1.1:" + port_; }

    RovAddr_ device_;
    std::string port_;
};

// One row is one test: before prepares the device, then args is the run that is checked. err is
// compared whole just as out is, with @NODE replaced in it too. The label becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct Case {
    const char* label;
    std::vector<std::vector<std::string>> before;  // commands run first, each must succeed
    std::vector<std::string> args;
    int exit;
    const char* out;  // the whole standard output, "@NODE" standing for the device's NETID:PORT
    const char* err;
};

// Each row is a test of its own and goes through SetUp again, so a row that needs an earlier write
// or state has to bring it about in before.
class OxqelRawTest : public OxqelDeviceTest, public ::testing::WithParamInterface<Case> {};

// Replaces each marker in turn, 5 being the length of "@NODE". The search starts from the front
// every time, so node itself must not contain the marker or the loop would not end.
std::string WithNode(std::string text, const std::string& node) {
    for (size_t at; (at = text.find("@NODE")) != std::string::npos;) text.replace(at, 5, node);
    return text;
}

TEST_P(OxqelRawTest, PrintsAndExits) {
    const Case& c = GetParam();
    // A failed preparation ends the test here, so it is not mistaken for a fault of the command
    // under test.
    for (const auto& before : c.before) ASSERT_EQ(Run(before).exit, 0);
    OxqelRun run = Run(c.args);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_EQ(run.out, WithNode(c.out, Node()));
    EXPECT_EQ(run.err, WithNode(c.err, Node()));
}

// Numbers may be decimal or hex: 16416 is 0x4020, so WriteThenReadHex reads back what it wrote,
// with 00 as the fourth byte because only three were written. Values lie lowest byte first, so the
// DINT -2 is fe ff ff ff. STRING(3) fills four bytes, one more than its characters, so "ab" gives
// 61 62 00 00. A device error goes to standard error as text, but with --json it is an object on
// standard output, where the code is decimal: 1793 is 0x701.
INSTANTIATE_TEST_SUITE_P(
    Commands, OxqelRawTest,
    ::testing::Values(
        Case{"Info",
             {},
             {"info"},
             0,
             "device:  TestDevice\nversion: 3.1.1234\ntarget:  @NODE\n",
             ""},
        Case{"InfoJson",
             {},
             {"--json", "info"},
             0,
             "{\"build\":1234,\"name\":\"TestDevice\",\"revision\":1,\"target\":\"@NODE\","
             "\"version\":\"3.1.1234\"}\n",
             ""},
        Case{"ControlThenState",
             {{"control", "run", "--device-state", "7"}},
             {"state"},
             0,
             "state:        RUN (5)\ndevice state: 7\n",
             ""},
        Case{"ControlJson",
             {},
             {"control", "STOP", "--json"},
             0,
             "{\"deviceState\":0,\"qelState\":6,\"state\":\"STOP\"}\n",
             ""},
        Case{"StateJson",
             {{"control", "15"}},
             {"--json", "state"},
             0,
             "{\"deviceState\":0,\"qelState\":15,\"state\":\"CONFIG\"}\n",
             ""},
        Case{"ControlByANumberWithoutAName", {}, {"control", "99"}, 0, "state set to 99\n", ""},
        Case{"ControlRefusesAnUnknownState",
             {},
             {"control", "RUNNING"},
             2,
             "",
             "control RUNNING: give a state (RUN, STOP, CONFIG, ...) or its number\n"},
        Case{"WriteThenReadByType",
             {{"write-ig", "0x4020", "16", "--type", "LREAL", "2.5"}},
             {"read-ig", "0x4020", "16", "8", "--type", "LREAL"},
             0,
             "2.5\n",
             ""},
        Case{"WriteThenReadHex",
             {{"write-ig", "16416", "0x20", "01 02 0a"}},
             {"read-ig", "0x4020", "0x20", "4"},
             0,
             "01 02 0a 00\n",
             ""},
        Case{"ReadJson",
             {{"write-ig", "0x4020", "0", "--type", "DINT", "-2"}},
             {"--json", "read-ig", "0x4020", "0", "4", "--type", "DINT"},
             0,
             "{\"data\":\"fe ff ff "
             "ff\",\"indexGroup\":16416,\"indexOffset\":0,\"length\":4,\"type\":\"DINT\","
             "\"value\":-2}\n",
             ""},
        Case{"WriteJson",
             {},
             {"--json", "write-ig", "0x4020", "0", "--type", "STRING(3)", "ab"},
             0,
             "{\"data\":\"61 62 00 00\",\"indexGroup\":16416,\"indexOffset\":0,\"length\":4}\n",
             ""},
        Case{"WriteRefusesAValueOfTheWrongType",
             {},
             {"write-ig", "0x4020", "0", "--type", "INT", "70000"},
             2,
             "",
             "write-ig: '70000' does not parse as INT (a whole number from -32768 to 32767)\n"},
        Case{"WriteRefusesBadHex",
             {},
             {"write-ig", "0x4020", "0", "0g"},
             2,
             "",
             "write-ig 0g: give pairs of hex digits, or a value with --type\n"},
        Case{"ReadRefusesABadGroup",
             {},
             {"read-ig", "0x40z0", "0", "4"},
             2,
             "",
             "IG 0x40z0: give a number, decimal or 0x hex\n"},
        Case{"DeviceErrorAsText",
             {},
             {"read-ig", "0x4020", "0xFFFF", "4"},
             1,
             "",
             "read-ig 0x4020 0xFFFF: invalid indexOffset (0x703)\n"},
        Case{"DeviceErrorJson",
             {},
             {"--json", "read-ig", "0x4021", "0", "4"},
             1,
             "{\"error\":{\"code\":1793,\"text\":\"service is not supported by server (0x701)\","
             "\"what\":\"read-ig 0x4021 0x0\"}}\n",
             ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OxqelDeviceTest, TargetsThatDoNotExist) {
    struct Missing {
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    // A target that is well formed but not there exits with 1, and one that cannot be parsed exits
    // with 2: 1.2.3.4.5 has five numbers where a net id has six. The rows go to RunOxqel because
    // Run would put the device's port in front of theirs.
    const std::vector<Missing> cases = {
        {{"--port", "999", "info"},
         1,
         "device info of 10.9.8.7.1.1:999: target port not found (0x6)\n"},
        {{"-t", "1.2.3.4.5.6:851", "state"},
         1,
         "state of 1.2.3.4.5.6:851: target machine not found (0x7)\n"},
        {{"-t", "1.2.3.4.5:851", "info"},
         2,
         "--target 1.2.3.4.5:851: give NETID:PORT, e.g. 192.168.1.10.1.1:851\n"},
        {{"--port", "0", "info"}, 2, "--port 0: give a port from 1 to 65535\n"},
    };
    for (const Missing& c : cases) {
        OxqelRun run = RunOxqel(folder_.Path(), c.args);
        // The second argument names the row in a failure, so each row needs at least two.
        EXPECT_EQ(run.exit, c.exit) << c.args[1];
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    // With --json the failure has to be parsed from standard output, and its code is the number 6
    // that the text form shows as 0x6.
    OxqelRun failed = RunOxqel(folder_.Path(), {"--json", "--port", "999", "info"});
    EXPECT_EQ(failed.exit, 1);
    EXPECT_EQ(json::parse(failed.out)["error"]["code"], 6);
}

TEST_F(OxqelDeviceTest, WithoutRouterSaysSo) {
    ASSERT_EQ(router_->Stop(), 0);
    OxqelRun run = Run({"info"});
    EXPECT_EQ(run.exit, 1);
    // rfind with position 0 can match only at the very start, so this checks a prefix. The
    // system's own error text follows the last colon and is left open.
    EXPECT_EQ(
        run.err.rfind("connect to the router: no router at " + router_->SocketPath() + ": ", 0), 0u)
        << run.err;
}

// Another user, outside the router folder's group, hears what keeps it out and what to do.
TEST_F(OxqelDeviceTest, ARouterClosedToTheUserIsNamed) {
    // Only root can start a child under another user's id.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run oxqel as another user";
    // Runs oxqel as the other user and returns its exit code, or -1 when it could not be started,
    // in which case err keeps its old content.
    auto asOther = [&](const std::vector<std::string>& args, std::string* err) {
        ChildProcess child;
        // 65534 is the id the expected messages call nobody. It has to be set before Start, since
        // the child runs as that user from its beginning.
        child.RunAs(65534, 65534);
        const std::string out = folder_.Path() + "/other.out",
                          errFile = folder_.Path() + "/other.err";
        if (!child.Start(OXQEL_PATH, args, out, errFile)) return -1;
        const int code = child.Wait(static_cast<int>(kGenerousMs));
        *err = ReadFile(errFile);
        return code;
    };
    std::string err;
    const int code = asOther({"ports"}, &err);
    // 127 is taken to mean that the program never ran, for example because the other user cannot
    // reach the build folder, so there is nothing to check.
    if (code == 127) GTEST_SKIP() << "the other user cannot run the build's programs here";
    EXPECT_EQ(code, 1);
    // The prefix ends before the group's name, which depends on the machine.
    EXPECT_EQ(err.rfind("ports: router at " + router_->SocketPath() +
                            " is not accessible to user nobody; add "
                            "the user to group ",
                        0),
              0u)
        << err;
    // The store lies in the test's private folder: the client asks the router for the net id,
    // and the router is what keeps it out.
    EXPECT_EQ(asOther({"info"}, &err), 1);
    EXPECT_EQ(err.rfind("connect to the router: router at " + router_->SocketPath() +
                            " is not accessible to user nobody; add the user to group ",
                        0),
              0u)
        << err;
}

// A shell that sets only the device folder, with a store path that does not exist: oxqel asks
// the router for the node and creates no store file, nor its log files.
TEST_F(OxqelDeviceTest, AStoreThatIsNotThereIsNotMade) {
    const std::string none = folder_.Path() + "/none.db";
    // The value is copied into a string because setenv may invalidate the pointer from getenv. The
    // fixture must have set the variable, as a null pointer cannot become a string.
    const std::string store = std::getenv("OX_REGISTRY_FILE");
    // The child inherits this process's environment, so changing it here is what points oxqel at
    // the missing file.
    setenv("OX_REGISTRY_FILE", none.c_str(), 1);
    OxqelRun run = Run({"info"});
    // Put back right after the run and before the checks, so that whatever comes later in this
    // process finds the real store again.
    setenv("OX_REGISTRY_FILE", store.c_str(), 1);
    EXPECT_EQ(run.exit, 0) << run.err;
    // SQLite keeps files with the endings -wal and -shm beside a database in WAL mode, so they
    // would betray a store that was opened.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(std::filesystem::exists(none + suffix)) << suffix;
    }
}

// A client needs no store of its own: without a net id from it (here a file that is no store)
// the router names the node, and the file is left as it was.
TEST_F(OxqelDeviceTest, AStoreThatIsNotAStoreLeavesTheNetIdToTheRouter) {
    const std::string junk = folder_.Path() + "/junk.db";
    std::ofstream(junk) << "not a store at all\n";
    const std::string store = std::getenv("OX_REGISTRY_FILE");
    setenv("OX_REGISTRY_FILE", junk.c_str(), 1);
    OxqelRun run = Run({"info"});
    setenv("OX_REGISTRY_FILE", store.c_str(), 1);
    EXPECT_EQ(run.exit, 0) << run.err;
    // The target line holds the full net id although the junk file cannot supply one, which shows
    // that the router's answer was used.
    EXPECT_EQ(run.out, "device:  TestDevice\nversion: 3.1.1234\ntarget:  " + Node() + "\n");
    EXPECT_EQ(ReadFile(junk), "not a store at all\n");
}

// With the runtime switch on, the client opens the runtime's library: a folder without it is named.
TEST_F(OxqelDeviceTest, ARuntimeLibraryThatCannotBeLoadedIsNamed) {
    // The test opens the router's own store file and sets the switch there, where oxqel will read
    // it.
    SqliteRegistryStore store(router_->StoreFile());
    RegKey key;
    ASSERT_TRUE(store.CreateKey(kSystemKey, &key).ok());
    // The folder is written before the switch, so the runtime is never on without a path. The
    // folder does not exist, which makes loading the library fail.
    ASSERT_TRUE(
        store.SetValue(key, "OxQelWin32Path", RegValue::String(folder_.Path() + "/none")).ok());
    ASSERT_TRUE(store.SetValue(key, "OxQelWin32", RegValue::Dword(1)).ok());
    OxqelRun run = Run({"info"});
    // The switch is taken back before the checks on the run. The path may stay, since the run
    // depends on it only while the switch is on.
    ASSERT_TRUE(store.DeleteValue(key, "OxQelWin32").ok());
    store.CloseKey(key);
    EXPECT_EQ(run.exit, 1);
    // The library's file name is appended to the folder from the store. The loader's own message
    // comes after the last colon and is not compared.
    EXPECT_EQ(run.err.rfind("open the in-process runtime (OxQelWin32 is on in the store): " +
                                folder_.Path() + "/none/libOxQelW32.so: ",
                            0),
              0u)
        << run.err;
}

TEST_F(OxqelDeviceTest, PortsListsTheDevice) {
    OxqelRun run = RunOxqel(folder_.Path(), {"ports"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.rfind("port   type  flags", 0), 0u) << run.out;
    // The line break before and the space after tie the number to the first column, so 851 would
    // match neither 8510 nor a pid further along the line.
    EXPECT_NE(run.out.find("\n" + port_ + " "), std::string::npos) << run.out;
    OxqelRun asJson = RunOxqel(folder_.Path(), {"ports", "--json"});
    ASSERT_EQ(asJson.exit, 0) << asJson.err;
    bool found = false;
    const json listed = json::parse(asJson.out);
    for (const auto& p : listed["ports"]) {
        // found stays true once a row matches, while the checks below apply to every port listed,
        // not only to the device's.
        found = found || (p["port"].get<unsigned>() == device_.port && p["name"] == "TestDevice");
        // Type and flags by name beside their numbers.
        EXPECT_EQ(p["typeName"], "R3");
        EXPECT_TRUE(p["flagNames"].is_array());
    }
    EXPECT_TRUE(found) << asJson.out;
    // MatchesRegex has to match the whole output, so the groups on both sides take up the rows of
    // other ports.
    EXPECT_THAT(run.out,
                ::testing::MatchesRegex("port +type +flags +pid +queued +name\n(.*\n)*" + port_ +
                                        " +R3 +[A-Z0-9|]+ +[0-9]+ +[0-9]+ +TestDevice\n(.*\n)*"));
    // A folder without a router must fail even though the fixture's router is running, which shows
    // that --device-dir decides where oxqel looks.
    OxqelRun elsewhere =
        RunOxqel(folder_.Path(), {"ports", "--device-dir", folder_.Path() + "/none"});
    EXPECT_EQ(elsewhere.exit, 1);
    EXPECT_EQ(elsewhere.err, "ports: no router at " + folder_.Path() +
                                 "/none/OxRouter: No such file or directory\n");
}

TEST_F(OxqelDeviceTest, VersionAndHelp) {
    OxqelRun version = RunOxqel(folder_.Path(), {"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, std::string("oxqel ") + OXQEL_VERSION_STRING + "\n");
    OxqelRun help = RunOxqel(folder_.Path(), {"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char* command : {"info", "state", "control", "read-ig", "write-ig", "symbols",
                                "types", "read", "write", "watch", "ports", "log"}) {
        // The break, the indent and the space after the name make it an entry of the command list:
        // "read " is not satisfied by "read-ig ", nor "write " by "write-ig ".
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
}

// The logger's file: the last lines, then what is appended, also across a rotation.
class OxqelLogTest : public ::testing::Test {
protected:
    // The stream lives for this one statement, so the text is in the file when the call returns.
    // Append mode creates a missing file, which the rotation test relies on after its rename.
    void Append(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::app) << text;
    }
    TempFolder folder_;
    // Built from folder_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::string file_ = folder_.Path() + "/oxlogger.log";
};

TEST_F(OxqelLogTest, LastLines) {
    Append(file_, "one\ntwo\nthree\n");
    OxqelRun run = RunOxqel(folder_.Path(), {"log", file_, "--lines", "2", "--no-follow"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "two\nthree\n");
    OxqelRun asJson = RunOxqel(folder_.Path(), {"log", file_, "-n", "1", "--no-follow", "--json"});
    // A line that is not JSON is wrapped in an object under "line" when --json is given.
    EXPECT_EQ(asJson.out, "{\"line\":\"three\"}\n");
    OxqelRun missing = RunOxqel(folder_.Path(), {"log", file_ + ".none", "--no-follow"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(missing.err, "log: cannot open " + file_ + ".none: No such file or directory\n");
}

// Appends "ping" lines until oxqel shows one: from then on it follows the file.
bool Following(OxqelProcess& log, const std::string& file) {
    for (uint32_t waited = 0; waited < kGenerousMs; waited += 50) {
        std::ofstream(file, std::ios::app) << "ping\n";
        if (WaitUntil([&] { return log.Output().find("ping") != std::string::npos; },
                      std::chrono::milliseconds(50))) {
            return true;
        }
    }
    return false;
}

TEST_F(OxqelLogTest, FollowsAppendsAndRotation) {
    Append(file_, "old\n");
    OxqelProcess log(folder_.Path(), {"log", file_, "--lines", "0", "--json"});
    ASSERT_TRUE(log.Started());
    ASSERT_TRUE(Following(log, file_));
    Append(file_, "{\"text\":\"first\"}\n");
    // The line "first" may still be unread when the file is renamed, so oxqel has to finish the
    // old file before it turns to the new one, which the next Append creates.
    std::filesystem::rename(file_, file_ + ".1");
    Append(file_, "second\nthird\n");
    ASSERT_TRUE(WaitUntil([&] { return log.Output().find("third") != std::string::npos; }));
    log.Signal(SIGINT);
    OxqelRun run = log.Finish();
    EXPECT_EQ(run.exit, 0) << run.err;
    // The line that is already JSON comes through unchanged, and the two plain ones are wrapped.
    const std::string tail = "{\"text\":\"first\"}\n{\"line\":\"second\"}\n{\"line\":\"third\"}\n";
    // Only the end is compared, because the number of pings before it varies. Without this check a
    // shorter output would make the subtraction below wrap around and substr throw.
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    EXPECT_EQ(run.out.find("old"), std::string::npos);
}

TEST_F(OxqelLogTest, CountEndsFollowing) {
    // Opening for append is enough to make the file exist before oxqel starts.
    Append(file_, "");
    OxqelProcess log(folder_.Path(), {"log", file_, "--lines", "0", "--count", "1"});
    ASSERT_TRUE(log.Started());
    ASSERT_TRUE(Following(log, file_));
    // No signal is sent: the count alone has to end the process. Following may have written
    // several pings, yet exactly one may be printed.
    OxqelRun run = log.Finish();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "ping\n");
}

TEST_F(OxqelLogTest, CtrlCEndsFollowing) {
    Append(file_, "a\n");
    OxqelProcess log(folder_.Path(), {"log", file_});
    ASSERT_TRUE(log.Started());
    // Waiting for the output shows that oxqel is up and at work; a signal sent at once could
    // arrive before it is ready to handle it.
    ASSERT_TRUE(WaitUntil([&] { return log.Output() == "a\n"; }));
    log.Signal(SIGINT);
    OxqelRun run = log.Finish();
    EXPECT_EQ(run.exit, 0) << run.err;
}

}  // namespace
