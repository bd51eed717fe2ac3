// Many threads and processes using one store at once, and a writer that dies mid-way.
#include <oxqel/config.h>
#include <sys/mman.h>

#include <thread>

#include "test_support.h"

namespace {

using oxtest::ChildProcess;
using oxtest::HelperPath;
using oxtest::kSystem;

// Puts concurrent load on the configuration store and the shared data area, then checks what
// survived. Writers are helper processes or threads of this process, and each value is derived
// from its number, so a lost or mixed-up write shows on reading back. The store tests create the
// system key before any writer starts, and the shared check opens that key for each verification.
class ConcurrencyTest : public oxtest::StoreTest {
protected:
    void ExpectUserPaths(uint32_t first, uint32_t count) {
        oxqel::RegKey key;
        ASSERT_TRUE(store().OpenKey(kSystem, oxqel::RegAccess::kRead, &key).ok());
        for (uint32_t n = first; n < first + count; ++n) {
            oxqel::RegValue v;
            ASSERT_TRUE(store().GetValue(key, "UserPath" + std::to_string(n), &v).ok()) << n;
            EXPECT_EQ(v.data, "value-" + std::to_string(n));
        }
    }
};

TEST_F(ConcurrencyTest, EightProcessesWritingAtOnceLoseNothing) {
    constexpr uint32_t kProcesses = 8, kWrites = 500;
    CreateKey(kSystem);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (uint32_t p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{HelperPath(), "write-user-paths", std::to_string(p * kWrites),
                                     std::to_string(kWrites)}));
    }
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
    ExpectUserPaths(0, kProcesses * kWrites);
    oxqel::RegKey key;
    ASSERT_TRUE(store().OpenKey(kSystem, oxqel::RegAccess::kRead, &key).ok());
    std::vector<oxqel::RegNamedValue> values;
    ASSERT_TRUE(store().ListValues(key, &values).ok());
    EXPECT_EQ(values.size(), kProcesses * kWrites);
    oxqel::RegStatus s = store().CheckIntegrity();
    EXPECT_TRUE(s.ok()) << s.ToString();
}

TEST_F(ConcurrencyTest, WriterKilledMidWayLosesNothingItCommitted) {
    CreateKey(kSystem);
    ChildProcess writer({HelperPath(), "write-user-paths", "0", "100000"});
    std::string line;
    uint32_t committed = 0;
    for (int i = 0; i < 300 && writer.ReadLine(&line); ++i)
        committed = static_cast<uint32_t>(std::stoul(line)) + 1;
    writer.Kill();
    EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
    ASSERT_GT(committed, 0u);
    ExpectUserPaths(0, committed);
    oxqel::RegStatus s = store().CheckIntegrity();
    EXPECT_TRUE(s.ok()) << s.ToString();
    // The store takes writes again at once.
    EXPECT_EQ(OrxRegWriteUserPathW(999999, L"after"), 1);
}

TEST_F(ConcurrencyTest, ThreadsShareTheLibrarysStore) {
    constexpr uint32_t kThreads = 8, kWrites = 100;
    CreateKey(kSystem);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kWrites; ++i) {
                uint32_t n = t * kWrites + i;
                CStringW text;
                text.Format(L"value-%u", n);
                CStringW back;
                if (OrxRegWriteUserPathW(n, text) != 1 || OrxRegReadUserPathW(n, back) != 1 ||
                    !(back == text))
                    ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    ExpectUserPaths(0, kThreads * kWrites);
}

TEST(DataAreaConcurrencyTest, SlotsAreWholeUnitsUnderConcurrentUse) {
    std::string name = "/oxqel-test-stress-" + std::to_string(getpid());
    oxtest::ProcessResult r =
        oxtest::RunProcess({HelperPath(), "area-stress"}, {{"OX_SHM_NAME", name}});
    shm_unlink(name.c_str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
