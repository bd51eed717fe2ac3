// oxreg through the real binary.
#include <oxqel/config.h>
#include <oxqel/version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

using oxtest::OxregPath;
using oxtest::ProcessResult;
using oxtest::RunProcess;

class OxregTest : public oxtest::StoreTest {
protected:
    // Puts the program and the fixture's store in front of the arguments, so a test names just the
    // command. The exit code is left unchecked, which is why tests of failing commands call this
    // and not Ok().
    ProcessResult Oxreg(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {OxregPath(), "--file", store_path()});
        return RunProcess(args, {}, input);
    }
    // Runs a command that must succeed; its output.
    std::string Ok(const std::vector<std::string>& args) {
        ProcessResult r = Oxreg(args);
        // EXPECT and not ASSERT, because a gtest ASSERT can return only from a void function.
        // After a failure the test goes on with whatever output there was.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
};

// The steps depend on their order: the values are written, read back, exported, deleted and
// imported again, and a second export is compared with the first.
TEST_F(OxregTest, SetGetListExportImportDeleteRoundTrip) {
    const std::string sys = oxtest::kSystem;
    Ok({"set", sys, "RovNetId", "--netid", "192.168.1.10.1.1"});
    Ok({"set", sys, "OxDebugMode", "--dword", "0x10"});
    Ok({"set", sys, "OxQelWin32Path", "--string", "/opt/orlix/lib"});
    Ok({"set", sys, "Blob", "--binary", "00ff10"});
    // An empty string in a subkey covers two edge cases at once: a value without content, and a
    // key below the exported one that import has to create again.
    Ok({"set", sys + "\\Sub", "Empty", "--string", ""});

    EXPECT_EQ(Ok({"get", sys, "RovNetId"}), "c0a8010a0101\n");
    // The value was stored as "RovNetId" and is found as "rovnetid", so value names are matched
    // without regard to case. The next line shows the same for key paths, and that 0x10 comes back
    // in decimal as 16.
    EXPECT_EQ(Ok({"get", sys, "rovnetid", "--netid"}), "192.168.1.10.1.1\n");
    EXPECT_EQ(Ok({"get", "SOFTWARE\\vandrel\\ORLIX3\\system", "OxDebugMode"}), "16\n");
    EXPECT_EQ(Ok({"get", sys, "OxQelWin32Path"}), "/opt/orlix/lib\n");
    // Subkeys come first, then the values in order of name and not of writing: RovNetId was set
    // first and is listed last. A six-byte binary also gets its dotted form, and the content of
    // Sub is not listed.
    EXPECT_EQ(Ok({"list", sys}),
              "key\tSub\n"
              "binary\tBlob = 00ff10\n"
              "dword\tOxDebugMode = 16 (0x00000010)\n"
              "string\tOxQelWin32Path = \"/opt/orlix/lib\"\n"
              "binary\tRovNetId = c0a8010a0101 (192.168.1.10.1.1)\n");

    // The library reads what oxreg wrote.
    uint32_t debug = 0;
    ASSERT_EQ(OrxRegReadDebugMode(debug), 1);
    EXPECT_EQ(debug, 16u);

    std::string exported = dir_->path() + "/export.json";
    Ok({"export", "Software", "-o", exported});
    // The subkey and the values go, but the key itself stays, so the list below succeeds with
    // empty output while reading a deleted value fails.
    Ok({"delete", sys + "\\Sub"});
    for (const char* v : {"RovNetId", "OxDebugMode", "OxQelWin32Path", "Blob"})
        Ok({"delete", sys, v});
    EXPECT_EQ(Ok({"list", sys}), "");
    EXPECT_NE(Oxreg({"get", sys, "RovNetId"}).exit_code, 0);

    Ok({"import", exported});
    EXPECT_EQ(Ok({"get", sys, "RovNetId", "--netid"}), "192.168.1.10.1.1\n");
    EXPECT_EQ(Ok({"get", sys, "Blob"}), "00ff10\n");
    // The value is empty and "get" ends its output with a line end, so a lone line end means found
    // and empty. A lost value would fail inside Ok().
    EXPECT_EQ(Ok({"get", sys + "\\Sub", "Empty"}), "\n");
    std::string again = dir_->path() + "/again.json";
    Ok({"export", "Software", "-o", again});
    std::ifstream a(exported), b(again);
    // The two exports must be equal byte for byte. That shows both that import lost nothing and
    // that export writes its keys and values in a repeatable order, even after the values were
    // deleted and made again.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST_F(OxregTest, PasswordIsShownOnlyWhenAskedForByName) {
    const std::string sys = oxtest::kSystem;
    Ok({"set", sys, "ImpersonatePassword", "--string", "s3cret"});
    Ok({"set", sys, "ImpersonateUserName", "--string", "operator"});
    // Three ways to print the value without naming it: listing the key, getting the whole key and
    // exporting. Both output streams are searched, since a warning about the hidden value could
    // reveal it too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", sys}, {"get", sys}, {"export"}}) {
        ProcessResult r = Oxreg(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << args[0];
    }
    // The user name must still appear, otherwise a list that printed nothing would pass the checks
    // above.
    EXPECT_NE(Ok({"list", sys}).find("operator"), std::string::npos);
    EXPECT_EQ(Ok({"get", sys, "ImpersonatePassword"}), "s3cret\n");
    EXPECT_NE(Ok({"export", "--include-secrets"}).find("s3cret"), std::string::npos);
}

