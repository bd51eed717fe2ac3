// The SQLite configuration store: types, names, keys, files that are not stores.
#include <oxqel/config.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.h"

namespace {

using oxqel::RegAccess;
using oxqel::RegCode;
using oxqel::RegKey;
using oxqel::RegType;
using oxqel::RegValue;

// Checks the SQLite store below the library, first through its own interface and then through the
// library when the file is damaged, foreign or absent. Keys are opened or created by path and give
// a handle, which value calls then use; failures come back as distinct codes. The library
// functions reduce those codes to 0, so the later tests check that a bad file gives quiet
// failures. The last group works without the store fixture and sets environment variables to steer
// where the store is placed.
class RegistryStoreTest : public oxtest::StoreTest {};

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndData) {
    // The length is given because the data starts and ends with a zero byte.
    const std::string zeros("\0\x01\0", 3);
    // Empty text and empty bytes have the same data and differ only in type, so the type has to be
    // stored with them. The Unicode text is split in two because the "e" would otherwise be read
    // as part of the hex escape before it.
    struct Case {
        const char* name;
        RegValue value;
    } cases[] = {
        {"Number", RegValue::Dword(0xDEADBEEF)},
        {"Zero", RegValue::Dword(0)},
        {"Text", RegValue::String("D:\\Inst\\")},
        {"Unicode", RegValue::String("Gr\xC3\xBC\xC3\x9F"
                                     "e \xE2\x82\xAC")},
        {"EmptyText", RegValue::String("")},
        {"Bytes", RegValue::Binary(zeros.data(), zeros.size())},
        {"NoBytes", RegValue::Binary("", 0)},
        {"", RegValue::String("the key's unnamed value")},
    };
    RegKey key;
    ASSERT_TRUE(store().CreateKey("Software\\Types", &key).ok());
    // Everything is written before anything is read back, so a value that overwrote a neighbour
    // would show.
    for (const Case& c : cases) ASSERT_TRUE(store().SetValue(key, c.name, c.value).ok()) << c.name;
    for (const Case& c : cases) {
        RegValue read;
        ASSERT_TRUE(store().GetValue(key, c.name, &read).ok()) << c.name;
        EXPECT_EQ(read.type, c.value.type) << c.name;
        EXPECT_EQ(read.data, c.value.data) << c.name;
    }
    // An empty view without data names the unnamed value as well.
    ASSERT_TRUE(store().SetValue(key, std::string_view(), RegValue::Dword(5)).ok());
    RegValue unnamed;
    ASSERT_TRUE(store().GetValue(key, "", &unnamed).ok());
    EXPECT_EQ(unnamed.data, RegValue::Dword(5).data);
    // Reading and deleting accept the view without data just as writing does.
    ASSERT_TRUE(store().GetValue(key, std::string_view(), &unnamed).ok());
    ASSERT_TRUE(store().DeleteValue(key, std::string_view()).ok());
    // Text data is held without a closing zero, and Bytes adds it: "ab" is two bytes of data but
    // three here. This form matches what the debug mode reader sees. Numbers come out with the low
    // byte first.
    EXPECT_EQ(RegValue::String("ab").Bytes(), std::string("ab\0", 3));
    EXPECT_EQ(RegValue::Dword(0x01020304).Bytes(), std::string("\x04\x03\x02\x01", 4));

    // A value written again takes the new type and data.
    ASSERT_TRUE(store().SetValue(key, "Number", RegValue::String("now text")).ok());
    RegValue read;
    ASSERT_TRUE(store().GetValue(key, "Number", &read).ok());
    EXPECT_EQ(read.type, RegType::kString);
    EXPECT_EQ(read.data, "now text");
}

