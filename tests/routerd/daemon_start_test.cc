// How oxrouter starts: its start line, detaching, its version, and the store and net id it
// starts with or refuses.
#include <gtest/gtest.h>
#include <oxqel/version.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "daemon_fixture.h"
#include "node_net_id.h"
#include "oxqel/internal/sqlite_registry_store.h"

namespace oxqel::router::test {
namespace {

using oxqel::test::OxrouterPath;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::RunToEnd;
using oxqel::test::TempFolder;

constexpr const char* kSystemKeyPath = "Software\\Vandrel\\Orlix3\\System";

std::string StartLine(const std::string& socket, const char* netId, int pid) {
    return "oxrouter: serving " + socket + " as net id " + netId + ", pid " + std::to_string(pid) +
           "\n";
}

// The line follows the socket's first accept by a moment.
TEST_F(DaemonTest, TheStartLineNamesSocketNetIdAndPid) {
    ASSERT_TRUE(
        oxqel::test::WaitUntil([&] { return router.Output().find('\n') != std::string::npos; }));
    EXPECT_EQ(router.Output(), StartLine(router.SocketPath(), "192.168.7.9.1.1", router.Pid()));
}

TEST(DaemonVersionTest, VersionIsTheBuildsOne) {
    TempFolder temp;
    std::string out;
    EXPECT_EQ(RunToEnd(temp.Path(), OxrouterPath(), {"--version"}, &out), 0);
    EXPECT_EQ(out, std::string("oxrouter ") + OXQEL_VERSION_STRING + "\n");
}

// The router and its store in a private folder, started by each test as it needs.
class DaemonStartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(temp.Path().empty()); }
    void TearDown() override {
        for (const int pid : detached_) kill(pid, SIGTERM);  // whatever they serve
    }
    // The pid in the start line of a detached daemon, -1 without one; it ends with the test.
    int Detached(const std::string& out) {
        const size_t pidAt = out.find(", pid ");
        if (pidAt == std::string::npos) return -1;
        detached_.push_back(std::stoi(out.substr(pidAt + 6)));
        return detached_.back();
    }
    int AddRoute(const RouterProcess& router, std::string* said) {
        return RunToEnd(temp.Path(), OxrouterPath(),
                        {"ctl", "route", "add", "plc2", "10.0.0.2.1.1", "127.0.0.1:1",
                         "--device-dir", router.DeviceFolder()},
                        said);
    }

    // Writes value as RovNetId of key in the store file.
    void StoreValue(const char* key, const RegValue& value) {
        SqliteRegistryStore store(storeFile);
        RegKey k;
        ASSERT_TRUE(store.CreateKey(key, &k).ok());
        ASSERT_TRUE(store.SetValue(k, "RovNetId", value).ok());
        store.CloseKey(k);
    }
    RegValue StoredValue() {
        SqliteRegistryStore store(storeFile);
        RegKey k;
        RegValue value;
        EXPECT_TRUE(store.OpenKey(kSystemKeyPath, RegAccess::kRead, &k).ok());
        EXPECT_TRUE(store.GetValue(k, "RovNetId", &value).ok());
        store.CloseKey(k);
        return value;
    }
    // Runs the router in the foreground with the options; returns its exit code (-1 while it
    // serves, then it is stopped), its standard error in *err.
    int Run(std::vector<std::string> options, std::string* err) {
        RouterProcess router(temp.Path());
        const bool serves = router.Start(options);
        *err = router.Errors();
        return serves ? -1 : router.ExitCode();
    }

    TempFolder temp;
    std::string storeFile = temp.Path() + "/store.db";
    std::vector<int> detached_;
};

TEST_F(DaemonStartTest, WritesANetIdWhenNoneIsStored) {
    std::string err;
    ASSERT_EQ(Run({}, &err), -1);
    RovNetId_ id{};
    ASSERT_EQ(OrxRegReadLocalMachineId(id), 1);
    EXPECT_EQ(id, ChooseNodeNetId());
    EXPECT_TRUE(id.IsValid());
    EXPECT_EQ(id.octets[4], 1);
    EXPECT_EQ(id.octets[5], 1);
    uint8_t address[4] = {127, 0, 0, 1};
    (void)os::FirstInterfaceAddress(address);
    EXPECT_EQ(std::memcmp(id.octets, address, 4), 0);
    EXPECT_NE(err.find("took " + NetIdText(id) + " and stored it in " + storeFile),
              std::string::npos)
        << err;
}

