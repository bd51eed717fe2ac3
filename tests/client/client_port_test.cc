// The typed client's port against the soft PLC on a real router: its blocking calls take their
// own confirmations off the port while registrations, deletions and notification streams go
// through the receive thread, in order.
#include "client/client_port.h"

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oxqel/softplc_fixture.h"

namespace {

using namespace oxqel::test;

// Reads on three threads, and on a fourth registrations and deletions of cyclic notifications,
// round after round. Every notification's handle was confirmed (its Confirmed callback ran)
// before its first item came, and the callback and the items ran on the receive thread alone,
// never on a thread that waits for its own confirmation.
TEST_F(SoftPlcTest, ClientPortCallsTakeTheirAnswersWhileWatchesRun) {
    std::mutex lock;
    std::set<uint32_t> confirmed;
    std::set<std::thread::id> deliverers;
    std::atomic<size_t> items{0}, unconfirmed{0};
    oxqel::ClientPort port("porttest",
                           [&](const RovAddr_&, const uint8_t* stream, uint32_t length) {
                               // The stream is checked: every block and item lies inside it.
                               const uint8_t* end = stream + length;
                               const uint32_t blocks = oxqel::le::Load32(stream);
                               const uint8_t* at = stream + 4;
                               std::lock_guard<std::mutex> g(lock);
                               deliverers.insert(std::this_thread::get_id());
                               for (uint32_t b = 0; b < blocks && at + 12 <= end; ++b) {
                                   const uint32_t count = oxqel::le::Load32(at + 8);
                                   at += 12;
                                   for (uint32_t i = 0; i < count && at + 8 <= end; ++i) {
                                       const uint32_t handle = oxqel::le::Load32(at);
                                       at += 8 + oxqel::le::Load32(at + 4);
                                       if (!confirmed.count(handle)) ++unconfirmed;
                                       ++items;
                                   }
                               }
                           });
    ASSERT_EQ(port.RovConnect(0xFFFF, 4096, 80), 1);
    RovAddr_ plc(port.RovGetNetId(), 851);

    // A handle of MAIN.COUNTER for the reads by handle.
    const char name[] = "MAIN.COUNTER";
    uint8_t handleBytes[4];
    ASSERT_EQ(port.QelSyncReadWriteReq(plc, oxqel::kQelIgSymHandleByName, 0, 4, handleBytes,
                                       sizeof name - 1, name),
              0);
    const uint32_t handle = oxqel::le::Load32(handleBytes);

    std::atomic<bool> stop{false};
    std::atomic<size_t> reads{0}, failedReads{0};
    std::mutex readerLock;
    std::set<std::thread::id> readers;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            {
                std::lock_guard<std::mutex> g(readerLock);
                readers.insert(std::this_thread::get_id());
            }
            while (!stop) {
                uint32_t v = 0;
                uint16_t state = 0, deviceState = 0;
                const bool ok =
                    port.QelSyncReadReq(plc, oxqel::kQelIgSymValueByHandle, handle, 4, &v) == 0 &&
                    port.QelSyncReadStateReq(plc, &state, &deviceState) == 0;
                ++(ok ? reads : failedReads);
            }
        });
    }

    constexpr size_t kRounds = 10, kPerRound = 20;
    for (size_t round = 0; round < kRounds; ++round) {
        QelNotificationAttrib a{4, QELTRANS_SERVERCYCLE, 0, 10000, {}};  // every 1 ms
        std::vector<oxqel::ClientPort::Registration> regs(
            kPerRound, {oxqel::kQelIgSymValueByHandle, handle, a});
        port.AddNotifications(plc, &regs, [&](size_t, uint32_t h) {
            std::lock_guard<std::mutex> g(lock);
            deliverers.insert(std::this_thread::get_id());
            confirmed.insert(h);
        });
        std::vector<uint32_t> handles;
        for (const auto& r : regs) {
            EXPECT_EQ(r.result, 0u);
            if (r.result == 0) handles.push_back(r.handle);
        }
        const size_t before = items;
        EXPECT_TRUE(WaitUntil([&] { return items >= before + kPerRound; }));
        for (uint32_t r : port.DeleteNotifications(plc, handles)) EXPECT_EQ(r, 0u);
    }
    stop = true;
    for (auto& t : threads) t.join();

    EXPECT_GT(reads, 0u);
    EXPECT_EQ(failedReads, 0u);
    EXPECT_EQ(unconfirmed, 0u);
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(deliverers.size(), 1u);
    EXPECT_EQ(readers.count(*deliverers.begin()), 0u);
    EXPECT_NE(*deliverers.begin(), std::this_thread::get_id());
    (void)port.RovDisconnect();
}

}  // namespace