TEST_F(RegistryStoreTest, NamesCompareWithoutAsciiCaseAndKeepTheirCase) {
    RegKey key;
    ASSERT_TRUE(store().CreateKey("Software\\MixedCase", &key).ok());
    ASSERT_TRUE(store().SetValue(key, "ValueName", RegValue::Dword(1)).ok());
    RegKey same;
    ASSERT_TRUE(store().OpenKey("SOFTWARE\\mixedcase", RegAccess::kWrite, &same).ok());
    EXPECT_EQ(same.id, key.id);
    // Writes to the existing value instead of adding a second one. The list below therefore has
    // one entry, with the name as first written and the newest data.
    ASSERT_TRUE(store().SetValue(same, "VALUENAME", RegValue::Dword(2)).ok());
    RegKey again;
    // Creating a key that exists opens it and gives the same id, whatever the case of the path.
    ASSERT_TRUE(store().CreateKey("software\\MIXEDCASE", &again).ok());
    EXPECT_EQ(again.id, key.id);

    std::vector<oxqel::RegNamedValue> values;
    ASSERT_TRUE(store().ListValues(key, &values).ok());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "ValueName");
    EXPECT_EQ(values[0].value.data, RegValue::Dword(2).data);

    RegKey root;
    ASSERT_TRUE(store().OpenKey("Software", RegAccess::kRead, &root).ok());
    std::vector<std::string> subkeys;
    ASSERT_TRUE(store().ListSubkeys(root, &subkeys).ok());
    EXPECT_EQ(subkeys, std::vector<std::string>{"MixedCase"});

    // Only ASCII letters fold: these are two keys.
    RegKey upper, lower;
    // Capital and small a-umlaut in UTF-8, which stay different names.
    ASSERT_TRUE(store().CreateKey("Software\\\xC3\x84", &upper).ok());
    ASSERT_TRUE(store().CreateKey("Software\\\xC3\xA4", &lower).ok());
    EXPECT_NE(upper.id, lower.id);
}

TEST_F(RegistryStoreTest, MissingKeysAndValuesAreNotFound) {
    RegKey key;
    EXPECT_EQ(store().OpenKey("Software\\Nothing", RegAccess::kRead, &key).code(),
              RegCode::kNotFound);
    ASSERT_TRUE(store().CreateKey("Software\\Something", &key).ok());
    RegValue value;
    // A missing value in an existing key gives the same code as a missing key, so the code alone
    // does not tell which of the two is absent.
    EXPECT_EQ(store().GetValue(key, "Missing", &value).code(), RegCode::kNotFound);
    EXPECT_EQ(store().DeleteValue(key, "Missing").code(), RegCode::kNotFound);
    EXPECT_EQ(store().DeleteKey("Software\\Nothing").code(), RegCode::kNotFound);
}

TEST_F(RegistryStoreTest, CreateKeyMakesParentsAndListsSortWithoutCase) {
    RegKey key;
    // Creates three keys at once: A, b below it, and C below that.
    ASSERT_TRUE(store().CreateKey("A\\b\\C", &key).ok());
    ASSERT_TRUE(store().CreateKey("A\\a", &key).ok());
    ASSERT_TRUE(store().CreateKey("A\\B2", &key).ok());
    for (const char* path : {"A", "A\\b", "A\\B\\c", "a\\A"}) EXPECT_TRUE(KeyExists(path)) << path;
    RegKey a;
    ASSERT_TRUE(store().OpenKey("A", RegAccess::kRead, &a).ok());
    std::vector<std::string> subkeys;
    ASSERT_TRUE(store().ListSubkeys(a, &subkeys).ok());
    // Plain byte order would put "B2" first, since capitals come before small letters.
    EXPECT_EQ(subkeys, (std::vector<std::string>{"a", "b", "B2"}));
    RegKey root;
    // The empty path opens the root, whose subkeys are the top-level keys. It can be opened but
    // not deleted.
    ASSERT_TRUE(store().OpenKey("", RegAccess::kRead, &root).ok());
    ASSERT_TRUE(store().ListSubkeys(root, &subkeys).ok());
    EXPECT_EQ(subkeys, std::vector<std::string>{"A"});
}

TEST_F(RegistryStoreTest, DeletesOnlyKeysWithoutSubkeys) {
    // Makes Parent on the way to Child, so Parent has both a subkey and, after the next line, a
    // value of its own.
    SetDword("Parent\\Child", "V", 1);
    SetDword("Parent", "W", 2);
    EXPECT_EQ(store().DeleteKey("Parent").code(), RegCode::kHasSubkeys);
    EXPECT_TRUE(KeyExists("Parent"));
    // A key with values but no subkeys goes, with its values.
    EXPECT_TRUE(store().DeleteKey("parent\\child").ok());
    EXPECT_FALSE(KeyExists("Parent\\Child"));
    EXPECT_TRUE(store().DeleteKey("Parent").ok());
    EXPECT_FALSE(KeyExists("Parent"));
    // The empty path names the root, and deleting it is refused as a wrong argument, not reported
    // as missing.
    EXPECT_EQ(store().DeleteKey("").code(), RegCode::kInvalidArgument);
}

