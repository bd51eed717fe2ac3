// Shared pieces of the configuration tests: a private store file per test, seeding through a
// connection of its own, and real child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oxqel/internal/sqlite_registry_store.h"

namespace oxtest {

inline constexpr const char* kProduct = "Software\\Vandrel\\Orlix3";
inline constexpr const char* kSystem = "Software\\Vandrel\\Orlix3\\System";
inline constexpr const char* kOlderSystem = "Software\\Vandrel\\Orlix\\System";
inline constexpr const char* kPlc = "Software\\Vandrel\\Orlix3\\Plc";

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each test gets its own store file, named by OX_REGISTRY_FILE for the library and for the
// child processes it starts; the test seeds and inspects it through a second connection.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& store_path() const { return store_path_; }
    oxqel::SqliteRegistryStore& store() { return *store_; }

    void CreateKey(const std::string& key);
    void SetString(const std::string& key, const std::string& name, const std::string& text);
    void SetDword(const std::string& key, const std::string& name, uint32_t v);
    void SetBinary(const std::string& key, const std::string& name, const std::string& bytes);
    // The value, or nullopt-like empty type when missing: returns false when missing.
    bool GetValue(const std::string& key, const std::string& name, oxqel::RegValue* value);
    bool KeyExists(const std::string& key);

    std::unique_ptr<TempDir> dir_;

private:
    std::string store_path_;
    std::unique_ptr<oxqel::SqliteRegistryStore> store_;
};

struct ProcessResult {
    int exit_code = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs a program to its end with the extra environment entries, feeding input on stdin.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = "");

// A running child with pipes to its stdin and stdout.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its stdout, waiting at most timeout; false at the end or on time-out.
    bool ReadLine(std::string* line, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void CloseStdin();
    void Kill();
    // Waits for the end; the exit code, or 128 + signal.
    int Wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffered_;
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Runs SQL on a store file through a connection of its own, past every check of the store: how
// a test makes the damage only a broken disk or a hand edit leaves.
void ExecSql(const std::string& file, const std::string& sql);

std::string HelperPath();
std::string OxregPath();

}  // namespace oxtest
