// SQLite implementation of the configuration store.
#include "oxqel/internal/sqlite_registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "oxqel/internal/registry_names.h"
#include "oxqel/internal/system_error.h"

namespace oxqel {
namespace {

// Marks a database file as a configuration store ("OXRG"), and the layout of its tables.
constexpr int kApplicationId = 0x4F585247;
// A file with any other number is refused on opening, so raising this shuts out existing stores
// unless OpenLocked learns to convert them.
constexpr int kSchemaVersion = 1;
// The schema and the tree queries spell this id as a literal 1; they must change together.
constexpr int64_t kRootId = 1;
// How long SQLite keeps retrying a locked database before a call comes back as busy.
constexpr int kBusyTimeoutMs = 10000;
// Read and write for the owner, read for the group; the process's umask can take more away.
constexpr mode_t kFileMode = 0640;

// NOCASE folds only ASCII letters: "Key" and "KEY" are one name, "É" and "é" are two.
// AUTOINCREMENT keeps the id of a deleted key from being given out again, so an old handle cannot
// end up at a newer key. The last statement makes the root, whose parent 0 is no key.
constexpr const char* kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name));"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name) VALUES(1, 0, '');";

RegCode CodeOf(int rc) {
    // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xFF is 5, SQLITE_BUSY.
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return RegCode::kBusy;
        case SQLITE_NOTADB:
            return RegCode::kNotAStore;
        case SQLITE_CORRUPT:
            return RegCode::kCorrupt;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return RegCode::kAccessDenied;
        default:
            return RegCode::kIoError;
    }
}

// A stored value the store never writes: an unknown type, a 32-bit value of another size, a
// string with a zero inside.
bool MalformedValue(int64_t type, const std::string& data) {
    // Works on the number as stored; callers cast it to RegType only after it has passed.
    switch (type) {
        case static_cast<int64_t>(RegType::kString):
            return data.find('\0') != std::string::npos;
        case static_cast<int64_t>(RegType::kBinary):
            return false;
        case static_cast<int64_t>(RegType::kDword):
            return data.size() != 4;
        default:
            return true;
    }
}