TEST_F(RegistryStoreTest, HandleOfADeletedKeyStaysDeadWhenTheNameComesBack) {
    RegKey old_key;
    ASSERT_TRUE(store().CreateKey("Gone", &old_key).ok());
    ASSERT_TRUE(store().DeleteKey("Gone").ok());
    RegKey new_key;
    ASSERT_TRUE(store().CreateKey("Gone", &new_key).ok());
    // A handle holds an id and not a name. If the id were used again, this write would land in the
    // new key that happens to have the old name.
    EXPECT_EQ(store().SetValue(old_key, "V", RegValue::Dword(1)).code(), RegCode::kNotFound);
    std::vector<std::string> subkeys;
    EXPECT_EQ(store().ListSubkeys(old_key, &subkeys).code(), RegCode::kNotFound);
    EXPECT_TRUE(store().SetValue(new_key, "V", RegValue::Dword(1)).ok());
}

TEST_F(RegistryStoreTest, KeyOpenedForReadingRefusesWrites) {
    CreateKey("Software\\ReadOnly");
    RegKey key;
    ASSERT_TRUE(store().OpenKey("Software\\ReadOnly", RegAccess::kRead, &key).ok());
    EXPECT_EQ(store().SetValue(key, "V", RegValue::Dword(1)).code(), RegCode::kAccessDenied);
    // The value V was never written, yet the answer is access denied and not "not found": the
    // handle's access is checked first.
    EXPECT_EQ(store().DeleteValue(key, "V").code(), RegCode::kAccessDenied);
}

TEST_F(RegistryStoreTest, MalformedPathsNamesAndValuesAreRefused) {
    // One byte over the limit. A name of exactly the limit is created further down and must work.
    const std::string long_name(oxqel::kMaxKeyNameLength + 1, 'k');
    // In order: an empty part in the middle, a leading backslash, a part that is too long, bytes
    // that are not UTF-8, and a zero inside the name. The last needs its length of 10, or it would
    // end at "nul".
    for (const std::string& path :
         {std::string("A\\\\B"), std::string("\\A"), std::string("A\\") + long_name,
          std::string("bad\xFF"
                      "utf8"),
          std::string("nul\0inside", 10)}) {
        RegKey key;
        EXPECT_EQ(store().CreateKey(path, &key).code(), RegCode::kInvalidArgument) << path;
        EXPECT_EQ(store().OpenKey(path, RegAccess::kRead, &key).code(), RegCode::kInvalidArgument)
            << path;
    }
    // One trailing backslash names the same key.
    RegKey plain, trailing;
    ASSERT_TRUE(store().CreateKey("Software\\Trail", &plain).ok());
    ASSERT_TRUE(store().OpenKey("Software\\Trail\\", RegAccess::kRead, &trailing).ok());
    EXPECT_EQ(plain.id, trailing.id);
    // From here on plain is the handle of this long-named key, and the bad values below are tried
    // on it.
    ASSERT_TRUE(store().CreateKey(std::string(oxqel::kMaxKeyNameLength, 'k'), &plain).ok());

    // A number must have exactly four bytes and text may not contain a zero. In "\xC3(" the first
    // byte announces a second one that "(" cannot be. The last row has a valid value under an
    // invalid name.
    struct Bad {
        const char* name;
        RegValue value;
    } bad[] = {
        {"ShortDword", RegValue{RegType::kDword, "abc"}},
        {"ZeroInText", RegValue::String(std::string("a\0b", 3))},
        {"NotUtf8", RegValue::String("\xC3(")},
        {"\xFF", RegValue::Dword(1)},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(store().SetValue(plain, b.name, b.value).code(), RegCode::kInvalidArgument)
            << b.name;
    }
}

TEST_F(RegistryStoreTest, NewFileIsReadableByOwnerAndGroupOnly) {
    ASSERT_TRUE(store().Check().ok());
    struct stat st;
    ASSERT_EQ(stat(store_path().c_str(), &st), 0);
    // No rights for others. The group's rights are left open here, while the owner must be able to
    // read and write.
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    EXPECT_TRUE(store().CheckIntegrity().ok());
}

TEST_F(RegistryStoreTest, ChangesOfAnotherConnectionShowAtOnce) {
    // A second connection to the same file, standing in for another process that uses the store.
    oxqel::SqliteRegistryStore other(store_path());
    SetDword("Software\\Shared", "V", 1);
    RegKey key;
    ASSERT_TRUE(other.OpenKey("Software\\Shared", RegAccess::kRead, &key).ok());
    RegValue value;
    ASSERT_TRUE(other.GetValue(key, "V", &value).ok());
    EXPECT_EQ(value.data, RegValue::Dword(1).data);
    SetDword("Software\\Shared", "V", 2);
    // The same handle is used again without reopening, so the new number must come from the file
    // and not from something kept by this connection.
    ASSERT_TRUE(other.GetValue(key, "V", &value).ok());
    EXPECT_EQ(value.data, RegValue::Dword(2).data);
}