// The value is read from the program's input because command lines can be seen by other processes.
// One line is taken, and its line end, with or without a carriage return, is not part of the
// value.
TEST_F(OxregTest, StringFromStandardInputKeepsTheCredentialOffTheCommandLine) {
    const std::string sys = oxtest::kSystem;
    struct Case {
        std::string input, stored;
    } cases[] = {
        {"pa ss\nignored\n", "pa ss"},  // the first line only, blanks kept
        {"crlf\r\n", "crlf"},
        {"no line end", "no line end"},
        {"\n", ""},
    };
    // The order of the cases matters: the last one stores an empty string, and the check after the
    // empty input below relies on finding it.
    for (const Case& c : cases) {
        ProcessResult r = Oxreg({"set", sys, "ImpersonatePassword", "--string-stdin"}, c.input);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(Ok({"get", sys, "ImpersonatePassword"}), c.stored + "\n");
    }
    // Input that ends at once holds no line, whereas a lone line end holds an empty one. The first
    // is refused and the second stores an empty string, so a command that fed nothing cannot wipe
    // the stored value.
    ProcessResult empty = Oxreg({"set", sys, "ImpersonatePassword", "--string-stdin"}, "");
    EXPECT_NE(empty.exit_code, 0);
    EXPECT_NE(empty.err.find("no line"), std::string::npos) << empty.err;
    EXPECT_EQ(Ok({"get", sys, "ImpersonatePassword"}), "\n");  // unchanged
    // Input and argument each offer a value here, and the command must refuse to choose between
    // them.
    ProcessResult both = Oxreg({"set", sys, "V", "--string-stdin", "--string", "x"}, "y\n");
    EXPECT_NE(both.exit_code, 0);
    EXPECT_NE(both.err.find("exactly one"), std::string::npos) << both.err;
}

