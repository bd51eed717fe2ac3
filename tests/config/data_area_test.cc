// The data area shared by every process that has the library loaded.
#include <oxqel/config.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shared_area.h"
#include "platform/wait_until.h"
#include "test_support.h"

namespace {

using oxtest::ChildProcess;
using oxtest::HelperPath;
using oxtest::RunProcess;

// Exercises the data area at its bounds, across processes, and in the choice of its name. Most of
// the sharing is observed through helper processes: one sets a slot and holds the area until its
// stdin closes, while a short-lived one attaches, prints a slot and exits. The order of closing,
// waiting and reading decides what each test proves, because the content is expected to last only
// as long as some process holds the area.
TEST(DataAreaTest, IndexBounds) {
    // Recognisable starting values show that a refused call leaves both outputs untouched.
    void* area = reinterpret_cast<void*>(0x1);
    uint32_t count = 12345;
    EXPECT_EQ(ORXSysGetDataArea(200, area, count), 0);
    EXPECT_EQ(area, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(count, 12345u);
    EXPECT_EQ(ORXSysGetULong(200), 0u);
    EXPECT_EQ(ORXSysSetULong(200, 1), 0);
    EXPECT_EQ(ORXSysSetULong(0xFFFFFFFF, 1), 0);

    void* first = nullptr;
    ASSERT_EQ(ORXSysGetDataArea(0, first, count), 1);
    // The count runs from the requested slot to the end: 200 - 0 = 200 here, 200 - 199 = 1 below.
    EXPECT_EQ(count, 200u);
    void* last = nullptr;
    ASSERT_EQ(ORXSysGetDataArea(199, last, count), 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(static_cast<uint32_t*>(last), static_cast<uint32_t*>(first) + 199);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(uint32_t), 0u);
    // The pointer and the accessors see the same slot.
    EXPECT_EQ(std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(last)).load(), ORXSysGetULong(199));
}

// Each test uses an area name of its own, so runs side by side never meet.
class SharedAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id separates parallel runs, the counter separates tests within one run.
        name_ = "/oxqel-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        env_ = {{"OX_SHM_NAME", name_}};
    }
    void TearDown() override { shm_unlink(name_.c_str()); }

    // Whether the area's object has a name: every process that held it has gone when not.
    bool Named() const { return access(("/dev/shm" + name_).c_str(), F_OK) == 0; }

    std::string Get(uint32_t index) {
        oxtest::ProcessResult r =
            RunProcess({HelperPath(), "area-get", std::to_string(index)}, env_);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    // A child that set a slot and holds the area until its stdin closes.
    std::unique_ptr<ChildProcess> Hold(uint32_t index, uint32_t value) {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{HelperPath(), "area-hold", std::to_string(index),
                                     std::to_string(value)},
            env_);
        std::string line;
        EXPECT_TRUE(child->ReadLine(&line));
        EXPECT_EQ(line, "ready");
        return child;
    }

    std::string name_;
    std::map<std::string, std::string> env_;
};

TEST_F(SharedAreaTest, SecondProcessSeesTheFirstOnesWrite) {
    auto holder = Hold(5, 7);
    EXPECT_EQ(Get(5), "7\n");
    EXPECT_EQ(Get(6), "0\n");
    // End of input makes the helper print its slot once more and exit.
    holder->CloseStdin();
    std::string line;
    ASSERT_TRUE(holder->ReadLine(&line));
    EXPECT_EQ(line, "7");
    EXPECT_EQ(holder->Wait(), 0);
}

TEST_F(SharedAreaTest, AreaStartsFromZerosWhenNoProcessHeldIt) {
    auto holder = Hold(5, 7);
    EXPECT_TRUE(Named());
    holder->CloseStdin();
    EXPECT_EQ(holder->Wait(), 0);
    EXPECT_FALSE(Named()) << "the last process to leave removes it";
    EXPECT_EQ(Get(5), "0\n");
    EXPECT_FALSE(Named());
}