// Shared checks for stores that cannot be used, run after a test has spoiled the file in its own
// way.
class DamagedStoreTest : public oxtest::StoreTest {
protected:
    // Every library function answers 0, nothing crashes, and the file stays as it was.
    void ExpectLibraryAnswersZero() {
        RovNetId_ id = {{1, 2, 3, 4, 5, 6}};
        EXPECT_EQ(OrxRegReadLocalMachineId(id), 0);
        // A failed read must leave the caller's id as it was.
        EXPECT_EQ(id.octets[0], 1);
        EXPECT_EQ(OrxRegWriteLocalMachineId(id), 0);
        CStringA path("unchanged");
        EXPECT_EQ(OrxRegReadInstallPathA(path), 0);
        EXPECT_TRUE(path == "unchanged");
        uint32_t v = 5;
        EXPECT_EQ(OrxRegReadDebugMode(v), 0);
        EXPECT_EQ(OrxRegWritePlcNumberOfRunTimes(3), 0);
        EXPECT_EQ(OrxRegDeleteKeyA("System"), 0);
    }
};

TEST_F(DamagedStoreTest, FileThatIsNotAStore) {
    const std::string text = "this is a text file, not a configuration store\n";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the store is first used.
    std::ofstream(store_path()) << text;
    EXPECT_EQ(store().Check().code(), RegCode::kNotAStore);
    EXPECT_NE(store().Check().ToString().find("not a configuration store"), std::string::npos);
    ExpectLibraryAnswersZero();
    // After the failed reads, writes and delete, the foreign file must still hold the same text.
    std::ifstream in(store_path());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, text);
}

