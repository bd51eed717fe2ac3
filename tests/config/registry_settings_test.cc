// The runtime's settings: folders with their fallbacks, texts, numbers and switches.
#include <oxqel/config.h>

#include <cstring>

#include "test_support.h"

namespace {

using oxqel::RegValue;
using oxtest::kOlderSystem;
using oxtest::kPlc;
using oxtest::kProduct;
using oxtest::kSystem;

// Checks the settings readers and writers built on top of the key lookup: folders, plain texts,
// numbers, switches and ids. The fixture sets CurrentVersion to 3.1 and makes this matching key,
// empty, so a test begins with a valid version and no settings below it. Folder readers try their
// own value first, then build a path from another folder, ending at InstallDir. Narrow and wide
// twins are run side by side through a table of function pointers, and the writers are checked by
// looking at the raw stored value.
const std::string kVersioned = std::string(kProduct) + "\\3.1";

// A folder reader in both widths under one label, so that a test can name the folder once and have
// both twins checked.
struct PathReader {
    const char* name;
    int (*a)(CStringA&);
    int (*w)(CStringW&);
};

// The names are labels for the lookup in these tests, not names of stored values: "BootPrj" reads
// the value BootDir, for example.
const PathReader kReaders[] = {
    {"Config", OrxRegReadConfigPathA, OrxRegReadConfigPathW},
    {"CustomConfig", OrxRegReadCustomConfigPathA, OrxRegReadCustomConfigPathW},
    {"Target", OrxRegReadTargetPathA, OrxRegReadTargetPathW},
    {"System", OrxRegReadSystemPathA, OrxRegReadSystemPathW},
    {"BootPrj", OrxRegReadBootPrjPathA, OrxRegReadBootPrjPathW},
    {"Repository", OrxRegReadRepositoryPathA, OrxRegReadRepositoryPathW},
    {"Driver", OrxRegReadDriverPathA, OrxRegReadDriverPathW},
    {"DriverAutoInstall", OrxRegReadDriverAutoInstallPathA, OrxRegReadDriverAutoInstallPathW},
    {"DriverAutoLoad", OrxRegReadDriverAutoLoadPathA, OrxRegReadDriverAutoLoadPathW},
    {"Resource", OrxRegReadResourcePathA, OrxRegReadResourcePathW},
    {"PlcBootPrj", OrxRegReadPlcBootPrjPathA, OrxRegReadPlcBootPrjPathW},
};

// Returns a reference into the constant table, so it stays valid. An unknown label can only be a
// mistake in a test and ends the program at once.
const PathReader& Reader(const std::string& name) {
    for (const PathReader& r : kReaders) {
        if (name == r.name) return r;
    }
    std::abort();
}

class RegistrySettingsTest : public oxtest::StoreTest {
protected:
    // The base class goes first because the lines after it already write to the store. The
    // versioned key is made without values, so a reader that fails does so for want of a value and
    // not of the key.
    void SetUp() override {
        StoreTest::SetUp();
        SetString(kProduct, "CurrentVersion", "3.1");
        CreateKey(kVersioned);
    }

