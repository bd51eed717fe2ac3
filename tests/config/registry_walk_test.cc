// The walk down the tree of keys: its order, its cost per key, the depth bound, and trees that a
// sound store cannot hold, made with SQL past the store's checks.
#include "oxqel/internal/registry_walk.h"

#include "oxqel/internal/registry_names.h"
#include "test_support.h"

namespace {

using oxqel::RegCode;
using oxqel::RegKey;
using oxqel::RegStatus;

class RegistryWalkTest : public oxtest::StoreTest {
protected:
    // The paths walked from path, each key's values read as an export reads them.
    std::vector<std::string> Walk(oxqel::RegistryStore& s, const std::string& path,
                                  RegStatus* status) {
        std::vector<std::string> walked;
        *status = oxqel::WalkKeys(s, path, [&](const std::string& at, const RegKey& key) {
            walked.push_back(at);
            std::vector<oxqel::RegNamedValue> values;
            return s.ListValues(key, &values);
        });
        return walked;
    }
};

TEST_F(RegistryWalkTest, ParentsComeBeforeTheirSubkeysInListedOrder) {
    CreateKey("B\\Y");
    CreateKey("a\\X\\Deep");
    CreateKey("a\\W");
    RegStatus s;
    EXPECT_EQ(Walk(store(), "", &s),
              (std::vector<std::string>{"", "a", "a\\W", "a\\X", "a\\X\\Deep", "B", "B\\Y"}));
    EXPECT_TRUE(s.ok()) << s.ToString();
    // Below a key given as the user wrote it, without its trailing backslash.
    EXPECT_EQ(Walk(store(), "A\\", &s),
              (std::vector<std::string>{"A", "A\\W", "A\\X", "A\\X\\Deep"}));
    EXPECT_TRUE(s.ok()) << s.ToString();

    Walk(store(), "Missing", &s);
    EXPECT_EQ(s.code(), RegCode::kNotFound);
    // A failure of the visitor ends the walk with it.
    int visits = 0;
    s = oxqel::WalkKeys(store(), "", [&](const std::string&, const RegKey&) {
        return ++visits == 2 ? RegStatus(RegCode::kBusy, "enough") : RegStatus::Ok();
    });
    EXPECT_EQ(s.code(), RegCode::kBusy);
    EXPECT_EQ(visits, 2);
    EXPECT_TRUE(store().CheckIntegrity().ok());
}

// Counts the lookups of the store: opening a path looks up each of its names, a listing of
// subkeys is one more.
class CountingStore : public oxqel::ForwardingRegistryStore {
public:
    using ForwardingRegistryStore::ForwardingRegistryStore;
    RegStatus OpenKey(std::string_view path, oxqel::RegAccess access, RegKey* key) override {
        std::vector<std::string_view> parts;
        (void)oxqel::SplitKeyPath(path, &parts);
        lookups += parts.size();
        return ForwardingRegistryStore::OpenKey(path, access, key);
    }
    RegStatus OpenSubkeys(const RegKey& key, std::vector<oxqel::RegSubkey>* subkeys) override {
        ++lookups;
        return ForwardingRegistryStore::OpenSubkeys(key, subkeys);
    }
    size_t lookups = 0;
};

TEST_F(RegistryWalkTest, EachKeyCostsOneListingWhateverItsDepth) {
    std::string path = "k";
    for (size_t depth = 1; depth < oxqel::kMaxKeyDepth; ++depth) path += "\\k";
    CreateKey(path);
    auto counting =
        std::make_shared<CountingStore>(std::make_shared<oxqel::SqliteRegistryStore>(store_path()));
    RegStatus s;
    EXPECT_EQ(Walk(*counting, "", &s).size(), oxqel::kMaxKeyDepth + 1);
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(counting->lookups, oxqel::kMaxKeyDepth + 1);

    // One level more is refused: no sound store holds it.
    RegKey key;
    s = store().CreateKey(path + "\\k", &key);
    EXPECT_EQ(s.code(), RegCode::kInvalidArgument);
    EXPECT_NE(s.ToString().find("deeper than 512 levels"), std::string::npos) << s.ToString();
    s = store().OpenKey(path + "\\k", oxqel::RegAccess::kRead, &key);
    EXPECT_EQ(s.code(), RegCode::kInvalidArgument);
}

struct DamageCase {
    const char* name;
    const char* sql;        // run on a store holding Software\A\B (A with a value)
    RegCode walk;           // what a walk of the whole tree ends with
    const char* walkText;   // in the walk's failure
    const char* checkText;  // in the failure of CheckIntegrity
};

class DamagedTree : public RegistryWalkTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTree, EndsTheWalkAtTheDamageAndIsNamedByTheCheck) {
    const DamageCase& c = GetParam();
    SetDword("Software\\A", "V", 1);
    CreateKey("Software\\A\\B");
    oxtest::ExecSql(store_path(), c.sql);

