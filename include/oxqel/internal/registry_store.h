// The machine-wide configuration store: hierarchical keys under one root, each holding named
// values of three types. Key and value names compare without regard to ASCII case and keep the
// case they were created with; a backslash separates the names of a key path. Names, paths and
// string values are UTF-8.
//
// A RegistryStore is safe for concurrent use by many threads; every operation is complete in
// itself (one transaction per write), so several processes may use the same store at once.
// Nothing is cached: every read sees the last committed write of any process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxqel {

enum class RegType : uint32_t {
    kString = 1,  // UTF-8 text; its size counts a terminating zero
    kBinary = 3,  // raw bytes
    kDword = 4,   // 32-bit number, four bytes little-endian
};

enum class RegAccess { kRead, kWrite };

enum class RegCode {
    kOk,
    kNotFound,         // key or value missing, or the key was deleted since it was opened
    kAccessDenied,     // write through a key opened for reading, or the store is read-only
    kHasSubkeys,       // a key with subkeys cannot be deleted
    kInvalidArgument,  // malformed path or name, or a value that does not fit its type
    kBusy,             // another process held the store longer than the busy time-out
    kNotAStore,        // the file is not a configuration store
    kCorrupt,          // the store file is damaged
    kIoError,          // the file cannot be opened, created, read or written
};

// Result of a store operation: a code and, on failure, a text that says what went wrong.
class [[nodiscard]] RegStatus {
public:
    RegStatus() = default;
    RegStatus(RegCode code, std::string message) : code_(code), message_(std::move(message)) {}
    static RegStatus Ok() { return {}; }

    bool ok() const { return code_ == RegCode::kOk; }
    RegCode code() const { return code_; }
    const std::string& message() const { return message_; }
    // The message, or a generic text for the code when there is none.
    std::string ToString() const;

private:
    RegCode code_ = RegCode::kOk;
    std::string message_;
};

struct RegValue {
    RegType type = RegType::kBinary;
    std::string data;  // text for kString, the bytes otherwise

    static RegValue Dword(uint32_t v);
    static RegValue String(std::string_view utf8);
    static RegValue Binary(const void* bytes, size_t size);

    // The value as the bytes a reader gets: a string with its terminating zero.
    std::string Bytes() const;
};

struct RegNamedValue {
    std::string name;
    RegValue value;
};

// An open key. It names the key by identity, not by path: once the key is deleted the handle
// answers kNotFound, even if a key of the same name is created again.
struct RegKey {
    int64_t id = 0;
    RegAccess access = RegAccess::kRead;
};

struct RegSubkey {
    std::string name;
    RegKey key;
};

class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    // Opens an existing key; an empty path names the root. Write access fails with
    // kAccessDenied when the store cannot be written.
    virtual RegStatus OpenKey(std::string_view path, RegAccess access, RegKey* key) = 0;
    // Opens a key for writing, creating it and its missing parents.
    virtual RegStatus CreateKey(std::string_view path, RegKey* key) = 0;
    // Deletes a key that has no subkeys, with its values; the root cannot be deleted.
    virtual RegStatus DeleteKey(std::string_view path) = 0;

    virtual RegStatus GetValue(const RegKey& key, std::string_view name, RegValue* value) = 0;
    // Writes a value; an existing value of the same name keeps its name's case.
    virtual RegStatus SetValue(const RegKey& key, std::string_view name, const RegValue& value) = 0;
    virtual RegStatus DeleteValue(const RegKey& key, std::string_view name) = 0;

    // Names of the subkeys and the values of a key, sorted without regard to case.
    virtual RegStatus ListSubkeys(const RegKey& key, std::vector<std::string>* names) = 0;
    virtual RegStatus ListValues(const RegKey& key, std::vector<RegNamedValue>* values) = 0;
    // Opens every subkey of a key for reading, named and sorted as ListSubkeys gives them, in one
    // listing: a walk down the tree costs one listing per key, whatever its depth.
    virtual RegStatus OpenSubkeys(const RegKey& key, std::vector<RegSubkey>* subkeys) = 0;

    // Makes every committed write durable in the store file.
    virtual RegStatus Flush(const RegKey& key) = 0;
    virtual void CloseKey(const RegKey& key) = 0;

    // Where the store lives, for messages.
    virtual std::string Location() const = 0;
};

// Forwards every call to another store, so that a test overrides only the call it wants to
// fail.
class ForwardingRegistryStore : public RegistryStore {
public:
    explicit ForwardingRegistryStore(std::shared_ptr<RegistryStore> target)
        : target_(std::move(target)) {}

    RegStatus OpenKey(std::string_view path, RegAccess access, RegKey* key) override {
        return target_->OpenKey(path, access, key);
    }
    RegStatus CreateKey(std::string_view path, RegKey* key) override {
        return target_->CreateKey(path, key);
    }
    RegStatus DeleteKey(std::string_view path) override { return target_->DeleteKey(path); }
    RegStatus GetValue(const RegKey& key, std::string_view name, RegValue* value) override {
        return target_->GetValue(key, name, value);
    }
    RegStatus SetValue(const RegKey& key, std::string_view name, const RegValue& value) override {
        return target_->SetValue(key, name, value);
    }
    RegStatus DeleteValue(const RegKey& key, std::string_view name) override {
        return target_->DeleteValue(key, name);
    }
    RegStatus ListSubkeys(const RegKey& key, std::vector<std::string>* names) override {
        return target_->ListSubkeys(key, names);
    }
    RegStatus ListValues(const RegKey& key, std::vector<RegNamedValue>* values) override {
        return target_->ListValues(key, values);
    }
    RegStatus OpenSubkeys(const RegKey& key, std::vector<RegSubkey>* subkeys) override {
        return target_->OpenSubkeys(key, subkeys);
    }
    RegStatus Flush(const RegKey& key) override { return target_->Flush(key); }
    void CloseKey(const RegKey& key) override { target_->CloseKey(key); }
    std::string Location() const override { return target_->Location(); }

private:
    std::shared_ptr<RegistryStore> target_;
};

// The store every configuration function uses. By default an SQLite store at the file that
// RegistryFilePath() names, opened again whenever that path changes; a store set with
// SetDefaultRegistryStore replaces it until it is reset with nullptr.
std::shared_ptr<RegistryStore> DefaultRegistryStore();
std::shared_ptr<RegistryStore> SetDefaultRegistryStore(std::shared_ptr<RegistryStore> store);

// The store file: OX_REGISTRY_FILE when set; else the system file when it exists or its folder
// exists or could be created and is writable; else the file in the user's state folder. Nothing
// is created: the folder is made when the store is first written (MakeStoreFolder).
std::string RegistryFilePath();
// Makes the folder of a store file that is about to be created: the system folder (mode 0750) or
// the user's state folder (0700), with their parents; true when the folder exists afterwards.
// Another folder (one OX_REGISTRY_FILE names) is not made.
bool MakeStoreFolder(const std::string& storeFile);

// Upper bounds of names, as the configuration relies on.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
// Names in a key path, the deepest key below the root: far more than any sane tree needs (the
// runtime's deepest keys lie a handful of levels down), and small enough that a walk of the tree
// and the paths it builds stay small.
inline constexpr size_t kMaxKeyDepth = 512;

}  // namespace oxqel