// A stored value that cannot be a net id is the user's: the router names it, does not start,
// and leaves it as it is.
TEST_F(DaemonStartTest, AStoredNetIdThatCannotBeOneStopsTheStartAndStays) {
    const uint8_t twoBytes[] = {10, 1}, eightBytes[] = {10, 0, 0, 1, 1, 1, 0, 0};
    const uint8_t zero[6] = {}, fourZero[] = {10, 0, 0, 1, 0, 1}, fiveZero[] = {10, 0, 0, 1, 1, 0};
    struct Case {
        RegValue value;
        std::string named;
    } cases[] = {
        {RegValue::Dword(42), "a dword (0x0000002a)"},
        {RegValue::String("10.0.0.1.1.1"), "a string (\"10.0.0.1.1.1\")"},
        {RegValue::Binary(twoBytes, 2), "2 bytes of binary data (0a 01)"},
        {RegValue::Binary(eightBytes, 8), "8 bytes of binary data (0a 00 00 01 01 01 00 00)"},
        {RegValue::Binary(zero, 6), "0.0.0.0.0.0, which is not a valid net id"},
        {RegValue::Binary(fourZero, 6), "10.0.0.1.0.1, which is not a valid net id"},
        {RegValue::Binary(fiveZero, 6), "10.0.0.1.1.0, which is not a valid net id"},
    };
    for (const Case& k : cases) {
        StoreValue(kSystemKeyPath, k.value);
        for (bool named : {false, true}) {
            std::string err;
            EXPECT_EQ(Run(named ? std::vector<std::string>{"--store", storeFile}
                                : std::vector<std::string>{},
                          &err),
                      1)
                << k.named;
            EXPECT_NE(
                err.find("RovNetId in " + storeFile + " (" + kSystemKeyPath + ") is " + k.named),
                std::string::npos)
                << err;
            EXPECT_NE(err.find("oxreg set"), std::string::npos) << err;
            const RegValue stored = StoredValue();
            EXPECT_EQ(stored.type, k.value.type) << k.named;
            EXPECT_EQ(stored.data, k.value.data) << k.named;
        }
    }
}

TEST_F(DaemonStartTest, TheOlderSystemKeyIsReadAsPortsReadIt) {
    const RovNetId_ older = {{10, 5, 5, 5, 1, 1}};
    StoreValue("Software\\Vandrel\\Orlix\\System", RegValue::Binary(older.octets, 6));
    RouterProcess router(temp.Path());
    ASSERT_TRUE(router.Start());
    EXPECT_TRUE(oxqel::test::WaitUntil([&] {
        return router.Output().find("as net id 10.5.5.5.1.1") != std::string::npos;
    })) << router.Output();
}

// Turns storeFile into the case's kind of unusable file.
enum class Unusable { kMissing, kFolder, kNotAStore, kDamaged, kUnreadable };

void MakeUnusable(const std::string& path, Unusable kind) {
    switch (kind) {
        case Unusable::kMissing:
            break;
        case Unusable::kFolder:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        case Unusable::kNotAStore:
            std::ofstream(path) << "RovNetId=10.0.0.1.1.1\n";
            break;
        case Unusable::kDamaged: {
            {
                SqliteRegistryStore store(path);
                RegKey k;
                ASSERT_TRUE(store.CreateKey(kSystemKeyPath, &k).ok());
                for (int i = 0; i < 200; ++i) {
                    ASSERT_TRUE(store
                                    .SetValue(k, "Filler" + std::to_string(i),
                                              RegValue::String(std::string(100, 'x')))
                                    .ok());
                }
                ASSERT_TRUE(store.Flush(k).ok());  // everything in the file, nothing in its log
                store.CloseKey(k);
            }
            // Pages past the first are the tables; the header stays, so the file opens.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(4096 + 16);
            const std::string junk(8192, '\xA5');
            file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
            break;
        }
        case Unusable::kUnreadable:
            std::ofstream(path) << "";
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
            break;
    }
}

TEST_F(DaemonStartTest, ANamedStoreThatCannotBeUsedStopsTheStart) {
    struct Case {
        Unusable kind;
        std::string prefix, suffix;  // what is said before and after the file's name
    } cases[] = {
        {Unusable::kMissing, "no configuration store at ", ""},
        {Unusable::kFolder, "", " is not a file"},
        {Unusable::kNotAStore, "", ": not a configuration store"},
        {Unusable::kDamaged, "", ": the configuration store is damaged"},
        {Unusable::kUnreadable, "", ": permission denied"},
    };
    for (const Case& k : cases) {
        TempFolder folder;
        storeFile = folder.Path() + "/store.db";
        const std::string said = k.prefix + storeFile + k.suffix;
        MakeUnusable(storeFile, k.kind);
        oxqel::test::ChildProcess router;
        // Root reads every file: the unreadable store is tried by a root that cannot pass over
        // file modes (another user might not reach the build's programs).
        if (k.kind == Unusable::kUnreadable && geteuid() == 0) router.WithoutFileOverrides();
        const std::string errFile = temp.Path() + "/router.err";
        ASSERT_TRUE(router.Start(
            OxrouterPath(),
            {"--foreground", "--device-dir", folder.Path() + "/dev", "--store", storeFile}, "",
            errFile));
        EXPECT_EQ(router.Wait(kArrivesMs), 1) << said;
        const std::string err = ReadFile(errFile);
        EXPECT_EQ(err.rfind("oxrouter: " + said, 0), 0u) << err;
    }
}