// Whether users other than the file's owner may read it: the file grants group or others read
// access and its folder lets them through.
bool OthersMayRead(const std::string& path) {
    size_t slash = path.rfind('/');
    // "store.db" gives ".", "/store.db" gives "/", where the plain substring would be empty, and
    // "/a/store.db" gives "/a".
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    struct stat file, dir;
    if (::stat(path.c_str(), &file) != 0 || ::stat(folder.c_str(), &dir) != 0) return true;
    // Both halves are needed. A file of mode 0640 in a folder of mode 0750 can be reached by the
    // group; in a folder of mode 0700 it cannot.
    return (file.st_mode & (S_IRGRP | S_IROTH)) != 0 && (dir.st_mode & (S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

// A prepared statement taken from the connection's cache, reset and unbound when it goes.
class SqliteRegistryStore::Statement {
public:
    // Borrows the statement: the connection's cache owns it, and CloseLocked finalizes it.
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement() {
        // A query that has been stepped but not reset can hold its read transaction open, so
        // callers end this object's scope before they commit. The reset keeps the bindings, hence
        // the second call.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // A copy would reset the same statement a second time, possibly in the middle of another use.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are counted from 1, while the columns read by Int and Bytes are counted from 0.
    void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void BindText(int i, std::string_view v) {
        // A view without data (an empty name given as std::string_view{}) is empty text, not NULL.
        sqlite3_bind_text(stmt_, i, v.data() ? v.data() : "", static_cast<int>(v.size()),
                          SQLITE_TRANSIENT);
    }
    void BindBlob(int i, std::string_view v) {
        // The data comes from a std::string, whose pointer is not null even when it is empty, so
        // an empty value is stored as a blob of length zero and not as NULL, which the column
        // refuses.
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(stmt_); }
    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Bytes(int col) {
        const void* p = sqlite3_column_blob(stmt_, col);
        int n = sqlite3_column_bytes(stmt_, col);
        // SQLite returns a null pointer for a blob of length zero; it becomes an empty string.
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* stmt_;
};

// One transaction; rolled back unless committed.
class SqliteRegistryStore::Transaction {
public:
    Transaction(SqliteRegistryStore* store, bool write) : store_(store) {
        // IMMEDIATE takes the write lock at the start, waiting for it if need be. A plain BEGIN
        // that first read and then wrote could fail halfway because another writer had come in
        // between. Readers need only the plain form.
        status_ = store_->Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        open_ = status_.ok();
    }
    ~Transaction() {
        // Makes every early return after a BEGIN undo its work. Statements declared after the
        // transaction are destroyed, and so reset, before this runs.
        if (open_) (void)store_->Exec("ROLLBACK");
    }
    const RegStatus& status() const { return status_; }
    RegStatus Commit() {
        // Cleared first, because a failed COMMIT is rolled back right here and the destructor must
        // not do it again.
        open_ = false;
        RegStatus s = store_->Exec("COMMIT");
        // A COMMIT refused as busy leaves the transaction open, which would make the next BEGIN
        // fail. The COMMIT's own error is what the caller gets.
        if (!s.ok()) (void)store_->Exec("ROLLBACK");
        return s;
    }

private:
    SqliteRegistryStore* store_;
    RegStatus status_;
    bool open_ = false;
};

// Touches no file: the connection is opened by the first method that needs it.
SqliteRegistryStore::SqliteRegistryStore(std::string path) : path_(std::move(path)) {}

SqliteRegistryStore::~SqliteRegistryStore() {
    std::lock_guard<std::mutex> lock(mu_);
    CloseLocked();
}

void SqliteRegistryStore::CloseLocked() {
    // A connection inherited across fork belongs to the parent: it is left alone, not closed.
    if (db_ && owner_pid_ == getpid()) {
        // Statements go before the connection, since sqlite3_close refuses to close one that still
        // has any.
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    // The cache is emptied in a forked child too, because its statements belong to the connection
    // that is being given up.
    statements_.clear();
    db_ = nullptr;
}

RegStatus SqliteRegistryStore::Error(int rc, std::string_view what) const {
    // sqlite3_errmsg describes the latest call on the connection, so Error must be called before
    // any other SQLite call, resets included. Without a connection only the code's general text is
    // available.
    std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    RegCode code = CodeOf(rc);
    if (code == RegCode::kNotAStore)
        return {code, path_ + ": not a configuration store (" + detail + ")"};
    if (code == RegCode::kCorrupt)
        return {code, path_ + ": the configuration store is damaged (" + detail + ")"};
    return {code, path_ + ": " + std::string(what) + ": " + detail};
}

// For SQL whose rows nobody reads. The text is not cached, so it may be a temporary, and it names
// the failed step in the error.
RegStatus SqliteRegistryStore::Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? RegStatus::Ok() : Error(rc, sql);
}

RegStatus SqliteRegistryStore::Prepare(const char* sql, sqlite3_stmt** stmt) {
    // One statement is kept per SQL text, so two live Statement objects for the same text would
    // disturb each other's position and bindings. Callers pass literals or texts that are never
    // freed.
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        *stmt = it->second;
        return RegStatus::Ok();
    }
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    // A failed statement is not cached, so the next call prepares it afresh.
    if (rc != SQLITE_OK) return Error(rc, "prepare");
    statements_.emplace(sql, *stmt);
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::Check() {
    std::lock_guard<std::mutex> lock(mu_);
    return EnsureOpenLocked();
}

RegStatus SqliteRegistryStore::CheckIntegrity() {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    sqlite3_stmt* stmt = nullptr;
    s = Prepare("PRAGMA integrity_check", &stmt);
    if (!s.ok()) return s;
    Statement q(stmt);
    std::string problems;
    int rc;
    // SQLite answers with the single row "ok", or with one row for each problem; the problems are
    // joined with semicolons.
    while ((rc = q.Step()) == SQLITE_ROW) {
        std::string line = q.Bytes(0);
        if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
    }
    // The check itself broke off, which is different from a check that ran and found problems.
    if (rc != SQLITE_DONE) return Error(rc, "check the store");
    // A tree is checked only in a file whose pages hold together.
    if (problems.empty()) {
        s = CheckTreeLocked(&problems);
        if (!s.ok()) return s;
    }
    if (!problems.empty())
        return {RegCode::kCorrupt,
                path_ + ": the configuration store is damaged (" + problems + ")"};
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::CheckTreeLocked(std::string* problems) {
    auto add = [&](const std::string& problem) {
        *problems += (problems->empty() ? "" : "; ") + problem;
    };
    // Names are checked as a path takes them; a name stored as bytes, not text, is never found.
    sqlite3_stmt* stmt = nullptr;
    // The root is left out because its empty name would fail CheckKeyName.
    RegStatus s = Prepare("SELECT typeof(name) = 'text', name FROM keys WHERE id != 1", &stmt);
    if (!s.ok()) return s;
    {
        // The inner block resets this query before stmt is used for the next ones.
        Statement q(stmt);
        int64_t bad = 0;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            if (q.Int(0) == 0 || !CheckKeyName(q.Bytes(1)).ok()) ++bad;
        }
        if (rc != SQLITE_DONE) return Error(rc, "check the key tree");
        if (bad > 0) add(std::to_string(bad) + " key(s) whose name no key path can hold");
    }

    struct Check {
        std::string sql;  // a number: of the keys or values that are wrong, or 1 for a wrong root
        std::string what;
        bool counted;  // whether the number is shown
    };
    // Built once: the statement cache knows a statement by the address of its text. The keys
    // reached from the root are found through their parents. Each key has one parent, so the
    // recursion meets every key once at most; only a cycle through the root could go round, and
    // the root is never taken as a child.
    static const std::vector<Check>* checks = [] {
        const std::string depth = std::to_string(kMaxKeyDepth);
        const std::string reached =
            "WITH RECURSIVE tree(id, depth) AS (SELECT 1, 0 UNION ALL SELECT k.id, t.depth + 1 "
            "FROM keys k "
            "JOIN tree t ON k.parent = t.id WHERE k.id != 1) ";
        // Never freed, so the texts keep their addresses even for a store used while static
        // objects are being destroyed.
        return new std::vector<Check>{
            // A key 0 would take the root as its subkey.
            {"SELECT (SELECT count(*) FROM keys WHERE id = 1 AND parent = 0 AND name = '') != 1 "
             "OR EXISTS (SELECT 1 FROM keys WHERE id = 0)",
             "the root key is missing or altered", false},
            {reached + "SELECT count(*) FROM keys WHERE id NOT IN (SELECT id FROM tree)",
             "key(s) cut off from the root: a missing parent, or keys that are their own ancestors",
             true},
            {reached + "SELECT count(*) FROM tree WHERE depth > " + depth,
             "key(s) deeper than " + depth + " levels", true},
            {"SELECT count(*) FROM vals WHERE type NOT IN (1, 3, 4) OR (type = 4 AND "
             "length(CAST(data AS BLOB)) != 4) "
             "OR (type = 1 AND instr(CAST(data AS BLOB), x'00') > 0) OR typeof(name) != 'text' "
             "OR instr(CAST(name AS BLOB), x'00') > 0 OR length(CAST(name AS BLOB)) > " +
                 std::to_string(kMaxValueNameLength),
             "malformed value(s)", true},
            {"SELECT count(*) FROM vals WHERE key NOT IN (SELECT id FROM keys)",
             "value(s) of missing keys", true},
        };
    }();
    for (const Check& check : *checks) {
        // Each check returns a single row with one number, and zero means nothing wrong. Three
        // orphaned values read "3 value(s) of missing keys"; the root check shows only its text.
        // The loop goes on after a finding, so that all of them are reported together.
        s = Prepare(check.sql.c_str(), &stmt);
        if (!s.ok()) return s;
        Statement q(stmt);
        int rc = q.Step();
        if (rc != SQLITE_ROW) return Error(rc, "check the key tree");
        if (int64_t n = q.Int(0); n > 0)
            add(check.counted ? std::to_string(n) + " " + check.what : check.what);
    }
    return RegStatus::Ok();
}

// The caller holds mu_. Every public operation starts here, so a failed opening is tried again at
// the next call.
RegStatus SqliteRegistryStore::EnsureOpenLocked(bool create) {
    // After a fork the child gives up the inherited connection and opens its own, since an SQLite
    // connection must not be used across a fork.
    if (db_ && owner_pid_ != getpid()) CloseLocked();
    if (db_) return RegStatus::Ok();
    RegStatus s = OpenLocked(create);
    // OpenLocked can fail with db_ already set. Left in place, the half-prepared connection would
    // pass for an open one at the next call.
    if (!s.ok()) CloseLocked();
    return s;
}

RegStatus SqliteRegistryStore::OpenLocked(bool create) {
    // A reader finds nothing where there is no store, and makes none.
    if (!create && ::access(path_.c_str(), F_OK) != 0 && LastSystemError() == ENOENT) {
        return {RegCode::kNotFound, path_ + ": no configuration store"};
    }
    // The result is dropped because a missing folder makes the open below fail, and that failure
    // is reported.
    if (create) (void)MakeStoreFolder(path_);
    // Create the file ourselves so that it never starts readable by others.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    // O_EXCL makes the open succeed only for a file created just now; EEXIST is the usual case of
    // a store that is already there.
    if (fd >= 0) {
        ::close(fd);
    } else if (uint32_t error = LastSystemError(); error != EEXIST) {
        return {RegCode::kIoError,
                path_ + ": cannot create the configuration store: " + SystemErrorText(error)};
    }
    read_only_ = ::access(path_.c_str(), W_OK) != 0;
    // SQLite is not asked to create the file, which has been made above with its own mode. NOMUTEX
    // drops SQLite's locking of the connection, so every use of db_ must happen under mu_.
    int flags = (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // Must be set before any later step can fail, because CloseLocked closes the connection only
    // if this is the current process.
    owner_pid_ = getpid();
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        RegStatus s{RegCode::kIoError,
                    path_ + ": cannot open the configuration store: " + sqlite3_errstr(rc)};
        // A failed open usually still leaves a handle that has to be closed, and closing null does
        // nothing.
        sqlite3_close(db_);
        db_ = nullptr;
        return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    sqlite3_stmt* stmt = nullptr;
    // sqlite3_open_v2 does not read the file yet, so a file that is no database at all is noticed
    // at this first query.
    RegStatus s = Prepare("PRAGMA application_id", &stmt);
    if (!s.ok()) return s;
    int64_t app_id = 0;
    {
        Statement q(stmt);
        rc = q.Step();
        if (rc != SQLITE_ROW) return Error(rc, "read the store header");
        app_id = q.Int(0);
    }
    // Zero is what a new, empty file has, but also a foreign database that never set an id;
    // InitSchemaLocked tells them apart by the tables.
    if (app_id == 0) {
        s = InitSchemaLocked();
        if (!s.ok()) return s;
    } else if (app_id != kApplicationId) {
        return {RegCode::kNotAStore,
                path_ + ": not a configuration store (a database of another kind)"};
    }
    // Also read for a store made just now, so new and existing files pass the same test.
    s = Prepare("PRAGMA user_version", &stmt);
    if (!s.ok()) return s;
    {
        Statement q(stmt);
        rc = q.Step();
        if (rc != SQLITE_ROW) return Error(rc, "read the store version");
        // Older and newer versions are refused alike; nothing is converted.
        if (q.Int(0) != kSchemaVersion) {
            return {RegCode::kNotAStore, path_ + ": configuration store of an unknown version " +
                                             std::to_string(q.Int(0))};
        }
    }
    // Durable against a dying process at every commit; against power loss from the next flush.
    s = Exec("PRAGMA synchronous=NORMAL");
    if (!s.ok()) return s;
    if (!read_only_ && OthersMayRead(path_)) {
        // Keep the log files when the last writer leaves, so readers without write access to
        // the folder can still open the store. A store no other user can reach loses them when
        // its last connection closes.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::InitSchemaLocked() {
    // An empty file becomes a store; a database with tables of its own is someone else's.
    if (read_only_)
        return {RegCode::kNotAStore, path_ + ": not a configuration store (empty and read-only)"};
    // Comes before the transaction, because SQLite cannot switch to write-ahead logging inside
    // one. With the log, readers can go on while another connection writes.
    RegStatus s = Exec("PRAGMA journal_mode=WAL");
    if (!s.ok()) return s;
    Transaction tx(this, true);
    if (!tx.status().ok()) return tx.status();
    sqlite3_stmt* stmt = nullptr;
    // The header is read again now that the write lock is held: another process may have set up
    // the store since OpenLocked saw a zero.
    s = Prepare(
        "SELECT (SELECT count(*) FROM sqlite_schema), (SELECT application_id FROM "
        "pragma_application_id)",
        &stmt);
    if (!s.ok()) return s;
    int64_t tables = 0, app_id = 0;
    {
        Statement q(stmt);
        int rc = q.Step();
        if (rc != SQLITE_ROW) return Error(rc, "read the store header");
        tables = q.Int(0);
        app_id = q.Int(1);
    }
    // The transaction has written nothing yet, so its rollback on return loses nothing.
    if (app_id == kApplicationId) return RegStatus::Ok();  // another process made it meanwhile
    if (tables != 0)
        return {RegCode::kNotAStore,
                path_ + ": not a configuration store (a database of another kind)"};
    // Tables, id and version are committed together, so a process that dies halfway leaves an
    // empty database and not a nameless one with tables, which would be refused from then on.
    s = Exec(kSchema);
    if (!s.ok()) return s;
    s = Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    if (!s.ok()) return s;
    s = Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    if (!s.ok()) return s;
    return tx.Commit();
}

// Finds one child by name under the column's NOCASE rule. child is written only on a match, and
// parent is passed by value, so callers may use one variable for both.
RegStatus SqliteRegistryStore::FindChild(int64_t parent, std::string_view name, int64_t* child,
                                         bool* found) {
    sqlite3_stmt* stmt = nullptr;
    RegStatus s = Prepare("SELECT id FROM keys WHERE parent=?1 AND name=?2", &stmt);
    if (!s.ok()) return s;
    Statement q(stmt);
    q.Bind(1, parent);
    q.BindText(2, name);
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        *child = q.Int(0);
        *found = true;
        return RegStatus::Ok();
    }
    if (rc != SQLITE_DONE) return Error(rc, "look up a key");
    *found = false;
    return RegStatus::Ok();
}

// Goes down from the root with one lookup per name, so the empty path gives the root. The caller
// holds mu_, and id is left alone on failure.
RegStatus SqliteRegistryStore::ResolveLocked(std::string_view path, int64_t* id) {
    std::vector<std::string_view> parts;
    RegStatus s = SplitKeyPath(path, &parts);
    if (!s.ok()) return s;
    int64_t current = kRootId;
    for (std::string_view part : parts) {
        bool found = false;
        s = FindChild(current, part, &current, &found);
        if (!s.ok()) return s;
        if (!found) return {RegCode::kNotFound, "key not found: " + std::string(path)};
    }
    *id = current;
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::KeyExistsLocked(int64_t id) {
    sqlite3_stmt* stmt = nullptr;
    RegStatus s = Prepare("SELECT 1 FROM keys WHERE id=?1", &stmt);
    if (!s.ok()) return s;
    Statement q(stmt);
    q.Bind(1, id);
    int rc = q.Step();
    if (rc == SQLITE_ROW) return RegStatus::Ok();
    // DeleteKey refuses the root, so its absence is damage. Another key can vanish in normal use
    // while a handle still names it.
    if (rc == SQLITE_DONE && id == kRootId) {
        return {RegCode::kCorrupt,
                path_ + ": the configuration store is damaged (the root key is missing)"};
    }
    if (rc == SQLITE_DONE) return {RegCode::kNotFound, "the key has been deleted"};
    return Error(rc, "look up a key");
}

RegStatus SqliteRegistryStore::OpenKey(std::string_view path, RegAccess access, RegKey* key) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked(false);
    if (!s.ok()) return s;
    // Refused here, so that the writing methods need only look at the handle's access.
    if (access == RegAccess::kWrite && read_only_) {
        return {RegCode::kAccessDenied, path_ + ": the configuration store is read-only"};
    }
    int64_t id = 0;
    s = ResolveLocked(path, &id);
    if (!s.ok()) return s;
    *key = RegKey{id, access};
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::CreateKey(std::string_view path, RegKey* key) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    if (read_only_)
        return {RegCode::kAccessDenied, path_ + ": the configuration store is read-only"};
    std::vector<std::string_view> parts;
    s = SplitKeyPath(path, &parts);
    if (!s.ok()) return s;
    // One write transaction covers the whole path. If creating "A\B\C" fails at C, a new A and B
    // are rolled back as well.
    Transaction tx(this, true);
    if (!tx.status().ok()) return tx.status();
    int64_t current = kRootId;
    for (std::string_view part : parts) {
        bool found = false;
        s = FindChild(current, part, &current, &found);
        if (!s.ok()) return s;
        // An existing key is entered, not refused, so creating a whole path that exists simply
        // opens it for writing. Its stored spelling stays as it was.
        if (found) continue;
        sqlite3_stmt* stmt = nullptr;
        s = Prepare("INSERT INTO keys(parent, name) VALUES(?1, ?2)", &stmt);
        if (!s.ok()) return s;
        Statement q(stmt);
        q.Bind(1, current);
        q.BindText(2, part);
        int rc = q.Step();
        if (rc != SQLITE_DONE) return Error(rc, "create a key");
        // The new key becomes the parent of the next name.
        current = sqlite3_last_insert_rowid(db_);
    }
    // The handle is handed out only after the commit, so it never names a key that was rolled
    // back.
    s = tx.Commit();
    if (!s.ok()) return s;
    *key = RegKey{current, RegAccess::kWrite};
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::DeleteKey(std::string_view path) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked(false);
    if (!s.ok()) return s;
    if (read_only_)
        return {RegCode::kAccessDenied, path_ + ": the configuration store is read-only"};
    // Lookup, subkey test and deletion share one write lock, so no other process can add a subkey
    // between the test and the deletion.
    Transaction tx(this, true);
    if (!tx.status().ok()) return tx.status();
    int64_t id = 0;
    s = ResolveLocked(path, &id);
    if (!s.ok()) return s;
    if (id == kRootId) return {RegCode::kInvalidArgument, "the root key cannot be deleted"};
    sqlite3_stmt* stmt = nullptr;
    // One row is enough to refuse; the subkeys need not be counted.
    s = Prepare("SELECT 1 FROM keys WHERE parent=?1 LIMIT 1", &stmt);
    if (!s.ok()) return s;
    {
        Statement q(stmt);
        q.Bind(1, id);
        int rc = q.Step();
        if (rc == SQLITE_ROW)
            return {RegCode::kHasSubkeys, "key has subkeys: " + std::string(path)};
        if (rc != SQLITE_DONE) return Error(rc, "delete a key");
    }
    // The tables have no foreign key, so the values must be removed explicitly; left behind, they
    // would be what CheckTreeLocked reports as values of missing keys.
    for (const char* sql : {"DELETE FROM vals WHERE key=?1", "DELETE FROM keys WHERE id=?1"}) {
        s = Prepare(sql, &stmt);
        if (!s.ok()) return s;
        Statement q(stmt);
        q.Bind(1, id);
        int rc = q.Step();
        if (rc != SQLITE_DONE) return Error(rc, "delete a key");
    }
    return tx.Commit();
}

RegStatus SqliteRegistryStore::GetValue(const RegKey& key, std::string_view name, RegValue* value) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    s = CheckValueName(name);
    if (!s.ok()) return s;
    sqlite3_stmt* stmt = nullptr;
    s = Prepare("SELECT type, data FROM vals WHERE key=?1 AND name=?2", &stmt);
    if (!s.ok()) return s;
    Statement q(stmt);
    q.Bind(1, key.id);
    q.BindText(2, name);
    int rc = q.Step();
    // A key deleted meanwhile gives this same answer, as the handle's id is not checked
    // separately.
    if (rc == SQLITE_DONE) return {RegCode::kNotFound, "value not found: " + std::string(name)};
    if (rc != SQLITE_ROW) return Error(rc, "read a value");
    int64_t type = q.Int(0);
    std::string data = q.Bytes(1);
    // Checked before the cast to RegType and before value is touched, so a failed read leaves the
    // caller's value as it was.
    if (MalformedValue(type, data)) {
        return {RegCode::kCorrupt, path_ +
                                       ": the configuration store is damaged (malformed value " +
                                       std::string(name) + ")"};
    }
    value->type = static_cast<RegType>(type);
    value->data = std::move(data);
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::SetValue(const RegKey& key, std::string_view name,
                                        const RegValue& value) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    // OpenKey and CreateKey give out no write handle on a read-only store, so the handle's access
    // is the only test needed.
    if (key.access != RegAccess::kWrite) return {RegCode::kAccessDenied, "key opened for reading"};
    s = CheckValueName(name);
    if (!s.ok()) return s;
    s = CheckValue(value);
    if (!s.ok()) return s;
    sqlite3_stmt* stmt = nullptr;
    // Selecting the id from keys makes the existence test and the write one atomic statement: for
    // a deleted key the SELECT gives no row and nothing is inserted. An existing value gets the
    // new type and data but keeps the stored spelling of its name.
    s = Prepare(
        "INSERT INTO vals(key, name, type, data) SELECT id, ?2, ?3, ?4 FROM keys WHERE id=?1 "
        "ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data",
        &stmt);
    if (!s.ok()) return s;
    Statement q(stmt);
    q.Bind(1, key.id);
    q.BindText(2, name);
    q.Bind(3, static_cast<int64_t>(value.type));
    // Only strings are stored as text; a 32-bit value goes in as its four bytes.
    if (value.type == RegType::kString)
        q.BindText(4, value.data);
    else
        q.BindBlob(4, value.data);
    int rc = q.Step();
    if (rc != SQLITE_DONE) return Error(rc, "write a value");
    // An overwrite with equal data still counts as one change, so zero can only mean that the key
    // row was missing.
    if (sqlite3_changes(db_) == 0) return {RegCode::kNotFound, "the key has been deleted"};
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::DeleteValue(const RegKey& key, std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    if (key.access != RegAccess::kWrite) return {RegCode::kAccessDenied, "key opened for reading"};
    s = CheckValueName(name);
    if (!s.ok()) return s;
    sqlite3_stmt* stmt = nullptr;
    s = Prepare("DELETE FROM vals WHERE key=?1 AND name=?2", &stmt);
    if (!s.ok()) return s;
    Statement q(stmt);
    q.Bind(1, key.id);
    q.BindText(2, name);
    int rc = q.Step();
    if (rc != SQLITE_DONE) return Error(rc, "delete a value");
    // Zero rows means there was no such value, or that its key and values have been deleted.
    if (sqlite3_changes(db_) == 0)
        return {RegCode::kNotFound, "value not found: " + std::string(name)};
    return RegStatus::Ok();
}

// Shared by the listing methods. sql must take the key's id as its only parameter. onRow runs with
// mu_ held, so it must not call the store's public methods, which would lock the mutex again.
RegStatus SqliteRegistryStore::ListRows(const RegKey& key, const char* sql, std::string_view what,
                                        const std::function<RegStatus(Statement&)>& onRow) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    // The key test and the rows come from one snapshot, so an empty result means an existing key
    // with nothing to list, not one deleted in between.
    Transaction tx(this, false);
    if (!tx.status().ok()) return tx.status();
    s = KeyExistsLocked(key.id);
    if (!s.ok()) return s;
    sqlite3_stmt* stmt = nullptr;
    s = Prepare(sql, &stmt);
    if (!s.ok()) return s;
    {
        Statement q(stmt);
        q.Bind(1, key.id);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            s = onRow(q);
            // The first failing row ends the listing. The query is reset first, then the
            // transaction rolls back.
            if (!s.ok()) return s;
        }
        if (rc != SQLITE_DONE) return Error(rc, what);
    }
    return tx.Commit();
}

RegStatus SqliteRegistryStore::ListSubkeys(const RegKey& key, std::vector<std::string>* names) {
    // Rows are gathered in a local list and handed over only on success, so the caller's list is
    // never left half filled.
    std::vector<std::string> out;
    RegStatus s = ListRows(key, "SELECT name FROM keys WHERE parent=?1 ORDER BY name",
                           "list subkeys", [&](Statement& q) {
                               out.push_back(q.Bytes(0));
                               return RegStatus::Ok();
                           });
    if (!s.ok()) return s;
    *names = std::move(out);
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::OpenSubkeys(const RegKey& key, std::vector<RegSubkey>* subkeys) {
    std::vector<RegSubkey> out;
    RegStatus s = ListRows(key, "SELECT name, id FROM keys WHERE parent=?1 ORDER BY name",
                           "list subkeys", [&](Statement& q) {
                               // The ids come with the names, so the subkeys are opened in one
                               // query instead of one path lookup each. The handles are for
                               // reading only.
                               out.push_back({q.Bytes(0), RegKey{q.Int(1), RegAccess::kRead}});
                               return RegStatus::Ok();
                           });
    if (!s.ok()) return s;
    *subkeys = std::move(out);
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::ListValues(const RegKey& key, std::vector<RegNamedValue>* values) {
    std::vector<RegNamedValue> out;
    RegStatus s = ListRows(
        key, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY name", "list values",
        [&](Statement& q) {
            int64_t type = q.Int(1);
            std::string data = q.Bytes(2);
            std::string name = q.Bytes(0);
            // A name no value of the store's own can have: it would be exported, never imported.
            if (MalformedValue(type, data) || name.find('\0') != std::string::npos ||
                name.size() > kMaxValueNameLength) {
                // The type is spelled out because a lambda's return type cannot be deduced from
                // braces alone. One malformed value fails the whole listing.
                return RegStatus{
                    RegCode::kCorrupt,
                    path_ + ": the configuration store is damaged (malformed value " + name + ")"};
            }
            out.push_back({std::move(name), RegValue{static_cast<RegType>(type), std::move(data)}});
            return RegStatus::Ok();
        });
    if (!s.ok()) return s;
    *values = std::move(out);
    return RegStatus::Ok();
}

RegStatus SqliteRegistryStore::Flush(const RegKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    RegStatus s = EnsureOpenLocked();
    if (!s.ok()) return s;
    // The key only has to exist; the checkpoint below covers the whole store, not just this key.
    s = KeyExistsLocked(key.id);
    if (!s.ok()) return s;
    if (read_only_) return RegStatus::Ok();
    // A checkpoint syncs the log, copies it into the database file and empties it; it waits
    // (up to the busy time-out) for readers still using the log.
    int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // A checkpoint that is still held up by readers after the time-out counts as success: the
    // committed changes stay in the log for a later checkpoint.
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return Error(rc, "flush");
    return RegStatus::Ok();
}

void SqliteRegistryStore::CloseKey(const RegKey&) {
    // A key handle holds no resources of the connection.
}

}  // namespace oxqel
