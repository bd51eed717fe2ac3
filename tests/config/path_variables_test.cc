// Path variables, environment expansion and environment blocks.
#include <oxqel/config.h>

#include <cstdlib>

#include "config/environment_expansion.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this variable. The block tests read it for the
// expected entries, and one test replaces it for a single call.
extern char** environ;

namespace {

using oxtest::kProduct;
using oxtest::kSystem;

const std::string kVersioned = std::string(kProduct) + "\\3.1";

// Sets an environment variable for one test.
class ScopedEnv {
public:
    // Keeps the pointer and not a copy, so the name has to outlive the object, as a string literal
    // does. The destructor unsets the variable and does not bring back an earlier value.
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

class PathVariablesTest : public oxtest::StoreTest {
protected:
    // A variable that the store does not resolve is left to the environment expansion. A setting
    // on the machine running the tests would then appear in results that expect the reference to
    // stay.
    void SetUp() override {
        StoreTest::SetUp();
        for (const char* name :
             {"OX_INSTALLPATH", "OX_CONFIGPATH", "OX_REPOSITORYPATH", "OX_TARGETPATH"})
            unsetenv(name);
    }
    // The product key names the current version and the key of that version holds the folders.
    // InstallDir is left to each test, because its exact form, with or without a final backslash,
    // matters.
    void Versioned() {
        SetString(kProduct, "CurrentVersion", "3.1");
        CreateKey(kVersioned);
    }
    // Both twins agree; the result.
    std::string Expand(const std::string& text) {
        CStringA a(text.c_str());
        CStringW w(text.c_str());
        OrxExpandEnvironmentStringsA(a);
        OrxExpandEnvironmentStringsW(w);
        // The narrow result is widened for the comparison, so a difference between the two
        // variants fails in each test that uses this helper.
        EXPECT_TRUE(CStringW(a) == w) << text;
        return a.str();
    }
};

TEST_F(PathVariablesTest, InstallPathIsReplacedEverywhere) {
    Versioned();
    SetString(kVersioned, "InstallDir", "D:\\Inst");
    EXPECT_EQ(Expand("%OX_INSTALLPATH%Bin\\a.cfg"), "D:\\Inst\\Bin\\a.cfg");
    EXPECT_EQ(Expand("%OX_INSTALLPATH%a;%OX_INSTALLPATH%b"), "D:\\Inst\\a;D:\\Inst\\b");
    // The final backslash is added for the install folder itself, but the folders derived from it
    // are joined to the text as stored: "D:\Inst" and "Config\" give "D:\InstConfig\".
    EXPECT_EQ(Expand("%OX_CONFIGPATH%x"), "D:\\InstConfig\\x");
}

TEST_F(PathVariablesTest, EveryVariableHasItsReader) {
    Versioned();
    // Just the install folder is stored, so the rows show the default places below it. Resource
    // lies under Target, and the two Auto folders lie under Driver.
    SetString(kVersioned, "InstallDir", "I\\");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%OX_INSTALLPATH%", "I\\"},
        {"%OX_CONFIGPATH%", "I\\Config\\"},
        {"%OX_TARGETPATH%", "I\\Target\\"},
        {"%OX_SYSTEMPATH%", "I\\System\\"},
        {"%OX_BOOTPRJPATH%", "I\\Boot\\"},
        {"%OX_RESOURCEPATH%", "I\\Target\\Resource\\"},
        {"%OX_DRIVERPATH%", "I\\Driver\\"},
        {"%OX_DRIVERAUTOINSTALLPATH%", "I\\Driver\\AutoInstall\\"},
        {"%OX_DRIVERAUTOLOADPATH%", "I\\Driver\\AutoLoad\\"},
        {"%OX_REPOSITORYPATH%", "%OX_REPOSITORYPATH%"},  // not a path variable of expansion
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

TEST_F(PathVariablesTest, PathVariablesMatchWithExactCaseOnly) {
    Versioned();
    SetString(kVersioned, "InstallDir", "D:\\Inst\\");
    // SetUp has unset the variable, so neither step knows the name and the text stays as it was.
    EXPECT_EQ(Expand("%ox_installpath%x"), "%ox_installpath%x");
    // Left to the environment expansion, which ignores case.
    ScopedEnv env("OX_INSTALLPATH", "/from/env/");
    EXPECT_EQ(Expand("%ox_installpath%x"), "/from/env/x");
}

TEST_F(PathVariablesTest, UnresolvedVariableStaysUnlessTheEnvironmentHasIt) {
    // There are no product keys in this test, so the store cannot give the folder and the
    // environment is the one source left.
    EXPECT_EQ(Expand("%OX_CONFIGPATH%a.cfg"), "%OX_CONFIGPATH%a.cfg");
    ScopedEnv env("OX_CONFIGPATH", "/etc/orlix/");
    EXPECT_EQ(Expand("%OX_CONFIGPATH%a.cfg"), "/etc/orlix/a.cfg");
}

TEST_F(PathVariablesTest, ServerPathOnlyWithTheRuntimeSwitch) {
    // The path alone has no effect: the variable stays while the switch is missing and also while
    // it is 0. Once it is 1 the path is used, with a backslash added at its end.
    SetString(kSystem, "OxQelWin32Path", "/opt/rt32");
    EXPECT_EQ(Expand("%OX_SYSSRVEXEPATH%srv"), "%OX_SYSSRVEXEPATH%srv");
    SetDword(kSystem, "OxQelWin32", 0);
    EXPECT_EQ(Expand("%OX_SYSSRVEXEPATH%srv"), "%OX_SYSSRVEXEPATH%srv");
    SetDword(kSystem, "OxQelWin32", 1);
    EXPECT_EQ(Expand("%OX_SYSSRVEXEPATH%srv"), "/opt/rt32\\srv");
    // With both paths stored the 64-bit one wins, though the switch that turns the variable on is
    // still OxQelWin32.
    SetString(kSystem, "OxQelWin64Path", "/opt/rt64\\");
    EXPECT_EQ(Expand("%OX_SYSSRVEXEPATH%srv"), "/opt/rt64\\srv");
}

TEST_F(PathVariablesTest, LaterStepsSeeWhatEarlierStepsInserted) {
    Versioned();
    // Traced: the install folder gives "%OX_TARGETPATH%Sub\", and the target folder, with its
    // backslash added, turns that into "T:\%OX_INSTALLPATH%\%HOME_FOR_TEST%\Sub\". The environment
    // then supplies "h". Replacing the variables in another order would give another result.
    SetString(kVersioned, "InstallDir", "%OX_TARGETPATH%Sub\\");
    SetString(kVersioned, "TargetDir", "T:\\%OX_INSTALLPATH%\\%HOME_FOR_TEST%");
    ScopedEnv home("HOME_FOR_TEST", "h");
    // Variable 1 inserts a reference to variable 3, which is replaced in turn; the reference
    // to variable 1 that variable 3 inserts is not searched again, and the environment
    // reference inside a stored value is expanded at the end.
    EXPECT_EQ(Expand("%OX_INSTALLPATH%"), "T:\\%OX_INSTALLPATH%\\h\\Sub\\");
}

TEST_F(PathVariablesTest, EnvironmentExpansionOnlyWhenItFitsTheBuffer) {
    Versioned();
    const std::string folder(100, 'f');
    // The folder and its backslash make 101 characters, to which the variable adds 100 and the
    // tail 58. The limit applies to the expanded length including the terminator, 260 in all, and
    // not to the length of the text passed in.
    SetString(kVersioned, "InstallDir", folder + "\\");
    ScopedEnv env("LONG_FOR_TEST", std::string(100, 'e').c_str());
    // 101 + 100 + 58 = 259 characters fit with the terminator...
    std::string tail(58, 't');
    EXPECT_EQ(Expand("%OX_INSTALLPATH%%LONG_FOR_TEST%" + tail),
              folder + "\\" + std::string(100, 'e') + tail);
    // ...one more does not: the folder is kept, the environment reference stays.
    EXPECT_EQ(Expand("%OX_INSTALLPATH%%LONG_FOR_TEST%" + tail + "t"),
              folder + "\\%LONG_FOR_TEST%" + tail + "t");
}

TEST(EnvironmentExpansionTest, ReferencesToTheProcessEnvironment) {
    // Two of the names differ in case alone, which the environment on Linux allows. That makes it
    // possible to test that an exact match goes before one that ignores case.
    setenv("OXT_Mixed", "mixed", 1);
    setenv("OXT_EXACT", "upper", 1);
    setenv("oxt_exact", "lower", 1);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a%OXT_Mixed%b", "amixedb"},
        {"%oxt_mixed%", "mixed"},                    // names without regard to case
        {"%OXT_EXACT%/%oxt_exact%", "upper/lower"},  // an exact match wins
        {"%OXT_UNKNOWN%", "%OXT_UNKNOWN%"},
        {"50% of %OXT_Mixed%", "50% of mixed"},  // an unknown name ends at the next percent sign
        {"%%OXT_Mixed%%", "%mixed%"},
        {"100%", "100%"},
        {"%", "%"},
        {"", ""},
    };
    // In "50% of %OXT_Mixed%" the text between the first two percent signs is no known name, so it
    // is kept and the second sign may open a reference of its own. In the same way "%%OXT_Mixed%%"
    // keeps its outer signs and gives "%mixed%".
    for (const Case& c : cases) {
        EXPECT_EQ(oxqel::ExpandEnvironmentReferences<char>(c.text), c.expected) << c.text;
        EXPECT_EQ(oxqel::ExpandEnvironmentReferences<wchar_t>(oxqel::ToWide(c.text)),
                  oxqel::ToWide(c.expected))
            << c.text;
    }
    unsetenv("OXT_Mixed");
    unsetenv("OXT_EXACT");
    unsetenv("oxt_exact");
}

// The entries of a block up to its closing double zero.
template <typename Ch>
std::vector<std::basic_string<Ch>> Entries(const Ch* block) {
    std::vector<std::basic_string<Ch>> entries;
    for (const Ch* p = block; *p; p += entries.back().size() + 1) entries.emplace_back(p);
    return entries;
}

// The order counts, since the blocks are compared entry by entry. A variable without a folder
// carries a reference to itself, so it is present and visibly unresolved instead of empty.
const std::vector<std::string> kUnresolvedEntries = {
    "OX_INSTALLPATH=%OX_INSTALLPATH%",
    "OX_CONFIGPATH=%OX_CONFIGPATH%",
    "OX_TARGETPATH=%OX_TARGETPATH%",
    "OX_SYSTEMPATH=%OX_SYSTEMPATH%",
    "OX_BOOTPRJPATH=%OX_BOOTPRJPATH%",
    "OX_RESOURCEPATH=%OX_RESOURCEPATH%",
    "OX_REPOSITORYPATH=%OX_REPOSITORYPATH%",
    "OX_DRIVERPATH=%OX_DRIVERPATH%",
    "OX_DRIVERAUTOINSTALLPATH=%OX_DRIVERAUTOINSTALLPATH%",
    "OX_DRIVERAUTOLOADPATH=%OX_DRIVERAUTOLOADPATH%",
};

std::vector<std::wstring> Widen(const std::vector<std::string>& v) {
    std::vector<std::wstring> out;
    for (const auto& s : v) out.push_back(oxqel::ToWide(s));
    return out;
}

TEST_F(PathVariablesTest, BlocksWithoutProductKeysCarryTheVariablesUnresolved) {
    const wchar_t* w = OrxGetEnvironmentStringsW(1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Entries(w), Widen(kUnresolvedEntries));
    EXPECT_EQ(OrxFreeEnvironmentStringsW(w), 1);
    const char* a = OrxGetEnvironmentStringsA(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Entries(a), kUnresolvedEntries);
    // The narrow release function takes a pointer to non-const characters, hence the cast; the
    // wide one takes the pointer as it was returned.
    EXPECT_EQ(OrxFreeEnvironmentStringsA(const_cast<char*>(a)), 1);
}

TEST_F(PathVariablesTest, BlocksCarryTheResolvedFolders) {
    Versioned();
    SetString(kVersioned, "InstallDir", "D:\\Inst\\");
    const char* a = OrxGetEnvironmentStringsA(1);
    ASSERT_NE(a, nullptr);
    std::vector<std::string> entries = Entries(a);
    // Entries() has copied the texts, so the block can be released before they are checked.
    OrxFreeEnvironmentStringsA(const_cast<char*>(a));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0], "OX_INSTALLPATH=D:\\Inst\\");
    EXPECT_EQ(entries[5], "OX_RESOURCEPATH=D:\\Inst\\Target\\Resource\\");
    // The repository folder stays unresolved even with an install folder, as it has no default
    // below it.
    EXPECT_EQ(entries[6], "OX_REPOSITORYPATH=%OX_REPOSITORYPATH%");
    EXPECT_EQ(entries[9], "OX_DRIVERAUTOLOADPATH=D:\\Inst\\Driver\\AutoLoad\\");
}

