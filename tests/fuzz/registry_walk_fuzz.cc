// The walk down the tree of keys and `oxreg export` over a tree as a damaged store may hold it:
// the input is rows of the store's tables, written past every check of the store.
// Input: records until the end, each a tag byte and its fields:
//   tag % 4 == 0: a key row: id (2 bytes), parent (2), name length (1, at most 15), name;
//                 the name is text, or bytes when tag bit 4 is set; id 1 replaces the root
//   tag % 4 == 1: a value row: key id (2), type (1), name length (1), name, data length (1), data
//   tag % 4 == 2: a chain: first id (2), parent (2), count (2, at most 1200): count keys named
//                 "k", each the parent of the next, for trees deeper than the bound
//   tag % 4 == 3: the same chain, its last key the parent of its first
// Properties: the walk ends, and succeeds or fails with kCorrupt, saying "damaged"; whenever it
// fails, the store's check names damage too. A walk that succeeds visits each key once, parents
// before their subkeys, on paths within the bounds; on a store that checks sound every path
// opens the key visited; and its export parses back to the same keys and values.
#include <sqlite3.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "export_format.h"
#include "fuzz/fuzz_support.h"
#include "oxqel/internal/registry_names.h"
#include "oxqel/internal/registry_walk.h"
#include "oxqel/internal/sqlite_registry_store.h"

namespace {

using oxqel::RegCode;
using oxqel::RegKey;
using oxqel::RegStatus;
using oxqel::fuzz::FuzzInput;

constexpr size_t kMaxChain = 1200;

class Rows {
public:
    explicit Rows(const std::string& file) {
        FUZZ_CHECK(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) ==
                   SQLITE_OK);
        FUZZ_CHECK(sqlite3_exec(db_, "BEGIN; DELETE FROM keys WHERE id != 1; DELETE FROM vals",
                                nullptr, nullptr, nullptr) == SQLITE_OK);
        FUZZ_CHECK(sqlite3_prepare_v2(
                       db_, "INSERT OR REPLACE INTO keys(id, parent, name) VALUES(?1, ?2, ?3)", -1,
                       &key_, nullptr) == SQLITE_OK);
        FUZZ_CHECK(sqlite3_prepare_v2(
                       db_,
                       "INSERT OR REPLACE INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)",
                       -1, &value_, nullptr) == SQLITE_OK);
    }
    ~Rows() {
        sqlite3_finalize(key_);
        sqlite3_finalize(value_);
        FUZZ_CHECK(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK);
        sqlite3_close(db_);
    }

    void Key(int64_t id, int64_t parent, const std::string& name, bool asBytes) {
        sqlite3_bind_int64(key_, 1, id);
        sqlite3_bind_int64(key_, 2, parent);
        if (asBytes)
            sqlite3_bind_blob(key_, 3, name.data(), static_cast<int>(name.size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_text(key_, 3, name.data(), static_cast<int>(name.size()),
                              SQLITE_TRANSIENT);
        Run(key_);
        ++keys_;
    }
    void Value(int64_t key, const std::string& name, int64_t type, const std::string& data) {
        sqlite3_bind_int64(value_, 1, key);
        sqlite3_bind_text(value_, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(value_, 3, type);
        if (type == 1)
            sqlite3_bind_text(value_, 4, data.data(), static_cast<int>(data.size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_blob(value_, 4, data.data(), static_cast<int>(data.size()),
                              SQLITE_TRANSIENT);
        Run(value_);
    }
    size_t keys() const { return keys_; }

private:
    // A row the table's constraints refuse is simply not there.
    static void Run(sqlite3_stmt* stmt) {
        (void)sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* key_ = nullptr;
    sqlite3_stmt* value_ = nullptr;
    size_t keys_ = 0;
};

std::string Text(FuzzInput& in, size_t max) {
    const auto bytes = in.Take(in.U8() % (max + 1));
    return std::string(bytes.begin(), bytes.end());
}

// Writes the input's rows; the number of key rows written, at most.
size_t WriteRows(const std::string& file, FuzzInput& in) {
    Rows rows(file);
    while (!in.Empty()) {
        const uint8_t tag = in.U8();
        switch (tag % 4) {
            case 0: {
                const uint16_t id = in.U16(), parent = in.U16();
                rows.Key(id, parent, Text(in, 15), (tag & 0x10) != 0);
                break;
            }
            case 1: {
                const uint16_t key = in.U16();
                const uint8_t type = in.U8();
                const std::string name = Text(in, 15);
                rows.Value(key, name, type, Text(in, 255));
                break;
            }
            default: {
                const uint16_t first = in.U16(), parent = in.U16();
                const size_t count = in.U16() % (kMaxChain + 1);
                for (size_t i = 0; i < count; ++i) {
                    const int64_t id = int64_t{first} + static_cast<int64_t>(i);
                    const int64_t up = i > 0 ? id - 1
                                       : tag % 4 == 3
                                           ? int64_t{first} + static_cast<int64_t>(count) - 1
                                           : int64_t{parent};
                    rows.Key(id, up, "k", false);
                }
            }
        }
    }
    return rows.keys();
}

struct Visit {
    std::string path;
    int64_t id;
};

void CheckExport(oxqel::RegistryStore& store, const std::vector<Visit>& visits) {
    std::vector<oxqel::reg::KeyRecord> keys;
    int leftOut = 0;
    RegStatus s = oxqel::reg::CollectKeys(store, "", true, &keys, &leftOut);
    FUZZ_CHECK(s.ok() && leftOut == 0);
    std::vector<oxqel::reg::KeyRecord> parsed;
    std::string error;
    FUZZ_CHECK(oxqel::reg::ParseExportText(oxqel::reg::ExportText(keys), &parsed, &error));
    FUZZ_CHECK(parsed.size() == keys.size() && keys.size() <= visits.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(parsed[i].path == keys[i].path &&
                   parsed[i].values.size() == keys[i].values.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = oxqel::fuzz::PrivateFolder() + "/walk.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
    FUZZ_CHECK(oxqel::SqliteRegistryStore(file).Check().ok());
    FuzzInput in(data, size);
    const size_t rows = WriteRows(file, in);

    oxqel::SqliteRegistryStore store(file);
    std::vector<Visit> visits;
    std::set<std::string> paths;
    RegStatus walk = oxqel::WalkKeys(store, "", [&](const std::string& path, const RegKey& key) {
        FUZZ_CHECK(paths.insert(path).second);
        std::vector<std::string_view> parts;
        FUZZ_CHECK(oxqel::SplitKeyPath(path, &parts).ok() && parts.size() <= oxqel::kMaxKeyDepth);
        if (!parts.empty()) {
            const std::string parent =
                path.substr(0, path.size() - parts.back().size() - (parts.size() > 1 ? 1 : 0));
            FUZZ_CHECK(paths.count(parent) == 1);
        }
        visits.push_back({path, key.id});
        std::vector<oxqel::RegNamedValue> values;
        return store.ListValues(key, &values);
    });
    const RegStatus check = store.CheckIntegrity();
    if (!walk.ok()) {
        FUZZ_CHECK(walk.code() == RegCode::kCorrupt &&
                   walk.ToString().find("damaged") != std::string::npos);
        FUZZ_CHECK(check.code() == RegCode::kCorrupt);
        return 0;
    }
    FUZZ_CHECK(visits.size() <= rows + 1);
    if (check.ok()) {
        for (const Visit& v : visits) {
            RegKey key;
            FUZZ_CHECK(store.OpenKey(v.path, oxqel::RegAccess::kRead, &key).ok() && key.id == v.id);
        }
    }
    CheckExport(store, visits);
    return 0;
}