TEST_F(DaemonStartTest, ADefaultStoreThatCannotBeUsedOnlyDrawsAWarning) {
    MakeUnusable(storeFile, Unusable::kNotAStore);
    RouterProcess router(temp.Path());
    ASSERT_TRUE(router.Start());
    const std::string err = router.Errors();
    EXPECT_NE(err.find("oxrouter: warning: " + storeFile + ": not a configuration store"),
              std::string::npos)
        << err;
    EXPECT_TRUE(oxqel::test::WaitUntil([&] {
        return router.Output().find("as net id " + NetIdText(ChooseNodeNetId())) !=
               std::string::npos;
    }));
    EXPECT_EQ(ReadFile(storeFile), "RovNetId=10.0.0.1.1.1\n") << "the file is not written";
}

// Without --foreground the start line comes before the command returns, with the pid of the
// daemon that goes on; ctl shutdown ends that daemon and takes its socket away.
TEST_F(DaemonStartTest, TheDetachedRouterPrintsItsLineAndEndsOnShutdown) {
    RouterProcess router(temp.Path());
    ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
    std::string out;
    ASSERT_EQ(RunToEnd(temp.Path(), OxrouterPath(), {"--device-dir", router.DeviceFolder()}, &out),
              0);
    const std::string prefix =
        "oxrouter: serving " + router.SocketPath() + " as net id 192.168.7.9.1.1, pid ";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const int pid = std::stoi(out.substr(prefix.size()));
    EXPECT_EQ(out, StartLine(router.SocketPath(), "192.168.7.9.1.1", pid));
    struct Guard {
        int pid;
        bool armed = true;
        ~Guard() {
            if (armed) kill(pid, SIGTERM);  // the test failed before the shutdown
        }
    } guard{pid};
    ASSERT_TRUE(os::SocketAnswers(router.SocketPath()));

    std::string said;
    EXPECT_EQ(router.Ctl("shutdown", &said), 0);
    EXPECT_EQ(said, "router at " + router.SocketPath() + " shut down\n");
    struct stat st;
    EXPECT_NE(stat(router.SocketPath().c_str(), &st), 0) << "the socket is gone once ctl returns";
    guard.armed = false;
}

// A detached router on a machine without a system log says so at start and writes its log to
// oxrouter.log in the device folder instead, where a route's addition shows up.
TEST_F(DaemonStartTest, WithoutASystemLogTheDetachedRouterLogsToAFile) {
    if (os::SystemLogAnswers()) GTEST_SKIP() << "this machine has a system log";
    RouterProcess router(temp.Path());
    ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
    std::string out, err;
    ASSERT_EQ(
        RunToEnd(temp.Path(), OxrouterPath(), {"--device-dir", router.DeviceFolder()}, &out, &err),
        0)
        << err;
    ASSERT_GT(Detached(out), 0) << out;
    const std::string file = router.DeviceFolder() + "/oxrouter.log";
    EXPECT_EQ(err,
              "oxrouter: no system log takes messages (/dev/log): the log goes to " + file + "\n");
    std::string said;
    ASSERT_EQ(AddRoute(router, &said), 0) << said;
    EXPECT_TRUE(oxqel::test::WaitUntil([&] {
        return ReadFile(file).find(" oxrouter: route plc2: net id 10.0.0.2.1.1 at 127.0.0.1:1\n") !=
               std::string::npos;
    })) << ReadFile(file);
    EXPECT_EQ(router.Ctl("shutdown", &said), 0) << said;
}

// Folders given relative to where the router was started stay those folders once the daemon
// has detached: the line names them in full, and the daemon writes the store it was given.
TEST_F(DaemonStartTest, RelativeFoldersAreTakenFromWhereTheRouterStarted) {
    RouterProcess router(temp.Path());
    ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
    std::string out;
    ASSERT_EQ(RunToEnd(temp.Path(), "/bin/sh",
                       {"-c", "cd \"$0\" && exec \"$1\" --device-dir dev --store store.db",
                        temp.Path(), OxrouterPath()},
                       &out),
              0);
    ASSERT_GT(Detached(out), 0) << out;
    EXPECT_EQ(
        out.rfind("oxrouter: serving " + router.SocketPath() + " as net id 192.168.7.9.1.1, pid ",
                  0),
        0u)
        << out;
    std::string said;
    EXPECT_EQ(AddRoute(router, &said), 0) << said;
    oxqel::SqliteRegistryStore store(router.StoreFile());
    oxqel::RegKey key;
    EXPECT_TRUE(store
                    .OpenKey(std::string(kSystemKeyPath) + "\\Router\\Routes\\plc2",
                             oxqel::RegAccess::kRead, &key)
                    .ok());
    store.CloseKey(key);
    EXPECT_EQ(router.Ctl("shutdown", &said), 0) << said;
}

}  // namespace
}  // namespace oxqel::router::test