    oxqel::SqliteRegistryStore damaged(store_path());
    RegStatus s;
    Walk(damaged, "", &s);
    EXPECT_EQ(s.code(), c.walk) << s.ToString();
    if (c.walk != RegCode::kOk) {
        EXPECT_NE(s.ToString().find("the configuration store is damaged"), std::string::npos)
            << s.ToString();
        EXPECT_NE(s.ToString().find(c.walkText), std::string::npos) << s.ToString();
    }
    s = damaged.CheckIntegrity();
    EXPECT_EQ(s.code(), RegCode::kCorrupt);
    EXPECT_NE(s.ToString().find(c.checkText), std::string::npos) << s.ToString();
}

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedTree,
    testing::Values(
        DamageCase{"RootIsItsOwnParent", "UPDATE keys SET parent = 1 WHERE id = 1",
                   RegCode::kCorrupt, "the root has a subkey whose name no key path can hold",
                   "the root key is missing or altered"},
        DamageCase{"CycleThroughTheRoot",
                   "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'B'), name = 'Loop' "
                   "WHERE id = 1",
                   RegCode::kCorrupt, "the key Software\\A\\B\\Loop is met twice",
                   "the root key is missing or altered"},
        DamageCase{"EmptyName",
                   "INSERT INTO keys(parent, name) SELECT id, '' FROM keys WHERE name = 'B'",
                   RegCode::kCorrupt,
                   "the key Software\\A\\B has a subkey whose name no key path can hold",
                   "1 key(s) whose name no key path can hold"},
        DamageCase{"NameWithABackslash",
                   "INSERT INTO keys(parent, name) SELECT id, 'x\\y' FROM keys WHERE name = 'A'",
                   RegCode::kCorrupt, "the key Software\\A has a subkey whose name",
                   "1 key(s) whose name no key path can hold"},
        DamageCase{"ChainFourThousandDeep",
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                   "INSERT INTO keys(id, parent, name) SELECT 1000 + i, "
                   "CASE i WHEN 1 THEN (SELECT id FROM keys WHERE name = 'B') ELSE 999 + i END, "
                   "'k' FROM n",
                   RegCode::kCorrupt, "has subkeys deeper than 512 levels",
                   "3491 key(s) deeper than 512 levels"},
        DamageCase{
            "MalformedValue",
            "INSERT INTO vals VALUES((SELECT id FROM keys WHERE name = 'B'), 'Bad', 9, x'00')",
            RegCode::kCorrupt, "malformed value Bad", "1 malformed value(s)"},
        // Damage the walk cannot meet: keys and values no path leads to.
        DamageCase{"CycleOffTheRoot",
                   "INSERT INTO keys(id, parent, name) VALUES(900, 901, 'p'), (901, 900, 'q')",
                   RegCode::kOk, "", "2 key(s) cut off from the root"},
        DamageCase{"MissingParent", "INSERT INTO keys(id, parent, name) VALUES(900, 5555, 'p')",
                   RegCode::kOk, "", "1 key(s) cut off from the root"},
        DamageCase{"ValueOfAMissingKey", "INSERT INTO vals VALUES(7777, 'Lost', 4, x'01000000')",
                   RegCode::kOk, "", "1 value(s) of missing keys"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
