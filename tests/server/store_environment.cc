// Every server of these tests reads the configuration store when it is made: the program gets a
// store file of its own, so no machine's settings reach the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("oxqel-symbols-" + std::to_string(::getpid()) + ".db");
        setenv("OX_REGISTRY_FILE", path_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(path_.string() + suffix, ec);
        }
    }

private:
    std::filesystem::path path_;
};

const ::testing::Environment* const kStore =
    ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

}  // namespace