TEST_F(DamagedStoreTest, StoreWithDamagedPages) {
    {
        // The inner block closes this connection before the file is changed by hand.
        oxqel::SqliteRegistryStore writer(store_path());
        RegKey key;
        ASSERT_TRUE(writer.CreateKey(oxtest::kSystem, &key).ok());
        // 400 values of 100 characters are at least 40,000 bytes, enough to spread over many pages
        // and to pass the size check below.
        for (int i = 0; i < 400; ++i) {
            ASSERT_TRUE(writer
                            .SetValue(key, "Value" + std::to_string(i),
                                      RegValue::String(std::string(100, 'x')))
                            .ok());
        }
        // The data must be in the main file, since the code below measures and overwrites that
        // file directly.
        ASSERT_TRUE(writer.Flush(key).ok());
    }
    std::fstream file(store_path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    ASSERT_GT(size, 8192);
    // Starts at 4096 to leave the beginning of the file with its SQLite header alone, so it still
    // looks like a database. With a size of 12288, for example, 64 bytes are overwritten at 4096
    // and at 8192.
    for (std::streamoff offset = 4096; offset < size; offset += 4096) {
        file.seekp(offset);
        file << std::string(64, '\x5A');
    }
    // Closing writes out what the stream still holds; otherwise the new connection could read
    // undamaged pages.
    file.close();
    oxqel::SqliteRegistryStore damaged(store_path());
    oxqel::RegStatus s = damaged.CheckIntegrity();
    EXPECT_EQ(s.code(), RegCode::kCorrupt) << s.ToString();
    ExpectLibraryAnswersZero();
}

TEST_F(DamagedStoreTest, StoreWithADamagedHeader) {
    SetDword(oxtest::kSystem, "OxDebugMode", 1);
    oxqel::RegKey key;
    ASSERT_TRUE(store().OpenKey(oxtest::kSystem, oxqel::RegAccess::kWrite, &key).ok());
    ASSERT_TRUE(store().Flush(key).ok());
    // Opening for both reading and writing keeps the existing content. Opening for writing alone
    // would empty the file, and an empty file is a different case from a damaged one.
    std::fstream file(store_path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    // 23 bytes, which cover the whole 16-byte mark at the start of an SQLite file and some fields
    // after it.
    file << "garbage garbage garbage";
    file.close();
    oxqel::SqliteRegistryStore damaged(store_path());
    EXPECT_FALSE(damaged.Check().ok());
    ExpectLibraryAnswersZero();
}

TEST(RegistryFileTest, EnvironmentNamesTheFile) {
    setenv("OX_REGISTRY_FILE", "/some/where/registry.db", 1);
    // The path is returned as given, although no such folder needs to exist: naming the file does
    // not open it.
    EXPECT_EQ(oxqel::RegistryFilePath(), "/some/where/registry.db");
    // Environment variables last for the whole process, so the setting is removed before other
    // tests run.
    unsetenv("OX_REGISTRY_FILE");
}

// Reading a store that is not there makes nothing: no file, no log files beside it, no folder;
// the first write makes them.
TEST(RegistryFileTest, ReadingAStoreThatIsNotThereMakesNothing) {
    oxtest::TempDir folder;
    const std::string file = folder.path() + "/registry.db";
    setenv("OX_REGISTRY_FILE", file.c_str(), 1);
    RovNetId_ id{};
    uint32_t v = 7;
    EXPECT_EQ(OrxRegReadLocalMachineId(id), 0);
    EXPECT_EQ(OrxRegReadDebugMode(v), 0);
    oxqel::SqliteRegistryStore store(file);
    RegKey key;
    EXPECT_EQ(store.OpenKey(oxtest::kSystem, RegAccess::kRead, &key).code(), RegCode::kNotFound);
    // Deleting is a change, but with no store there is nothing to delete, and it must not create a
    // file just to find that out.
    EXPECT_EQ(store.DeleteKey(oxtest::kSystem).code(), RegCode::kNotFound);
    struct stat st;
    // The endings are those of the two files SQLite keeps beside a database in write-ahead mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_NE(::stat((file + suffix).c_str(), &st), 0) << suffix;
    }
    // This writer suits a first write because it creates its key. The debug mode writer would
    // answer 0 for the missing system key.
    EXPECT_EQ(OrxRegWriteLocalMachineId(RovNetId_{{1, 2, 3, 4, 1, 1}}), 1);
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << "others may not read it";
    EXPECT_EQ(OrxRegReadLocalMachineId(id), 1);
    unsetenv("OX_REGISTRY_FILE");
}

// Finding the store's place makes no folder; the user's state folder is made with the store.
TEST(RegistryFileTest, FindingTheFileMakesNoFolder) {
    oxtest::TempDir home;
    setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
    struct stat st;
    // The folder may already exist on the machine that runs the test, so its state is recorded and
    // later compared instead of being assumed absent.
    const bool systemFolderBefore = ::stat("/var/lib/oxqel", &st) == 0;
    const std::string path = oxqel::RegistryFilePath();
    // Which place is chosen depends on the rights of the user running the test, so both outcomes
    // are covered. A user who may write to /var/lib, such as root, gets the system folder, and the
    // XDG setting has no effect.
    if (::access("/var/lib", W_OK) == 0) {
        // This user may write the system folder, so that is the store's place; it is not made.
        EXPECT_EQ(path, "/var/lib/oxqel/registry.db");
        EXPECT_EQ(::stat("/var/lib/oxqel", &st) == 0, systemFolderBefore);
        unsetenv("XDG_STATE_HOME");
        return;
    }
    EXPECT_EQ(path, home.path() + "/state/oxqel/registry.db");
    // Not even the first missing level, the state folder, was made by asking for the path.
    EXPECT_NE(::stat((home.path() + "/state").c_str(), &st), 0);
    // Takes the path of the file, not of the folder, and makes both missing levels above it, state
    // and oxqel.
    EXPECT_TRUE(oxqel::MakeStoreFolder(path));
    ASSERT_EQ(::stat((home.path() + "/state/oxqel").c_str(), &st), 0);
    // Only the owner may enter the new folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("XDG_STATE_HOME");
}

TEST(RegistryFileTest, UnopenableStoreAnswersZero) {
    setenv("OX_REGISTRY_FILE", "/nonexistent-folder-for-oxqel/registry.db", 1);
    uint32_t v = 7;
    // The library gives only 0, as for a missing value. The store's own Check, further down, tells
    // the cause as an I/O error.
    EXPECT_EQ(OrxRegReadDebugMode(v), 0);
    EXPECT_EQ(OrxRegWriteDebugMode(1), 0);
    oxqel::SqliteRegistryStore store("/nonexistent-folder-for-oxqel/registry.db");
    EXPECT_EQ(store.Check().code(), RegCode::kIoError);
    unsetenv("OX_REGISTRY_FILE");
}

}  // namespace