// Covers a file that export creates and one that exists already. The second matters because the
// mode passed when opening a file has no effect on a file that is already there.
TEST_F(OxregTest, ExportWithCredentialsIsPrivateToItsOwner) {
    Ok({"set", oxtest::kSystem, "ImpersonatePassword", "--string", "s3cret"});
    const std::string fresh = dir_->path() + "/fresh.json";
    const std::string existing = dir_->path() + "/existing.json";
    std::ofstream(existing) << "old";
    // Starts from a file that others can read; without this the umask could have made it private
    // already and the check would prove nothing.
    ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
    for (const std::string& file : {fresh, existing}) {
        Ok({"export", "--include-secrets", "-o", file});
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The mask 077 picks the bits of the group and of others: 0600 & 077 is 0, while 0644 &
        // 077 is 044 and would fail.
        EXPECT_EQ(st.st_mode & 077, 0u) << file;
        std::ifstream in(file);
        EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("s3cret"),
                  std::string::npos);
    }
    // Without credentials the file gets the usual mode.
    ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
    // The restriction belongs to exports with credentials: an ordinary export over the same file
    // must leave 0644 and not tighten it to 0600.
    Ok({"export", "-o", existing});
    struct stat st;
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(OxregTest, ErrorsAreReportedWithNonZeroExits) {
    const std::string sys = oxtest::kSystem;
    // Gives the key a subkey, which is what makes the delete in the table below fail. This V is in
    // the subkey, so it does not disturb the final check for a V in the key itself.
    Ok({"set", sys + "\\Child", "V", "--dword", "1"});
    // The bad values sit just outside what is accepted: 4294967296 is one more than the largest
    // 32-bit number, "abc" has half a byte too many, and the net ids have five parts, a part above
    // 255, or a zero in the fifth or sixth place. Both no type option and two of them give the
    // same "exactly one" message.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"get", "Software\\Nothing"}, "key not found"},
        {{"get", sys, "Nothing"}, "value not found"},
        {{"delete", sys}, "subkeys"},
        {{"set", sys, "V", "--dword", "4294967296"}, "--dword"},
        {{"set", sys, "V", "--dword", "-1"}, "--dword"},
        {{"set", sys, "V", "--binary", "abc"}, "--binary"},
        {{"set", sys, "V", "--netid", "1.2.3.4.5"}, "--netid"},
        {{"set", sys, "V", "--netid", "1.2.3.4.5.256"}, "--netid"},
        {{"set", sys, "V", "--netid", "0.0.0.0.0.0"}, "0.0.0.0.0.0 is not a valid net id"},
        {{"set", sys, "V", "--netid", "192.168.1.10.0.1"},
         "192.168.1.10.0.1 is not a valid net id"},
        {{"set", sys, "V", "--netid", "192.168.1.10.1.0"},
         "192.168.1.10.1.0 is not a valid net id"},
        {{"set", sys, "V"}, "exactly one"},
        {{"set", sys, "V", "--dword", "1", "--string", "x"}, "exactly one"},
        {{"set", "Bad\\\\Path", "V", "--dword", "1"}, "empty key name"},
        {{"import", "/nonexistent/file.json"},
         "cannot read /nonexistent/file.json: No such file or directory"},
        {{"get", sys, "--netid", "V"}, "not found"},
        {{"frobnicate"}, "unknown command: frobnicate"},
    };
    for (const Case& c : cases) {
        ProcessResult r = Oxreg(c.args);
        EXPECT_NE(r.exit_code, 0) << c.args[0];
        // The message is searched for as a part of the error output, so the text around it may
        // change without breaking the test.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // The table tries to write V in many ways. One lookup after the loop is enough, because any of
    // them that got through would have left the value behind.
    oxqel::RegValue refused;
    EXPECT_FALSE(GetValue(sys, "V", &refused)) << "a refused value was written";
}

// Opening a database for reading can easily create it. Each command here, delete included, must
// instead end with exit code 1 and the path of the store, so a mistyped path does not leave an
// empty store behind.
TEST_F(OxregTest, ReadOnlyCommandsOnAMissingStoreCreateNothing) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "K", "V"},
                                                 {"get", "K"},
                                                 {"list", ""},
                                                 {"export"},
                                                 {"check"},
                                                 {"delete", "K"},
                                                 {"delete", "K", "V"}}) {
        ProcessResult r = Oxreg(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.err, "oxreg: no configuration store at " + store_path() + "\n") << args[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        // The whole folder is checked and not just the store's own path, so a side file left by
        // the database would be caught too.
        EXPECT_TRUE(std::filesystem::is_empty(dir_->path())) << args[0] << " created a file";
    }
    std::string exported = dir_->path() + "/in.json";
    std::ofstream(exported) << R"({"format": "oxreg", "version": 1, "keys": [{"key": "A"}]})";
    // Import writes, so unlike the commands above it creates the store. The imported key has no
    // values and must exist all the same.
    Ok({"import", exported});
    EXPECT_TRUE(KeyExists("A"));
}

// A command line that cannot be understood exits with 2, where a command that was understood but
// failed exits with 1 in the tests of a missing or damaged store.
TEST_F(OxregTest, CommandLineWithoutAKnownCommandListsTheCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"frob"}, "oxreg: unknown command: frob\n"},
        {{"frob", "get"}, "oxreg: unknown command: frob\n"},
        {{}, "oxreg: no command given\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = Oxreg(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.substr(0, c.first_line.size()), c.first_line) << r.err;
        // The search text starts with a line end and two blanks and ends with a blank, so the name
        // must stand in the list of commands; a mention inside a sentence would not match.
        for (const char* command : {"get", "set", "list", "delete", "export", "import", "check"})
            EXPECT_NE(r.err.find(std::string("\n  ") + command + " "), std::string::npos)
                << command << ": " << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_->path()));
}

// A command that reads and one that writes report the folder differently: "get" says what the path
// is, while "set" passes on the system's reason for the failed open.
TEST_F(OxregTest, FolderGivenAsTheStoreIsNamed) {
    const std::string folder = dir_->path();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"get", "K"}, "oxreg: " + folder + " is a folder, not a configuration store\n"},
        {{"set", "K", "V", "--dword", "1"}, "oxreg: cannot open " + folder + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        // Built by hand because Oxreg() puts in the fixture's own store path, and here the folder
        // has to stand in its place.
        std::vector<std::string> argv = {OxregPath(), "--file", folder};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.message) << c.args[0];
    }
}

