// The configuration store in one SQLite database file: write-ahead log, a busy time-out, one
// transaction per write, so many processes and threads can use it at once and a process that
// dies mid-write loses nothing already committed and leaves nothing half-written.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "oxqel/internal/registry_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace oxqel {

class SqliteRegistryStore final : public RegistryStore {
public:
    // Names the store file; it is opened on first use, and again on the next call while opening
    // fails. Only writing creates it (readable by its owner and group only, in a folder made as
    // MakeStoreFolder makes it): opening a key of a store that is not there answers kNotFound and
    // leaves no file behind.
    explicit SqliteRegistryStore(std::string path);
    ~SqliteRegistryStore() override;
    SqliteRegistryStore(const SqliteRegistryStore&) = delete;
    SqliteRegistryStore& operator=(const SqliteRegistryStore&) = delete;

    RegStatus OpenKey(std::string_view path, RegAccess access, RegKey* key) override;
    RegStatus CreateKey(std::string_view path, RegKey* key) override;
    RegStatus DeleteKey(std::string_view path) override;
    RegStatus GetValue(const RegKey& key, std::string_view name, RegValue* value) override;
    RegStatus SetValue(const RegKey& key, std::string_view name, const RegValue& value) override;
    RegStatus DeleteValue(const RegKey& key, std::string_view name) override;
    RegStatus ListSubkeys(const RegKey& key, std::vector<std::string>* names) override;
    RegStatus ListValues(const RegKey& key, std::vector<RegNamedValue>* values) override;
    RegStatus OpenSubkeys(const RegKey& key, std::vector<RegSubkey>* subkeys) override;
    RegStatus Flush(const RegKey& key) override;
    void CloseKey(const RegKey& key) override;
    std::string Location() const override { return path_; }

    // Opens the file now and checks that it is a store; what Open would report on first use.
    RegStatus Check();
    // Reads every page of the file and checks its structure, then the tree of keys: one root,
    // every other key reached from it, names a key path can hold, values of a known type.
    RegStatus CheckIntegrity();

private:
    class Statement;
    class Transaction;

    // create: make the file when it is not there; otherwise a missing file is kNotFound.
    RegStatus EnsureOpenLocked(bool create = true);
    RegStatus OpenLocked(bool create);
    RegStatus InitSchemaLocked();
    void CloseLocked();
    RegStatus Error(int rc, std::string_view what) const;
    RegStatus Prepare(const char* sql, sqlite3_stmt** stmt);
    RegStatus Exec(const char* sql);
    RegStatus FindChild(int64_t parent, std::string_view name, int64_t* child, bool* found);
    RegStatus ResolveLocked(std::string_view path, int64_t* id);
    RegStatus KeyExistsLocked(int64_t id);
    // What is wrong with the tree of keys, as a list of damages; empty when nothing is.
    RegStatus CheckTreeLocked(std::string* problems);
    // Runs a query over one key's entries (its id bound as ?1) in a read transaction, handing
    // each row to onRow, which may refuse it.
    RegStatus ListRows(const RegKey& key, const char* sql, std::string_view what,
                       const std::function<RegStatus(Statement&)>& onRow);

    const std::string path_;
    std::mutex mu_;
    sqlite3* db_ = nullptr;
    pid_t owner_pid_ = 0;
    bool read_only_ = false;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace oxqel