TEST_F(SharedAreaTest, AreaLivesAsLongAsAnyProcessHoldsIt) {
    auto first = Hold(5, 7);
    auto second = Hold(6, 8);  // attaches while the first holds it
    first->CloseStdin();
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(Get(5), "7\n");
    EXPECT_EQ(Get(6), "8\n");
    EXPECT_TRUE(Named());
    second->CloseStdin();
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_FALSE(Named());
    EXPECT_EQ(Get(5), "0\n");
}

TEST_F(SharedAreaTest, KilledHolderLeavesNoStaleArea) {
    auto holder = Hold(9, 99);
    holder->Kill();
    EXPECT_EQ(holder->Wait(), 128 + SIGKILL);
    EXPECT_TRUE(Named()) << "a killed process cannot remove it";
    EXPECT_EQ(Get(9), "0\n");
    EXPECT_FALSE(Named()) << "the next process to leave does";
}

// A child forked by the last holder holds the area from the fork on, also when its parent
// leaves at once.
TEST_F(SharedAreaTest, AForkedChildHoldsTheAreaWhenItsParentLeaves) {
    ChildProcess parent({HelperPath(), "area-fork-hold", "4", "44"}, env_);
    EXPECT_EQ(parent.Wait(), 0);
    std::string line;
    ASSERT_TRUE(parent.ReadLine(&line));  // from the child, on the same pipe
    EXPECT_EQ(line, "ready");
    EXPECT_TRUE(Named());
    EXPECT_EQ(Get(4), "44\n");
    parent.CloseStdin();
    ASSERT_TRUE(parent.ReadLine(&line));
    EXPECT_EQ(line, "44");
    EXPECT_TRUE(oxqel::test::WaitUntil([&] { return !Named(); })) << "the child left last";
}

// Processes that come and go at once never hold an area that a leaving process removed: each
// finds the object it holds under the name.
TEST_F(SharedAreaTest, ProcessesComingAndGoingShareTheNamedArea) {
    constexpr int kThreads = 8, kProcessesEach = 30;
    std::atomic<int> named{0};
    std::vector<std::string> others;
    std::mutex othersLock;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kProcessesEach; ++i) {
                oxtest::ProcessResult r = RunProcess({HelperPath(), "area-check"}, env_);
                if (r.exit_code == 0 && r.out == "named\n") {
                    ++named;
                } else {
                    std::lock_guard<std::mutex> hold(othersLock);
                    others.push_back(std::to_string(r.exit_code) + " " + r.out + r.err);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(named.load(), kThreads * kProcessesEach) << (others.empty() ? "" : others.front());
    EXPECT_FALSE(Named());
}

TEST_F(SharedAreaTest, OneAttachmentPerProcessAndName) {
    // 800 bytes are 200 slots of 4 bytes, the count the bounds test expects.
    auto a = oxqel::SharedArea::Attach(name_, 800);
    auto b = oxqel::SharedArea::Attach(name_, 800);
    ASSERT_TRUE(a->is_shared());
    EXPECT_TRUE(a->was_first());
    EXPECT_EQ(a.get(), b.get());
    static_cast<uint32_t*>(a->data())[3] = 42;
    // A child holding the same name sees this process's slot.
    EXPECT_EQ(Get(3), "42\n");
    auto other = oxqel::SharedArea::Attach(name_ + "-other", 800);
    EXPECT_NE(other->data(), a->data());
    EXPECT_EQ(static_cast<uint32_t*>(other->data())[3], 0u);
    // TearDown unlinks only name_, so this second name is removed here.
    shm_unlink((name_ + "-other").c_str());
}

TEST(DataAreaNameTest, EnvironmentNamesTheArea) {
    setenv("OX_SHM_NAME", "mine", 1);
    EXPECT_EQ(oxqel::DataAreaName(), "/mine");
    setenv("OX_SHM_NAME", "/yours", 1);
    EXPECT_EQ(oxqel::DataAreaName(), "/yours");
    // Removing the variable exposes the default name and keeps the setting from reaching later
    // tests in this process.
    unsetenv("OX_SHM_NAME");
    EXPECT_EQ(oxqel::DataAreaName(), "/oxqel-data-area");
}

}  // namespace