TEST_F(PathVariablesTest, BlocksOfEveryMode) {
    std::vector<std::wstring> process;
    for (char** e = environ; *e; ++e) process.push_back(oxqel::ToWide(*e));
    // Mode 0 of the wide function gives the path variables first and the process environment after
    // them.
    std::vector<std::wstring> both = Widen(kUnresolvedEntries);
    both.insert(both.end(), process.begin(), process.end());

    // The two variants differ: the narrow one never carries the process environment here, so its
    // mode 0 equals mode 1 and its mode 2 is empty. An unknown mode gives an empty block and not
    // null.
    struct Case {
        int mode;
        std::vector<std::string> a;
        std::vector<std::wstring> w;
    } cases[] = {
        {0, kUnresolvedEntries, both},
        {1, kUnresolvedEntries, Widen(kUnresolvedEntries)},
        {2, {}, process},
        {3, {}, {}},
        {-1, {}, {}},
    };
    for (const Case& c : cases) {
        const char* a = OrxGetEnvironmentStringsA(c.mode);
        const wchar_t* w = OrxGetEnvironmentStringsW(c.mode);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Entries(a), c.a) << c.mode;
        EXPECT_EQ(Entries(w), c.w) << c.mode;
        if (c.a.empty()) {
            // Entries() stops at the first zero and cannot see whether a second one follows, so it
            // is checked here.
            EXPECT_EQ(a[1], '\0') << "an empty block is two zeros";
        }
        if (c.w.empty()) {
            EXPECT_EQ(w[1], L'\0') << "an empty block is two zeros";
        }
        OrxFreeEnvironmentStringsA(const_cast<char*>(a));
        OrxFreeEnvironmentStringsW(w);
    }
}