    // Both twins give the same result and text; returns the text ("unchanged" when untouched).
    std::string Read(const std::string& reader) {
        const PathReader& r = Reader(reader);
        CStringA a("unchanged");
        CStringW w(L"unchanged");
        // Both twins run before anything is compared, each with its own marker text.
        int ra = r.a(a), rw = r.w(w);
        EXPECT_EQ(ra, rw) << reader;
        EXPECT_TRUE(CStringW(a) == w) << reader;
        // Checking the narrow text is enough, since the wide one was just found equal to it.
        if (ra == 0) {
            EXPECT_TRUE(a == "unchanged") << reader;
        }
        return a.str();
    }
};

TEST_F(RegistrySettingsTest, PathsFallBackOnTheInstallationFolder) {
    SetString(kVersioned, "InstallDir", "D:\\Inst\\");
    // Some folders hang on another folder rather than directly on InstallDir: the two driver
    // folders on Driver, Resource on Target, and PlcBootPrj on Boot. With no value of their own
    // anywhere, they all end up below InstallDir.
    struct Case {
        const char* reader;
        const char* expected;
    } cases[] = {
        {"Config", "D:\\Inst\\Config\\"},
        {"CustomConfig", "D:\\Inst\\CustomConfig\\"},
        {"Target", "D:\\Inst\\Target\\"},
        {"System", "D:\\Inst\\System\\"},
        {"BootPrj", "D:\\Inst\\Boot\\"},
        {"Repository", "D:\\Inst\\Repository\\"},
        {"Driver", "D:\\Inst\\Driver\\"},
        {"DriverAutoInstall", "D:\\Inst\\Driver\\AutoInstall\\"},
        {"DriverAutoLoad", "D:\\Inst\\Driver\\AutoLoad\\"},
        {"Resource", "D:\\Inst\\Target\\Resource\\"},
        {"PlcBootPrj", "D:\\Inst\\Boot\\Plc\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.reader), c.expected) << c.reader;
}

TEST_F(RegistrySettingsTest, FallbackOnTheInstallationFolderTakesItsTextUnchanged) {
    SetString(kVersioned, "InstallDir", "D:\\Inst");
    CStringA install;
    ASSERT_EQ(OrxRegReadInstallPathA(install), 1);
    EXPECT_TRUE(install == "D:\\Inst\\");
    // The folder name is joined to InstallDir as stored, not to the result of the install path
    // reader. "D:\\Inst" and "Config\\" therefore become "D:\\InstConfig\\".
    EXPECT_EQ(Read("Config"), "D:\\InstConfig\\");
    // Fallbacks through another reader follow that reader's backslash.
    EXPECT_EQ(Read("DriverAutoLoad"), "D:\\InstDriver\\AutoLoad\\");
}

TEST_F(RegistrySettingsTest, OwnValuesWinAndGetATrailingBackslash) {
    SetString(kVersioned, "InstallDir", "D:\\Inst\\");
    // InstallDir is set as well, so a reader that skipped its own value would return a path below
    // D:\\Inst. In the last row the empty ConfigDir replaces the one from the first row and still
    // keeps the fallback from being used.
    struct Case {
        const char* reader;
        const char* value;
        const char* stored;
        const char* expected;
    } cases[] = {
        {"Config", "ConfigDir", "D:\\Cfg", "D:\\Cfg\\"},
        {"CustomConfig", "CustomConfigDir", "E:\\Custom\\", "E:\\Custom\\"},
        {"Target", "TargetDir", "E:\\T", "E:\\T\\"},
        {"System", "SystemDir", "E:\\S", "E:\\S\\"},
        {"BootPrj", "BootDir", "E:\\B", "E:\\B\\"},
        {"Repository", "RepositoryDir", "E:\\R", "E:\\R\\"},
        {"Driver", "DriverDir", "E:\\D", "E:\\D\\"},
        {"DriverAutoInstall", "DriverAutoInstallDir", "E:\\AI", "E:\\AI\\"},
        {"DriverAutoLoad", "DriverAutoLoadDir", "E:\\AL", "E:\\AL\\"},
        {"Resource", "ResourceDir", "E:\\Res", "E:\\Res\\"},
        {"Config", "ConfigDir", "", ""},  // an empty folder stays empty, and counts
    };
    for (const Case& c : cases) {
        SetString(kVersioned, c.value, c.stored);
        EXPECT_EQ(Read(c.reader), c.expected) << c.reader;
    }
}

TEST_F(RegistrySettingsTest, ChainedFallbacks) {
    SetString(kVersioned, "InstallDir", "D:\\Inst\\");
    // DriverDir has no backslash, but the driver reader adds it, so the next part joins properly:
    // "F:\\Drv" becomes "F:\\Drv\\" and then "F:\\Drv\\AutoInstall\\".
    SetString(kVersioned, "DriverDir", "F:\\Drv");
    EXPECT_EQ(Read("DriverAutoInstall"), "F:\\Drv\\AutoInstall\\");
    SetString(kVersioned, "TargetDir", "G:\\Tgt\\");
    EXPECT_EQ(Read("Resource"), "G:\\Tgt\\Resource\\");
    SetString(kVersioned, "BootDir", "H:\\Boot");
    EXPECT_EQ(Read("PlcBootPrj"), "H:\\Boot\\Plc\\");
    // PlcBootPrj has its own value in the Plc key, which wins over the BootDir of the versioned
    // key set just before.
    SetString(kPlc, "BootDir", "I:\\PlcBoot");
    EXPECT_EQ(Read("PlcBootPrj"), "I:\\PlcBoot\\");
}

TEST_F(RegistrySettingsTest, PathsFailWithoutTheirValuesOrTheVersionedKey) {
    // The versioned key exists but is empty, so neither the own values nor InstallDir can be found
    // and the outputs stay untouched.
    for (const PathReader& r : kReaders) EXPECT_EQ(Read(r.name), "unchanged") << r.name;
    // The Plc boot folder does not need the versioned key for its own value.
    SetString(kPlc, "BootDir", "I:\\PlcBoot\\");
    ASSERT_TRUE(store().DeleteKey(kVersioned).ok());
    // Version 3.1 is still set and short enough, so the readers insist on the versioned key and
    // ignore this folder in the product key.
    SetString(kProduct, "InstallDir", "D:\\NotVersioned\\");
    EXPECT_EQ(Read("PlcBootPrj"), "I:\\PlcBoot\\");
    EXPECT_EQ(Read("Config"), "unchanged");
}

TEST_F(RegistrySettingsTest, TooLongVersionMakesReadersUseTheProductKey) {
    // Replaces the fixture's version with one of eleven characters. The reader then works in the
    // product key, and the InstallDir under 3.1 is not consulted.
    SetString(kProduct, "CurrentVersion", "3.1.2.3.4.5");
    SetString(kProduct, "InstallDir", "P:\\");
    SetString(kVersioned, "InstallDir", "V:\\");
    EXPECT_EQ(Read("Config"), "P:\\Config\\");
}

TEST_F(RegistrySettingsTest, TextsAsStored) {
    SetString(kVersioned, "CurrentProject", "C:\\Projects\\Line1");
    SetString(kSystem, "SysCtrlPath", "C:\\Ctrl");
    SetString(kSystem, "LogViewerPath", "C:\\Log\\");
    // These readers add nothing: "C:\\Ctrl" comes back without a backslash, while "C:\\Log\\"
    // keeps the one it has.
    struct Case {
        int (*a)(CStringA&);
        int (*w)(CStringW&);
        const char* expected;
    } cases[] = {
        {OrxRegReadProjectPathA, OrxRegReadProjectPathW, "C:\\Projects\\Line1"},
        {OrxRegReadSysCtrlPathA, OrxRegReadSysCtrlPathW, "C:\\Ctrl"},
        {OrxRegReadLogViewerPathA, OrxRegReadLogViewerPathW, "C:\\Log\\"},
    };
    for (const Case& c : cases) {
        CStringA a;
        CStringW w;
        EXPECT_EQ(c.a(a), 1);
        EXPECT_EQ(c.w(w), 1);
        EXPECT_TRUE(a == c.expected);
        EXPECT_TRUE(w == CStringW(c.expected));
    }
}

TEST_F(RegistrySettingsTest, StringWriters) {
    ASSERT_EQ(OrxRegWriteBootPrjPathA("E:\\Boot"), 1);
    ASSERT_EQ(OrxRegWriteProjectPathA("E:\\Proj"), 1);
    ASSERT_EQ(OrxRegWriteResourcePathW(L"E:\\Res"), 1);
    RegValue v;
    ASSERT_TRUE(GetValue(kVersioned, "BootDir", &v));
    EXPECT_EQ(v.type, oxqel::RegType::kString);
    // The boot folder writer adds the backslash before storing. The project and resource writers
    // store the text as given; for the resource folder the reader adds it later.
    EXPECT_EQ(v.data, "E:\\Boot\\");
    ASSERT_TRUE(GetValue(kVersioned, "CurrentProject", &v));
    EXPECT_EQ(v.data, "E:\\Proj");
    ASSERT_TRUE(GetValue(kVersioned, "ResourceDir", &v));
    EXPECT_EQ(v.data, "E:\\Res");
    // Empty text is stored as empty and does not turn into a lone backslash.
    ASSERT_EQ(OrxRegWriteBootPrjPathW(L""), 1);
    ASSERT_TRUE(GetValue(kVersioned, "BootDir", &v));
    EXPECT_EQ(v.data, "");
    // A backslash that is already there is not doubled.
    ASSERT_EQ(OrxRegWriteBootPrjPathW(L"E:\\B\\"), 1);
    ASSERT_TRUE(GetValue(kVersioned, "BootDir", &v));
    EXPECT_EQ(v.data, "E:\\B\\");
    // Non-ASCII text goes through the store as UTF-8 and back in both widths.
    ASSERT_EQ(OrxRegWriteProjectPathW(L"E:\\Pr\u00fcfung"), 1);
    CStringW w;
    ASSERT_EQ(OrxRegReadProjectPathW(w), 1);
    EXPECT_TRUE(w == L"E:\\Pr\u00fcfung");
}

TEST_F(RegistrySettingsTest, WritersOfTheVersionedKeyDoNotCreateIt) {
    // Removes the key the fixture made. A write must then fail with 0 rather than bring the key
    // back.
    ASSERT_TRUE(store().DeleteKey(kVersioned).ok());
    EXPECT_EQ(OrxRegWriteBootPrjPathA("E:\\Boot"), 0);
    EXPECT_EQ(OrxRegWriteProjectPathW(L"E:\\Proj"), 0);
    EXPECT_EQ(OrxRegWriteResourcePathA("E:\\Res"), 0);
    EXPECT_EQ(OrxRegWriteUserPathA(1, "E:\\U"), 0);
    EXPECT_FALSE(KeyExists(kVersioned));
}

TEST_F(RegistrySettingsTest, UserPathTwinsUseDifferentKeys) {
    CreateKey(kSystem);
    // The narrow twin stores in the versioned key and the wide one in the system key, so the same
    // number can hold two different texts. A path written in one width is not seen by the other.
    ASSERT_EQ(OrxRegWriteUserPathA(2, "narrow"), 1);
    ASSERT_EQ(OrxRegWriteUserPathW(2, L"wide"), 1);
    CStringA a;
    CStringW w;
    ASSERT_EQ(OrxRegReadUserPathA(2, a), 1);
    ASSERT_EQ(OrxRegReadUserPathW(2, w), 1);
    EXPECT_TRUE(a == "narrow");
    EXPECT_TRUE(w == L"wide");
    RegValue v;
    EXPECT_TRUE(GetValue(kVersioned, "UserPath2", &v));
    EXPECT_EQ(v.data, "narrow");
    EXPECT_TRUE(GetValue(kSystem, "UserPath2", &v));
    EXPECT_EQ(v.data, "wide");
    EXPECT_EQ(OrxRegReadUserPathA(3, a), 0);
    // The number is larger than a signed 32-bit integer can hold, so the value name shows that it
    // is written out as unsigned.
    ASSERT_EQ(OrxRegWriteUserPathW(4000000000u, L"big"), 1);
    EXPECT_TRUE(GetValue(kSystem, "UserPath4000000000", &v));
}

TEST_F(RegistrySettingsTest, NumberReadersAndWhatTheyLeaveWhenMissing) {
    // On a missing value three of these readers leave a default, 0 or 1, and two leave the
    // caller's number alone. The result is 0 either way, so callers that ignore it depend on this
    // difference.
    struct Case {
        const char* name;
        int (*read)(uint32_t&);
        uint32_t when_missing;  // 0xFFFF: unchanged
    } cases[] = {
        {"SysSplashTimeout", OrxRegReadSplashTimeout, 0},
        {"SysPopupMenuType", OrxRegReadSysMenuType, 0},
        {"NumberOfRunTimeSystems", OrxRegReadPlcNumberOfRunTimes, 1},
        {"LockedMemSize", OrxRegReadLockedMemSize, 0xFFFF},
        {"SysUpsTimeout", OrxRegReadUpsTimeout, 0xFFFF},
    };
    for (const Case& c : cases) {
        uint32_t v = 0xFFFF;
        EXPECT_EQ(c.read(v), 0) << c.name;
        EXPECT_EQ(v, c.when_missing) << c.name;
    }
    SetDword(kSystem, "SysSplashTimeout", 11);
    SetDword(kSystem, "SysPopupMenuType", 12);
    SetDword(kPlc, "NumberOfRunTimeSystems", 4);
    SetDword(kSystem, "LockedMemSize", 14);
    SetDword(kSystem, "SysUpsTimeout", 15);
    // In the same order as the table above, because the loop pairs them by index. A new row there
    // needs its number here.
    uint32_t expected[] = {11, 12, 4, 14, 15};
    for (size_t i = 0; i < std::size(cases); ++i) {
        uint32_t v = 0;
        EXPECT_EQ(cases[i].read(v), 1) << cases[i].name;
        EXPECT_EQ(v, expected[i]) << cases[i].name;
    }
    // This reader takes an int and not a uint32_t, so it cannot join the table. It also sets 0
    // when the value is missing.
    int init = 9;
    EXPECT_EQ(OrxRegReadAutoInit(init), 0);
    EXPECT_EQ(init, 0);
    SetDword(kProduct, "AutoInit", 1);
    EXPECT_EQ(OrxRegReadAutoInit(init), 1);
    EXPECT_EQ(init, 1);
}

TEST_F(RegistrySettingsTest, SystemSettingsComeFromTheOlderKeyWithoutTheNewer) {
    SetDword(kOlderSystem, "SysUpsTimeout", 30);
    SetDword(kOlderSystem, "SysAutoStart", 1);
    uint32_t v = 0;
    EXPECT_EQ(OrxRegReadUpsTimeout(v), 1);
    EXPECT_EQ(v, 30u);
    EXPECT_EQ(OrxRegOrlixAutoStart(), 1);
    uint32_t size = 64;
    // Writers choose the key as the readers do: with only the older key present, the value goes
    // there.
    EXPECT_EQ(OrxRegWriteLockedMemSize(size), 1);
    RegValue value;
    EXPECT_TRUE(GetValue(kOlderSystem, "LockedMemSize", &value));
    // The choice is made per key and not per value. An empty newer key is enough to hide the older
    // one's SysAutoStart of 1.
    CreateKey(kSystem);
    EXPECT_EQ(OrxRegOrlixAutoStart(), 0);  // the newer key, present, decides
}

TEST_F(RegistrySettingsTest, NumberWriters) {
    uint32_t v = 7;
    EXPECT_EQ(OrxRegWriteLockedMemSize(v), 0);  // the system key is not created
    EXPECT_EQ(OrxRegWriteUpsTimeout(v), 0);
    EXPECT_EQ(OrxRegSetOrlixAutoStart(1), 0);
    EXPECT_EQ(OrxRegWriteStartTime(1), 0);
    CreateKey(kSystem);
    EXPECT_EQ(OrxRegWriteLockedMemSize(v), 1);
    EXPECT_EQ(OrxRegWriteUpsTimeout(v), 1);
    uint32_t read = 0;
    EXPECT_EQ(OrxRegReadLockedMemSize(read), 1);
    EXPECT_EQ(read, 7u);

    // The setter returns whether the write succeeded, the getter the state itself, so setting 0
    // also answers 1.
    EXPECT_EQ(OrxRegSetOrlixAutoStart(1), 1);
    EXPECT_EQ(OrxRegOrlixAutoStart(), 1);
    EXPECT_EQ(OrxRegSetOrlixAutoStart(0), 1);
    EXPECT_EQ(OrxRegOrlixAutoStart(), 0);

    // A missing start time reads as 0, and there is no separate sign of failure.
    EXPECT_EQ(OrxRegReadStartTime(), 0);
    const int64_t start = 0x01D9ABCDEF012345;
    EXPECT_EQ(OrxRegWriteStartTime(start), 1);
    EXPECT_EQ(OrxRegReadStartTime(), start);
    RegValue raw;
    ASSERT_TRUE(GetValue(kSystem, "SysStartTime", &raw));
    EXPECT_EQ(raw.type, oxqel::RegType::kBinary);
    // The eight bytes are stored lowest first, so 0x01D9ABCDEF012345 begins with 45 23 01 and ends
    // with D9 01.
    EXPECT_EQ(raw.data, std::string("\x45\x23\x01\xEF\xCD\xAB\xD9\x01", 8));

    EXPECT_EQ(OrxRegOsTimeAdjustEnabled(), 0);
    SetDword(kSystem, "AdjustOsTime", 0);
    EXPECT_EQ(OrxRegOsTimeAdjustEnabled(), 0);
    // Any number but zero counts as enabled and is returned as 1, not as the stored 5.
    SetDword(kSystem, "AdjustOsTime", 5);
    EXPECT_EQ(OrxRegOsTimeAdjustEnabled(), 1);

    EXPECT_EQ(OrxRegWritePlcNumberOfRunTimes(3), 1);  // creates its key
    EXPECT_EQ(OrxRegReadPlcNumberOfRunTimes(read), 1);
    EXPECT_EQ(read, 3u);
}

TEST_F(RegistrySettingsTest, NetIdsOfTheProductKey) {
    RovNetId_ id = {{9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(OrxRegReadTargetMachineId(id), 0);
    SetBinary(kProduct, "TargetRovNetId", std::string("\x05\x06\x07\x08\x01\x01", 6));
    ASSERT_EQ(OrxRegReadTargetMachineId(id), 1);
    EXPECT_EQ(std::memcmp(id.octets, "\x05\x06\x07\x08\x01\x01", 6), 0);
    // The IEC 1131 machine id is never stored.
    SetBinary(kProduct, "IEC1131MachineId", std::string(6, '\1'));
    RovNetId_ other = {{9, 9, 9, 9, 9, 9}};
    // Even with a fitting six-byte value in place the read answers 0 and leaves the id alone, and
    // the writer refuses too.
    EXPECT_EQ(OrxRegReadIEC1131MachineId(other), 0);
    EXPECT_EQ(other.octets[0], 9);
    EXPECT_EQ(OrxRegWriteIEC1131MachineId(other), 0);
}

TEST_F(RegistrySettingsTest, DeleteKeyBelowTheProductKey) {
    // Makes both Old and Child, since missing parents are created along the way.
    CreateKey(std::string(kProduct) + "\\Old\\Child");
    EXPECT_EQ(OrxRegDeleteKeyA("Old"), 0);  // has a subkey
    // Names are relative to the product key and may reach several levels down. With the child
    // gone, the parent can be deleted, and its name matches in lower case.
    EXPECT_EQ(OrxRegDeleteKeyW(L"Old\\Child"), 1);
    EXPECT_EQ(OrxRegDeleteKeyA("old"), 1);
    EXPECT_FALSE(KeyExists(std::string(kProduct) + "\\Old"));
    EXPECT_EQ(OrxRegDeleteKeyA("Missing"), 0);
    EXPECT_EQ(OrxRegDeleteKeyA(""), 0);
    // Null is answered like an empty or unknown name, and the product key itself stays.
    EXPECT_EQ(OrxRegDeleteKeyA(nullptr), 0);
    EXPECT_TRUE(KeyExists(kProduct));
}

}  // namespace
