// The keys of the configuration and the values the library reads for its own operation.
#include "oxqel/internal/registry_keys.h"

#include <cerrno>
#include <cstring>

#include "test_support.h"

namespace {

using oxqel::RegValue;
using oxtest::kOlderSystem;
using oxtest::kProduct;
using oxtest::kSystem;

// Checks how the library finds its registry keys and reads the few values it needs itself. Tests
// seed a store through the inherited helpers, call the library, and compare both the 1 or 0 it
// returns and the output argument. Outputs start with a marker such as "unchanged" or 9s, so a
// failed read that touches them is told apart from one that leaves them alone. Versioned readers
// take CurrentVersion from the product key and go one level down, while system values come from
// the newer system key or, without it, the older one.
class RegistryKeysTest : public oxtest::StoreTest {
protected:
    static RovNetId_ Id(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
        return {{a, b, c, d, e, f}};
    }
    static bool Same(const RovNetId_& x, const RovNetId_& y) {
        return std::memcmp(x.octets, y.octets, 6) == 0;
    }
};

TEST_F(RegistryKeysTest, VersionedKeyNameFollowsCurrentVersion) {
    // Nine characters of version are accepted and ten are not. A version that is too long gives
    // the plain product key name, the same as no version, and no error.
    struct Case {
        const char* version;  // nullptr: no CurrentVersion
        const char* suffix;
        const char* expected;
    } cases[] = {
        {nullptr, "", "Software\\Vandrel\\Orlix3"},
        {nullptr, "\\Sub", "Software\\Vandrel\\Orlix3\\Sub"},
        {"3.1", "\\Sub", "Software\\Vandrel\\Orlix3\\3.1\\Sub"},
        {"3.1", "", "Software\\Vandrel\\Orlix3\\3.1"},
        {"123456789", "", "Software\\Vandrel\\Orlix3\\123456789"},
        {"1234567890", "", "Software\\Vandrel\\Orlix3"},  // 10 characters do not fit
        {"3.1", "X", "Software\\Vandrel\\Orlix3\\3.1X"},  // no separator is inserted
    };
    for (const Case& c : cases) {
        oxqel::RegKey key;
        ASSERT_TRUE(store().CreateKey(kProduct, &key).ok());
        // The rows share one store, so a row without a version must remove what an earlier row
        // left. On the first row there is nothing to delete, which is why the status is ignored.
        if (c.version)
            SetString(kProduct, "CurrentVersion", c.version);
        else
            (void)store().DeleteValue(key, "CurrentVersion");
        EXPECT_TRUE(OrxRegCurrentVersionKeyNameA(c.suffix) == c.expected) << c.expected;
        EXPECT_TRUE(OrxRegCurrentVersionKeyNameW(CStringW(c.suffix)) == CStringW(c.expected))
            << c.expected;
    }
    // A number where the text belongs cannot be read as the version.
    SetDword(kProduct, "CurrentVersion", 3);
    EXPECT_TRUE(OrxRegCurrentVersionKeyNameA("") == kProduct);
}

TEST_F(RegistryKeysTest, VersionedKeyNameWithoutProductKey) {
    EXPECT_TRUE(OrxRegCurrentVersionKeyNameW(L"") == L"Software\\Vandrel\\Orlix3");
}

TEST_F(RegistryKeysTest, InstallPathGetsOneTrailingBackslash) {
    // 259 characters and the closing zero fill 260 places, and the added backslash then makes the
    // result 260 characters long. One more stored character needs 261 places and the read fails.
    // An empty folder counts as found and gets no backslash.
    struct Case {
        std::string stored;
        int result;
        std::string expected;
    } cases[] = {
        {"D:\\Inst\\", 1, "D:\\Inst\\"},
        {"D:\\Inst", 1, "D:\\Inst\\"},
        {"", 1, ""},
        {std::string(259, 'p'), 1, std::string(259, 'p') + "\\"},
        {std::string(260, 'p'), 0, "unchanged"},  // does not fit the buffer: missing
    };
    SetString(kProduct, "CurrentVersion", "3.1");
    for (const Case& c : cases) {
        SetString(std::string(kProduct) + "\\3.1", "InstallDir", c.stored);
        CStringA a("unchanged");
        CStringW w(L"unchanged");
        EXPECT_EQ(OrxRegReadInstallPathA(a), c.result);
        EXPECT_EQ(OrxRegReadInstallPathW(w), c.result);
        EXPECT_EQ(a.str(), c.expected);
        EXPECT_TRUE(w == CStringW(c.expected.c_str()));
    }
}

// "10.0.12345" has ten characters, one more than is accepted, so the reader uses InstallDir of the
// product key even though a key with the full version name exists.
TEST_F(RegistryKeysTest, InstallPathComesFromTheProductKeyWhenTheVersionIsTooLong) {
    SetString(kProduct, "CurrentVersion", "10.0.12345");
    SetString(kProduct, "InstallDir", "C:\\Product");
    SetString(std::string(kProduct) + "\\10.0.12345", "InstallDir", "C:\\Versioned");
    CStringA path;
    EXPECT_EQ(OrxRegReadInstallPathA(path), 1);
    EXPECT_TRUE(path == "C:\\Product\\");
}

// The version fits here, so the reader looks only in the 3.1 key, which was not made. It does not
// step back to the product key's own InstallDir.
TEST_F(RegistryKeysTest, InstallPathFailsWithoutTheVersionedKey) {
    SetString(kProduct, "CurrentVersion", "3.1");
    SetString(kProduct, "InstallDir", "C:\\Product");
    CStringW path(L"unchanged");
    EXPECT_EQ(OrxRegReadInstallPathW(path), 0);
    EXPECT_TRUE(path == L"unchanged");
}

TEST_F(RegistryKeysTest, LocalMachineIdFallsBackToTheOlderSystemKey) {
    RovNetId_ id = Id(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(OrxRegReadLocalMachineId(id), 0);
    EXPECT_TRUE(Same(id, Id(9, 9, 9, 9, 9, 9)));

    // The length is given because the octets contain zeros; without it the string would end after
    // the first byte.
    SetBinary(kOlderSystem, "RovNetId", std::string("\x0A\x00\x00\x01\x01\x01", 6));
    ASSERT_EQ(OrxRegReadLocalMachineId(id), 1);
    EXPECT_TRUE(Same(id, Id(10, 0, 0, 1, 1, 1)));

    // The writer creates the newer key, which readers then prefer.
    ASSERT_EQ(OrxRegWriteLocalMachineId(Id(192, 168, 1, 10, 1, 1)), 1);
    EXPECT_TRUE(KeyExists(kSystem));
    ASSERT_EQ(OrxRegReadLocalMachineId(id), 1);
    EXPECT_TRUE(Same(id, Id(192, 168, 1, 10, 1, 1)));
    // Writing the newer key leaves the older key's value as it was.
    RegValue older;
    ASSERT_TRUE(GetValue(kOlderSystem, "RovNetId", &older));
    EXPECT_EQ(older.data, std::string("\x0A\x00\x00\x01\x01\x01", 6));
}

TEST_F(RegistryKeysTest, LocalMachineIdOfAnotherSizeCountsAsMissing) {
    // One byte more and one byte less than the six of an id: neither is cut or padded, and the
    // caller's id stays untouched.
    for (const std::string& bytes :
         {std::string("\1\2\3\4\5\6\7", 7), std::string("\1\2\3\4\5", 5)}) {
        SetBinary(kSystem, "RovNetId", bytes);
        RovNetId_ id = Id(9, 9, 9, 9, 9, 9);
        EXPECT_EQ(OrxRegReadLocalMachineId(id), 0);
        EXPECT_TRUE(Same(id, Id(9, 9, 9, 9, 9, 9)));
    }
}

TEST_F(RegistryKeysTest, DebugModeIsPresetAndReadAsUpToFourBytes) {
    uint32_t v = 99;
    EXPECT_EQ(OrxRegReadDebugMode(v), 0);
    // Unlike the id readers, this one sets its output to 0 before it looks, so a caller has a
    // usable number even when the result is 0.
    EXPECT_EQ(v, 0u);
    // Stored bytes fill the number from the low end, whatever the value's type. Bytes 02 01 give
    // 0x0102, and "abc" is 61 62 63 00, which gives 0x00636261.
    struct Case {
        RegValue stored;
        int result;
        uint32_t expected;
    } cases[] = {
        {RegValue::Dword(1), 1, 1},
        {RegValue::Binary("\x02\x01", 2), 1, 0x0102},  // fewer bytes: the high ones are zero
        {RegValue::String("abc"), 1, 0x00636261},      // a string's bytes and its zero
        {RegValue::String("abcd"), 0, 0},              // five bytes do not fit
        {RegValue::Binary("\1\2\3\4\5", 5), 0, 0},
    };
    for (const Case& c : cases) {
        oxqel::RegKey key;
        ASSERT_TRUE(store().CreateKey(kSystem, &key).ok());
        ASSERT_TRUE(store().SetValue(key, "OxDebugMode", c.stored).ok());
        // Set again for each row, so that the 0 of a failing row must come from the call and not
        // from the row before.
        v = 99;
        EXPECT_EQ(OrxRegReadDebugMode(v), c.result);
        EXPECT_EQ(v, c.expected);
    }
}

TEST_F(RegistryKeysTest, DebugModeWriterDoesNotCreateTheSystemKey) {
    EXPECT_EQ(OrxRegWriteDebugMode(1), 0);
    EXPECT_FALSE(KeyExists(kSystem));
    CreateKey(kOlderSystem);
    ASSERT_EQ(OrxRegWriteDebugMode(3), 1);
    RegValue v;
    ASSERT_TRUE(GetValue(kOlderSystem, "OxDebugMode", &v));
    EXPECT_EQ(v.data, RegValue::Dword(3).data);
    // Once the newer key exists the write goes there. Had the 4 gone to the older key, the read
    // below would find no value in the newer one.
    CreateKey(kSystem);
    ASSERT_EQ(OrxRegWriteDebugMode(4), 1);
    uint32_t read = 0;
    ASSERT_EQ(OrxRegReadDebugMode(read), 1);
    EXPECT_EQ(read, 4u);
}

TEST_F(RegistryKeysTest, RuntimeSwitchAndFolders) {
    EXPECT_EQ(oxqel::ReadRuntimeSwitch(), 0);
    SetDword(kSystem, "OxQelWin32", 0);
    EXPECT_EQ(oxqel::ReadRuntimeSwitch(), 0);
    // Any number but zero reads as 1, and a stored zero looks the same as a missing value.
    SetDword(kSystem, "OxQelWin32", 2);
    EXPECT_EQ(oxqel::ReadRuntimeSwitch(), 1);

    CStringA a("unchanged");
    EXPECT_EQ(oxqel::ReadRuntimeFolder(false, a), 0);
    EXPECT_TRUE(a == "unchanged");
    // The first argument selects the value: false reads the Win32 path, true the Win64 one. Only a
    // backslash counts as the ending, so a path with forward slashes gets one too.
    SetString(kSystem, "OxQelWin32Path", "/opt/orlix/lib32");
    SetString(kSystem, "OxQelWin64Path", "/opt/orlix/lib64\\");
    EXPECT_EQ(oxqel::ReadRuntimeFolder(false, a), 1);
    EXPECT_TRUE(a == "/opt/orlix/lib32\\");
    CStringW w;
    EXPECT_EQ(oxqel::ReadRuntimeFolder(true, w), 1);
    EXPECT_TRUE(w == L"/opt/orlix/lib64\\");
}

TEST_F(RegistryKeysTest, SwitchesOfOtherSubsystems) {
    EXPECT_FALSE(oxqel::ReadDisableUnhandledExceptionFilter());
    SetDword(kOlderSystem, "DisableRovUnhandledExceptionFilter", 1);
    EXPECT_TRUE(oxqel::ReadDisableUnhandledExceptionFilter());

    uint32_t size = 77;
    SetDword(kOlderSystem, "MinQelWatchSize", 4096);
    EXPECT_FALSE(oxqel::ReadMinQelWatchSize(size));  // no fallback to the older key
    // These bytes are 4096 with the low byte first and have the right size, but the type is
    // binary. The debug mode reader would take them; this one does not.
    SetBinary(kSystem, "MinQelWatchSize", std::string("\0\x10\0\0", 4));
    EXPECT_FALSE(oxqel::ReadMinQelWatchSize(size));  // only a 32-bit number counts
    EXPECT_EQ(size, 77u);
    SetDword(kSystem, "MinQelWatchSize", 8192);
    EXPECT_TRUE(oxqel::ReadMinQelWatchSize(size));
    EXPECT_EQ(size, 8192u);
}

TEST_F(RegistryKeysTest, SystemKeyHandleOpensTheOlderKeyAndCloses) {
    OrxRegKey key = nullptr;
    EXPECT_EQ(OrxRegOpenSystemKey(oxqel::RegAccess::kRead, key), 0);
    SetDword(kOlderSystem, "OxDebugMode", 5);
    ASSERT_EQ(OrxRegOpenSystemKey(oxqel::RegAccess::kWrite, key), 1);
    uint32_t v = 0;
    EXPECT_TRUE(key->key.ReadDword("OxDebugMode", &v));
    EXPECT_EQ(v, 5u);
    // Closing answers with an error number, so 0 means success here, the reverse of the 1 and 0 of
    // the other functions.
    EXPECT_EQ(OrxRegCloseKey(key), 0u);
    EXPECT_EQ(OrxRegCloseKey(nullptr), static_cast<uint32_t>(EBADF));
}

TEST_F(RegistryKeysTest, StringLimitCountsTheCallersWidth) {
    // 130 two-byte characters: 131 wide characters with the zero, 261 bytes in UTF-8.
    std::string text;
    for (int i = 0; i < 130; ++i) text += "\xC3\xBC";
    SetString(kSystem, "BootDataPath", text);
    CStringW w;
    // The same stored text passes in one width and fails in the other, because 131 units are
    // within the limit and 261 are not.
    EXPECT_EQ(ReadBootDataPathW(w), 1);
    EXPECT_EQ(w.GetLength(), 130);
    CStringA a("unchanged");
    EXPECT_EQ(ReadBootDataPathA(a), 0);
    EXPECT_TRUE(a == "unchanged");
}

// Forwards to a real store but refuses every write, as a full disk would.
class RefusingStore : public oxqel::ForwardingRegistryStore {
public:
    using ForwardingRegistryStore::ForwardingRegistryStore;
    // Only this method is replaced, so opening keys and reading values still reach the real store.
    oxqel::RegStatus SetValue(const oxqel::RegKey&, std::string_view, const RegValue&) override {
        return {oxqel::RegCode::kIoError, "disk full"};
    }
};

TEST_F(RegistryKeysTest, RefusedWriteGivesZeroThroughAnInjectedStore) {
    // The key must exist beforehand, or the debug mode writer would answer 0 for the missing key
    // and the refusal would go untested.
    CreateKey(kSystem);
    auto refusing =
        std::make_shared<RefusingStore>(std::make_shared<oxqel::SqliteRegistryStore>(store_path()));
    oxqel::SetDefaultRegistryStore(refusing);
    EXPECT_EQ(OrxRegWriteDebugMode(1), 0);
    EXPECT_EQ(OrxRegWriteLocalMachineId(Id(1, 2, 3, 4, 5, 6)), 0);
    uint32_t v = 9;
    EXPECT_EQ(OrxRegReadDebugMode(v), 0);  // reads still go through
    // Passing null restores the normal store and hands back the one that was set, so the write
    // below succeeds again.
    EXPECT_EQ(oxqel::SetDefaultRegistryStore(nullptr),
              std::static_pointer_cast<oxqel::RegistryStore>(refusing));
    EXPECT_EQ(OrxRegWriteDebugMode(1), 1);
}

TEST_F(RegistryKeysTest, NothingIsCachedBetweenCalls) {
    SetDword(kSystem, "OxDebugMode", 1);
    uint32_t v = 0;
    ASSERT_EQ(OrxRegReadDebugMode(v), 1);
    EXPECT_EQ(v, 1u);
    // The value changes through the store, behind the library's back, and the next read must show
    // it.
    SetDword(kSystem, "OxDebugMode", 2);
    ASSERT_EQ(OrxRegReadDebugMode(v), 1);
    EXPECT_EQ(v, 2u);
    ASSERT_TRUE(store().DeleteKey(kSystem).ok());
    EXPECT_EQ(OrxRegReadDebugMode(v), 0);
}

}  // namespace
