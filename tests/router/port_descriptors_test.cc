// What a port costs in descriptors: three (its two router connections and its receive thread's
// wait), so that 300 ports and blocking clients fit in one process under the usual limit of
// 1024 open descriptors.
#include <dirent.h>
#include <gtest/gtest.h>
#include <oxqel/sync.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "router/port_fixture.h"

namespace oxqel::test {
namespace {

int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n - 1;  // the listing's own
}

// Keeps the process's limit of open descriptors at limit while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0 && saved_.rlim_max >= limit;
        rlimit lower{limit, saved_.rlim_max};
        ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lower) == 0;
    }
    ~DescriptorLimit() {
        if (ok_) (void)setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST_F(PortTest, ThreeHundredPortsFitUnderALimitOf1024) {
    constexpr int kPorts = 300;
    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    // What the process opens once (its store) comes with a first port, gone again here.
    std::make_unique<CRovR3Port>(0, 1, "fd-warm-up").reset();
    const int base = OpenDescriptors();
    std::vector<std::unique_ptr<CRovR3Port>> ports;
    for (int i = 0; i < kPorts; ++i) {
        if (i % 2) {
            ports.push_back(std::make_unique<CQelSync>(0, 1, "fd-client"));
        } else {
            ports.push_back(std::make_unique<CRovR3Port>(0, 1, "fd-port"));
        }
        ASSERT_EQ(ports.back()->RovPortConnected(), 1)
            << "port " << i << ", error " << ports.back()->RovGetLastError();
    }
    // Each receive thread makes its wait's descriptor as it first waits.
    const int expected = base + 3 * kPorts;
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() >= expected; }));
    EXPECT_EQ(OpenDescriptors(), expected);
    ports.clear();
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == base; }))
        << "the ports' descriptors are closed";
}

}  // namespace
}  // namespace oxqel::test