TEST_F(PathVariablesTest, ProcessBlockLeavesOutTheHiddenAndEmptyEntries) {
    // Linux has no hidden entry and setenv cannot make either, so they are planted in environ;
    // an empty entry (which execve can pass) must not end the block before the entries after it.
    std::string hidden = "=::=::\\";
    std::string empty;
    std::string last = "OXT_AFTER_EMPTY=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // Counted before the three entries are planted. Just the last of them may come through, which
    // gives the real + 1 expected below.
    size_t real = env.size();
    env.push_back(hidden.data());
    env.push_back(empty.data());
    env.push_back(last.data());
    // Code that walks environ stops at a null pointer, so the replacement needs one as well.
    env.push_back(nullptr);
    char** original = environ;
    environ = env.data();
    const wchar_t* w = OrxGetEnvironmentStringsW(2);
    // Put back right after the call and before the first check. A failing ASSERT leaves the test
    // at once, and environ would then point into a vector that no longer exists.
    environ = original;
    ASSERT_NE(w, nullptr);
    std::vector<std::wstring> entries = Entries(w);
    for (const std::wstring& entry : entries) EXPECT_NE(entry, L"=::=::\\");
    ASSERT_EQ(entries.size(), real + 1);
    // This entry stands behind the empty one, so finding it last shows that the empty entry was
    // skipped and did not end the block.
    EXPECT_EQ(entries.back(), L"OXT_AFTER_EMPTY=1");
    OrxFreeEnvironmentStringsW(w);
}

}  // namespace