// Runs without a store argument and compares the whole output, so the tool and the library's
// header must carry the same version text.
TEST_F(OxregTest, VersionIsTheLibraryVersion) {
    ProcessResult r = RunProcess({OxregPath(), "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("oxreg ") + OXQEL_VERSION_STRING + "\n");
}

// The log files are removed with the last connection, except where other users may read the
// store: they may lack the right to create the files in its folder.
TEST_F(OxregTest, LogFilesStayOnlyWhereOtherUsersMayReadTheStore) {
    // The mode of the folder makes the difference: 0700 lets in nobody but the owner, so just the
    // store remains, while 0750 lets the group in and both log files must stay.
    struct Case {
        mode_t folder;
        std::vector<std::string> files;
    } cases[] = {
        {0700, {"registry.db"}},
        {0750, {"registry.db", "registry.db-shm", "registry.db-wal"}},
    };
    for (const Case& c : cases) {
        // Each case starts with a new folder, so log files from the case before cannot be counted.
        std::filesystem::remove_all(dir_->path());
        ASSERT_EQ(mkdir(dir_->path().c_str(), c.folder), 0);
        // mkdir takes the umask's bits away from the mode, chmod does not. With a umask of 077 the
        // 0750 folder would become 0700 and the second case would test the first one again.
        ASSERT_EQ(chmod(dir_->path().c_str(), c.folder), 0);
        Ok({"set", "K", "V", "--dword", "1"});
        EXPECT_EQ(Ok({"get", "K", "V"}), "1\n");
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
            files.push_back(entry.path().filename());
        // A directory iterator gives its entries in no defined order, so they are sorted before
        // the comparison.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << std::oct << c.folder;
    }
}

// Run as another user when the tests run as root, who may read anything.
TEST_F(OxregTest, StoreTheUserMayNotUseIsNamedWithTheReason) {
    std::vector<std::string> as_user;
    // For root the permission bits set below would not count, so the command runs through setpriv
    // with another user, another group and no further groups. For an ordinary user the prefix
    // stays empty and the command runs directly.
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const std::string shm = store_path() + "-shm";
    // The modes give the same result whether the command runs as the owner or as another user.
    // With 0404 both may read the store and neither may write it; with 0200 on the log file the
    // owner may just write and others may do nothing, so neither can read it.
    struct Case {
        mode_t store, shm;  // 0 for the log file: none
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {0000,
         0,
         {"get", "K", "V"},
         "oxreg: permission denied: " + store_path() + " cannot be read by this user\n"},
        {0000,
         0,
         {"check"},
         "oxreg: permission denied: " + store_path() + " cannot be read by this user\n"},
        {0404,
         0,
         {"set", "K", "V", "--dword", "2"},
         "oxreg: permission denied: " + store_path() + " cannot be written by this user\n"},
        {0404,
         0,
         {"delete", "K", "V"},
         "oxreg: permission denied: " + store_path() + " cannot be written by this user\n"},
        {0404,
         0200,
         {"list", "K"},
         "oxreg: permission denied: " + shm + " cannot be read by this user\n"},
    };
    Ok({"set", "K", "V", "--dword", "1"});  // in a private folder: no log files stay
    // The other user needs the search bit on the folder to reach the store at all. It is granted
    // after the value was written, since the folder had to be private at that moment for the log
    // files to go.
    ASSERT_EQ(chmod(dir_->path().c_str(), 0711), 0);
    for (const Case& c : cases) {
        // A log file left by an earlier case would change the reason given in this one, so it is
        // removed first and planted again where the case asks for it.
        std::filesystem::remove(shm);
        if (c.shm) {
            std::ofstream(shm).put('\0');
            ASSERT_EQ(chmod(shm.c_str(), c.shm), 0);
        }
        ASSERT_EQ(chmod(store_path().c_str(), c.store), 0);
        std::vector<std::string> argv = as_user;
        // The prefix comes first, so that setpriv, where used, starts oxreg with the arguments
        // that follow.
        argv.insert(argv.end(), {OxregPath(), "--file", store_path()});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.message) << c.args[0];
    }
    std::filesystem::remove(shm);
    // Makes the store readable and writable again for the test itself. The value must still be 1:
    // the refused "set" tried to write 2 and the refused "delete" tried to remove it.
    ASSERT_EQ(chmod(store_path().c_str(), 0600), 0);
    EXPECT_EQ(Ok({"get", "K", "V"}), "1\n");  // untouched
}

// Import is all or nothing: a fault anywhere in the file must leave the store without any of its
// keys.
TEST_F(OxregTest, MalformedImportWritesNothing) {
    std::string file = dir_->path() + "/bad.json";
    // The row with keys A and B matters most: A is valid and comes first, the -1 in B is not, and
    // A must still be absent afterwards. In the last row the raw string holds four backslashes,
    // which JSON reads as two, so the path has an empty name between A and B.
    for (
        const std::string& text : {
            std::string("not json"),
            std::string(R"({"format": "other", "version": 1, "keys": []})"),
            std::string(R"({"format": 1, "version": 1, "keys": []})"),
            std::string(
                R"({"format": "oxreg", "version": 1, "keys": [{"key": "A", "values": [{"name": "x", "type": "dword", "data": 1}]}, {"key": "B", "values": [{"name": "y", "type": "dword", "data": -1}]}]})"),
            std::string(
                R"({"format": "oxreg", "version": 1, "keys": [{"key": "A", "values": [{"name": "x", "type": "binary", "data": "zz"}]}]})"),
            std::string(R"({"format": "oxreg", "version": 1, "keys": [{"key": "A\\\\B"}]})"),
        }) {
        std::ofstream(file) << text;
        ProcessResult r = Oxreg({"import", file});
        EXPECT_EQ(r.exit_code, 1) << text;
        EXPECT_FALSE(r.err.empty());
        // The text is printed with the failure because the loop reuses one file name and the path
        // would not tell the cases apart.
        EXPECT_FALSE(KeyExists("A")) << text;
    }
}

// A file with other content may be something the user named by mistake, so neither the reading
// commands nor "set" may replace it with a new store.
TEST_F(OxregTest, DamagedStoreIsNamedAndNotTouched) {
    std::ofstream(store_path()) << "plain text, no store";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", ""}, {"set", "A", "V", "--dword", "1"}, {"check"}}) {
        ProcessResult r = Oxreg(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("not a configuration store"), std::string::npos) << r.err;
    }
    // Read back after all three commands, so a change made by any of them shows.
    std::ifstream in(store_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "plain text, no store");
}

