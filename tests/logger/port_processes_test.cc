// The senders' processes from the router's port list: how often the list is fetched again.
#include "port_processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace oxqel::logger {
namespace {

class PortProcessesTest : public ::testing::Test {
protected:
    // The callbacks read members that are initialized after this one, so they may run only once
    // the fixture is built; the tests reach them first through Find.
    PortProcesses senders_{[this]() -> std::optional<PortProcesses::PortList> {
                               ++fetches_;
                               if (!reachable_) return std::nullopt;
                               return list_;
                           },
                           [this] { return now_; }};
    PortProcesses::PortList list_{{851, static_cast<uint32_t>(getpid())}};
    bool reachable_ = true;
    uint64_t now_ = 5000;
    int fetches_ = 0;
};

TEST_F(PortProcessesTest, AKnownPortCostsNoFetchUntilTheListIsASecondOld) {
    auto found = senders_.Find(851);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(found->program, ProgramOf(static_cast<uint32_t>(getpid())));
    EXPECT_FALSE(found->program.empty());
    // The list fetched at 5000 is now one millisecond short of its maximum age, so one fetch
    // answers all 101 lookups.
    now_ += PortProcesses::kMaxAgeMs - 1;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(senders_.Find(851));
    EXPECT_EQ(fetches_, 1);
    // The port changed hands.
    list_[851] = 1;
    // Its age is now exactly kMaxAgeMs, which already counts as too old.
    now_ += 1;
    EXPECT_EQ(senders_.Find(851)->pid, 1u);
    EXPECT_EQ(fetches_, 2);
}

TEST_F(PortProcessesTest, AnUnknownPortIsLookedForAtOnceThenOnceASecond) {
    ASSERT_TRUE(senders_.Find(851));
    list_[32768] = 77;  // registered since the list was fetched
    EXPECT_EQ(senders_.Find(32768)->pid, 77u);
    EXPECT_EQ(fetches_, 2);
    // The clock has not moved since the fetch for 32768, yet the first of these misses fetches
    // again, 2 to 3; the other 99 do not.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(senders_.Find(40000));
    EXPECT_EQ(fetches_, 3);
    now_ += PortProcesses::kMaxAgeMs;
    EXPECT_FALSE(senders_.Find(40000));
    EXPECT_EQ(fetches_, 4);
}

TEST_F(PortProcessesTest, ARouterThatCannotBeAskedLeavesTheLastList) {
    ASSERT_TRUE(senders_.Find(851));
    reachable_ = false;
    now_ += PortProcesses::kMaxAgeMs;
    // The fetch fails and the old list still answers, past its age; a port it lacks stays unknown.
    EXPECT_TRUE(senders_.Find(851));
    EXPECT_FALSE(senders_.Find(1));
    EXPECT_EQ(ProgramOf(0), "");
}

}  // namespace
}  // namespace oxqel::logger
