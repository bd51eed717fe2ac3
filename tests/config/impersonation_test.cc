// The impersonation account and the boot data folder.
#include <oxqel/config.h>

#include "test_support.h"

namespace {

using oxtest::kOlderSystem;
using oxtest::kSystem;

// Checks how the impersonation account and the boot data folder are read from the configuration
// store. A test writes values under the system key or its older counterpart, then Read calls the
// narrow and the wide function on the same store contents and hands back one result. The account
// comes out through the parameters and the switch through the return value, so a test can judge
// them apart. The outputs start with known text, which shows what a call left alone.
class ImpersonationTest : public oxtest::StoreTest {
protected:
    struct Outputs {
        bool result;
        std::string user, password, domain;
    };
    // Both twins, started from "u", "p", "d"; they must agree.
    Outputs Read() {
        CStringA ua("u"), pa("p"), da("d");
        CStringW uw(L"u"), pw(L"p"), dw(L"d");
        bool ra = ImpersonatedFileAccessEnabledA(ua, pa, da);
        bool rw = ImpersonatedFileAccessEnabledW(uw, pw, dw);
        EXPECT_EQ(ra, rw);
        EXPECT_TRUE(CStringW(ua) == uw && CStringW(pa) == pw && CStringW(da) == dw);
        return {ra, ua.str(), pa.str(), da.str()};
    }
    void Account(const std::string& key) {
        SetString(key, "ImpersonateUserName", "operator");
        SetString(key, "ImpersonatePassword", "s3cret");
        SetString(key, "ImpersonateUserDomain", "PLANT");
    }
};

TEST_F(ImpersonationTest, AccountIsReadWhateverTheSwitchSays) {
    Account(kSystem);
    SetDword(kSystem, "ImpersonatedFileAccess", 0);
    Outputs off = Read();
    EXPECT_FALSE(off.result);
    EXPECT_EQ(off.user, "operator");
    EXPECT_EQ(off.password, "s3cret");
    EXPECT_EQ(off.domain, "PLANT");
    SetDword(kSystem, "ImpersonatedFileAccess", 1);
    EXPECT_TRUE(Read().result);
}

// The user name is read first, then the password, then the domain. With no password stored the
// chain stops there, so the domain keeps its starting "d" although "PLANT" is in the store. The
// switch lies outside the chain and still gives true.
TEST_F(ImpersonationTest, MissingValueEndsTheChain) {
    SetString(kSystem, "ImpersonateUserName", "operator");
    SetString(kSystem, "ImpersonateUserDomain", "PLANT");
    SetDword(kSystem, "ImpersonatedFileAccess", 1);
    Outputs o = Read();
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.user, "operator");
    EXPECT_EQ(o.password, "p");
    EXPECT_EQ(o.domain, "d");
}

TEST_F(ImpersonationTest, NamesUpTo259CharactersFit) {
    Account(kSystem);
    SetString(kSystem, "ImpersonateUserName", std::string(200, 'n'));
    EXPECT_EQ(Read().user, std::string(200, 'n'));
    SetString(kSystem, "ImpersonateUserName", std::string(259, 'n'));
    EXPECT_EQ(Read().user, std::string(259, 'n'));
    SetString(kSystem, "ImpersonateUserName", std::string(260, 'n'));
    Outputs o = Read();
    EXPECT_EQ(o.user, "u");  // too long counts as missing, and ends the chain
    EXPECT_EQ(o.password, "p");
}

TEST_F(ImpersonationTest, SystemKeyAndItsFallback) {
    Outputs none = Read();
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.user, "u");
    Account(kOlderSystem);
    SetDword(kOlderSystem, "ImpersonatedFileAccess", 1);
    // The newer system key does not exist here, so account and switch both come from the older
    // one.
    Outputs older = Read();
    EXPECT_TRUE(older.result);
    EXPECT_EQ(older.domain, "PLANT");
}

TEST_F(ImpersonationTest, BootDataPathAsStored) {
    CStringA a("unchanged");
    CStringW w(L"unchanged");
    EXPECT_EQ(ReadBootDataPathA(a), 0);
    EXPECT_EQ(ReadBootDataPathW(w), 0);
    EXPECT_TRUE(a == "unchanged" && w == L"unchanged");
    SetString(kSystem, "BootDataPath", "C:\\BootData");
    EXPECT_EQ(ReadBootDataPathA(a), 1);
    EXPECT_EQ(ReadBootDataPathW(w), 1);
    EXPECT_TRUE(a == "C:\\BootData");  // no backslash added
    EXPECT_TRUE(w == L"C:\\BootData");
}

}  // namespace