// A tree no sound store holds (here the root is its own parent, which made export recurse until
// its stack ran out) ends export with a message and nothing written; check names the damage.
TEST_F(OxregTest, ExportOfADamagedTreeFailsAndCheckNamesTheDamage) {
    Ok({"set", "Software\\A", "V", "--dword", "1"});
    // Written straight into the database, since the path for ordinary writes would not produce
    // such a tree. Row 1 is the root, and making it its own parent turns the tree into a loop.
    oxtest::ExecSql(store_path(), "UPDATE keys SET parent = 1 WHERE id = 1");
    std::string file = dir_->path() + "/export.json";
    ProcessResult r = Oxreg({"export", "-o", file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the configuration store is damaged (the root has a subkey"),
              std::string::npos)
        << r.err;
    // A partial file could later be imported as if it were complete, so a failed export must leave
    // none behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    // The same holds for standard output: a program reading from a pipe must not receive the
    // beginning of an export that then fails.
    r = Oxreg({"export"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    r = Oxreg({"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the root key is missing or altered"), std::string::npos) << r.err;
}

// A key path thousands of levels deep: refused by import, and met in a damaged store by export,
// which ends at the bound instead of taking time and memory that grow with the square of the depth.
TEST_F(OxregTest, KeysDeeperThanTheBoundAreRefused) {
    std::string deep = "k";
    // One name plus 3999 more gives 4000 levels, far above the bound of 512.
    for (int i = 1; i < 4000; ++i) deep += "\\\\k";  // a backslash, escaped for JSON
    std::string file = dir_->path() + "/deep.json";
    std::ofstream(file) << R"({"format": "oxreg", "version": 1, "keys": [{"key": ")" << deep
                        << R"("}]})";
    ProcessResult r = Oxreg({"import", file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("key path deeper than 512 levels"), std::string::npos) << r.err;
    // The refusal must come before the first level is created. The next step also relies on this,
    // because it makes the key "k" itself.
    EXPECT_FALSE(KeyExists("k"));

    Ok({"set", "k", "V", "--dword", "1"});
    // Builds the chain below the bound's reach by inserting the rows directly. Row i gets the id
    // 1000 + i and the parent 999 + i, which is the row before it: row 2 has id 1002 and parent
    // 1001. Row 1 hangs under the stored key "k", and the ids start high enough to stay clear of
    // the few keys already there.
    oxtest::ExecSql(
        store_path(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO keys(id, parent, name) SELECT 1000 + i, "
        "CASE i WHEN 1 THEN (SELECT id FROM keys WHERE name = 'k') ELSE 999 + i END, 'k' FROM n");
    r = Oxreg({"export"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("has subkeys deeper than 512 levels"), std::string::npos) << r.err;
}

// Six-byte values are net ids: exported in hex and dotted, imported from either form (so older
// exports, which have the hex only, still import).
TEST_F(OxregTest, NetIdsAreExportedDottedAndImportedFromEitherForm) {
    Ok({"set", oxtest::kSystem, "RovNetId", "--netid", "192.0.2.2.1.1"});
    Ok({"set", oxtest::kSystem, "Blob", "--binary", "00ff"});
    const std::string exported = Ok({"export", oxtest::kSystem});
    // The expected text includes the line breaks and the indentation, so a change to the layout of
    // the export breaks this test. The bytes are the dotted parts in order: 192 is c0, 0 is 00, 2
    // is 02, and so on.
    EXPECT_NE(exported.find(R"("name": "RovNetId",
          "type": "binary",
          "data": "c00002020101",
          "netId": "192.0.2.2.1.1")"),
              std::string::npos)
        << exported;
    // Two bytes are no net id, so the dotted form must be missing here; the length decides, not
    // the name of the value.
    EXPECT_EQ(exported.find(R"("data": "00ff",
          "netId")"),
              std::string::npos)
        << exported;

    // The three values spell the same six bytes: 10.1.2.3.1.1 is 0a0102030101. Giving both forms
    // is allowed as long as they agree.
    std::string file = dir_->path() + "/ids.json";
    std::ofstream(file) << R"({"format": "oxreg", "version": 1, "keys": [{"key": "N", "values": [
        {"name": "Dotted", "type": "binary", "netId": "10.1.2.3.1.1"},
        {"name": "Hex", "type": "binary", "data": "0a0102030101"},
        {"name": "Both", "type": "binary", "data": "0a0102030101", "netId": "10.1.2.3.1.1"}]}]})";
    Ok({"import", file});
    for (const char* name : {"Dotted", "Hex", "Both"})
        EXPECT_EQ(Ok({"get", "N", name, "--netid"}), "10.1.2.3.1.1\n");

    // Three ways to be refused: the two forms disagree in the last byte, the dotted form has five
    // parts instead of six, or it is given for a number. Picking one of two conflicting forms
    // would store an address the file's author may not have meant.
    for (
        const std::string& value : {
            std::string(
                R"({"name": "X", "type": "binary", "data": "0a0102030101", "netId": "10.1.2.3.1.2"})"),
            std::string(R"({"name": "X", "type": "binary", "netId": "10.1.2.3.1"})"),
            std::string(R"({"name": "X", "type": "dword", "data": 1, "netId": "10.1.2.3.1.1"})"),
        }) {
        std::ofstream(file)
            << R"({"format": "oxreg", "version": 1, "keys": [{"key": "M", "values": [)" << value
            << "]}]}";
        ProcessResult r = Oxreg({"import", file});
        EXPECT_EQ(r.exit_code, 1) << value;
        // The error has to name the value, as a large file would otherwise give no hint where to
        // look.
        EXPECT_NE(r.err.find("value \"X\""), std::string::npos) << r.err;
        EXPECT_FALSE(KeyExists("M")) << value;
    }
}

TEST_F(OxregTest, HelpAndTheStoreFromTheEnvironment) {
    ProcessResult help = RunProcess({OxregPath(), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("OX_REGISTRY_FILE"), std::string::npos);
    // No --file here: the variable, set for the child process alone, is the one thing that points
    // it to this store.
    ProcessResult set = RunProcess({OxregPath(), "set", "K", "V", "--dword", "3"},
                                   {{"OX_REGISTRY_FILE", store_path()}});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    oxqel::RegValue v;
    // Read through the fixture and not through oxreg, which shows that the value landed in the
    // expected store and not in a default one.
    ASSERT_TRUE(GetValue("K", "V", &v));
    EXPECT_EQ(v.data, oxqel::RegValue::Dword(3).data);
    EXPECT_EQ(Ok({"check"}), store_path() + ": ok\n");
}

}  // namespace
