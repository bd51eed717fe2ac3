// The blocking client under load from many threads at once, and the progress variant's callback
// during a real wait.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sync_fixture.h"

namespace {

using namespace oxqel::test;
namespace dev = oxqel::test::device;

// Gives each test a router and one device. The tests bring their own clients, because one needs
// the plain client shared by many threads and the other the progress variant.
class ThreadsTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        device_ = StartDevice();
    }
    RovAddr_ device_;
};

// 16 threads on one client, each writing and reading its own bytes of the device.
void ExpectEachThreadGetsItsOwnAnswers(RovAddr_ device) {
    CQelSync client;
    ASSERT_EQ(client.RovPortConnected(), 1);
    ASSERT_EQ(client.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    constexpr uint32_t kThreads = 16;
    constexpr uint32_t kRounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t offset = t * 64;
            for (uint32_t r = 0; r < kRounds; ++r) {
                uint8_t out[8];
                oxqel::le::Store32(out, t);
                oxqel::le::Store32(out + 4, r);
                uint8_t in[8] = {};
                uint32_t count = 0;
                // Alternate a write plus a read with one read-write.
                if (r % 2 == 0) {
                    if (client.QelSyncWriteReq(device, dev::kIgMemory, offset, 8, out) != 0 ||
                        client.QelSyncReadReq(device, dev::kIgMemory, offset, 8, in, count) != 0) {
                        ++failures;
                        continue;
                    }
                } else if (client.QelSyncReadWriteReq(device, dev::kIgMemory, offset, 8, in, 8, out,
                                                      count) != 0) {
                    ++failures;
                    continue;
                }
                if (count != 8 || std::memcmp(in, out, 8) != 0) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(ThreadsTest, ManyThreadsOnOneClientEachGetTheirOwnAnswers) {
    ExpectEachThreadGetsItsOwnAnswers(device_);
}

// The environment variable switches the low-latency mode on for the router, the device and the
// client alike: every hop spins after traffic.
class LowLatencyThreadsTest : public ThreadsTest {
protected:
    void SetUp() override {
        setenv("OX_LOW_LATENCY", "on", 1);
        ThreadsTest::SetUp();
    }
    void TearDown() override { unsetenv("OX_LOW_LATENCY"); }
};

TEST_F(LowLatencyThreadsTest, ManyThreadsOnOneClientEachGetTheirOwnAnswers) {
    CQelSync probe;
    EXPECT_EQ(probe.RovGetLowLatency(), 50u);
    ExpectEachThreadGetsItsOwnAnswers(device_);
}

// The state is static because the callback is a plain function that gets nothing but a user number
// and a time. It therefore outlives a test and is reset before use.
struct ProgressCalls {
    static int Record(uint32_t user, uint32_t elapsed) {
        std::lock_guard lock(mutex);
        calls.push_back({user, elapsed});
        return stopFirst ? 1 : 0;
    }
    static inline std::mutex mutex;
    static inline std::vector<std::pair<uint32_t, uint32_t>> calls;
    static inline bool stopFirst = false;
};

TEST_F(ThreadsTest, ProgressCallbackReportsEachIntervalUntilTheTimeOut) {
    CQelSyncProgress client;
    ASSERT_EQ(client.RovPortConnected(), 1);
    ASSERT_EQ(client.QelSyncSetTimeout(500), 0);
    client.QelSyncSetProgress(&ProgressCalls::Record, 42, 100);
    // Two requests stay unanswered, one for each of the next two calls; the third call is answered
    // again.
    SetAnswerMode(device_, dev::kNeverAnswer, 0, 2);
    uint16_t qs = 0, ds = 0;
    ProgressCalls::calls.clear();
    ProgressCalls::stopFirst = false;
    EXPECT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds),
              static_cast<int32_t>(oxqel::kQelErrTimeout));
    {
        // A time-out of 500 in steps of 100 gives five slices. Each report carries the time before
        // its slice, so the first is 0, the last 400, and 500 does not appear.
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {42, 0}, {42, 100}, {42, 200}, {42, 300}, {42, 400}};
        // The lock ends with this block. Held any longer, it would block Record during the next
        // call.
        std::lock_guard lock(ProgressCalls::mutex);
        EXPECT_EQ(ProgressCalls::calls, expected);
        ProgressCalls::calls.clear();
        ProgressCalls::stopFirst = true;
    }
    // A callback that returns non-zero ends the wait at once.
    EXPECT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds),
              static_cast<int32_t>(oxqel::kQelErrTimeout));
    {
        std::lock_guard lock(ProgressCalls::mutex);
        // One report instead of five shows that the wait ended at the first non-zero return.
        EXPECT_EQ(ProgressCalls::calls.size(), 1u);
    }
    // Answered calls do not call it. The callback comes when a slice passes without the
    // answer, so the one slice is made long enough for any answer to come first.
    ProgressCalls::calls.clear();
    ASSERT_EQ(client.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    client.QelSyncSetProgress(&ProgressCalls::Record, 42, static_cast<int32_t>(kGenerousMs));
    EXPECT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds), 0);
    std::lock_guard lock(ProgressCalls::mutex);
    EXPECT_TRUE(ProgressCalls::calls.empty());
}

}  // namespace
