// CQelSync without a router: the confirmation handlers filling waiting calls, the removal of a
// pending call when the lock comes late, the refusals that send nothing, and the time-out policy
// read from the configuration store.
#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/config_key.h"
#include "platform/mutex.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"
#include "services/qel_notification_table.h"
#include "services/qel_pending_request.h"
#include "services/sync_wait.h"

namespace {

using oxqel::QelPendingRequest;
using oxqel::test::WaitUntil;

const RovAddr_ kServer(RovNetId_{{10, 1, 1, 1, 1, 1}}, 851);

// Every client reads the node's net id from the store when it is made: each test has a store of
// its own, so no store of the machine is read or created.
class QelSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest makes a new fixture object for each test, so folder_ is new too. If it could
        // not be made, the test stops here, before the variable points at "/store.db" in the root
        // folder.
        ASSERT_FALSE(folder_.Path().empty());
        setenv("OX_REGISTRY_FILE", (folder_.Path() + "/store.db").c_str(), 1);
    }
    // Runs before folder_ is destroyed, so the variable never names the folder while it is going
    // away.
    void TearDown() override { unsetenv("OX_REGISTRY_FILE"); }

private:
    oxqel::test::TempFolder folder_;
};

// A waiting call with an event of its own, as a caller's thread gives it.
struct Pending : QelPendingRequest {
    Pending() { event = &own; }
    oxqel::Event own{oxqel::EventReset::kAuto};
};

// An unconnected client whose map, lock and table a test reaches.
class OpenClient : public CQelSync {
public:
    OpenClient() : CQelSync(0, 0, "test") {}
    // Puts p into the map as a blocking call would and returns its id. The command id is what a
    // confirmation is matched against, and the handlers write through the stored pointer, so p
    // must stay alive until its confirmation has run. No lock is taken here: call it only while no
    // other thread uses the client.
    uint32_t Enter(QelPendingRequest& p, uint16_t commandId) {
        const uint32_t id = *map->ChooseId(CQelReqMap::Counter::kAdvance);
        p.commandId = commandId;
        EXPECT_TRUE(map->Insert(id, &p));
        return id;
    }
    // Takes the client's lock without a limit, so it blocks for as long as another thread holds
    // it. The late-lock test calls it only after joining the holder.
    bool Waiting(uint32_t id) {
        oxqel::MutexLock lock(*clientMutex, oxqel::kWaitInfinite);
        return map->Contains(id);
    }
    size_t Records() { return table->Count(); }
    oxqel::Mutex& Lock() { return *clientMutex; }
    // Hands the end of a call a wait result of the test's choosing, so a time-out can be played
    // through without a request having been sent.
    int32_t End(uint32_t id, const oxqel::ConfirmationWait& wait) { return EndWait(id, wait); }
    bool Record(const RovAddr_& server, uint32_t handle) {
        return table->Insert(server, handle, {});
    }
};

TEST_F(QelSyncTest, ReadConfirmationCopiesOnSuccessAndCountsTheSmallerLength) {
    struct Case {
        uint32_t result, bufferSize, received;
        uint32_t count;
        bool copied;
    };
    const Case cases[] = {
        {0, 100, 40, 40, true},
        {0, 100, 200, 100, true},
        {0x710, 100, 6, 6, false},  // an error answer copies nothing but reports its length
        {0x710, 100, 0, 0, false},
    };
    uint8_t answer[200];
    for (size_t i = 0; i < sizeof answer; ++i) answer[i] = static_cast<uint8_t>(i + 1);
    for (const Case& c : cases) {
        OpenClient client;
        uint8_t buf[101];
        std::memset(buf, 0xEE, sizeof buf);
        Pending p;
        p.data = buf;
        p.length = c.bufferSize;
        RovAddr_ server = kServer;
        const uint32_t id = client.Enter(p, oxqel::kQelCmdRead);
        client.QelReadCon(server, id, c.result, c.received, answer);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.length, c.count);
        EXPECT_EQ(buf[0], c.copied ? 1 : 0xEE);
        EXPECT_EQ(buf[c.count], 0xEE);
        EXPECT_EQ(p.event->Wait(0), oxqel::WaitResult::kFirst);
    }
}

TEST_F(QelSyncTest, ReadWriteConfirmationCopiesWhateverTheResult) {
    OpenClient client;
    uint8_t buf[4] = {};
    Pending p;
    p.data = buf;
    p.length = 4;
    RovAddr_ server = kServer;
    const uint32_t id = client.Enter(p, oxqel::kQelCmdReadWrite);
    uint8_t answer[] = {7, 7};
    client.QelReadWriteCon(server, id, 0x710, 2, answer);
    EXPECT_EQ(p.result, 0x710u);
    EXPECT_EQ(p.length, 2u);
    EXPECT_EQ(buf[1], 7);
}

TEST_F(QelSyncTest, DeviceInfoStateAndNotificationConfirmationsFillTheCaller) {
    OpenClient client;
    RovAddr_ server = kServer;

    char name[16];
    QelVersion version{};
    Pending info;
    info.name = &name;
    info.version = &version;
    char received[16];
    std::memset(received, 'N', sizeof received);  // 16 bytes, no terminator: copied as they are
    client.QelReadDeviceInfoCon(server, client.Enter(info, oxqel::kQelCmdReadDeviceInfo), 0,
                                received, QelVersion{1, 2, 3});
    EXPECT_EQ(std::memcmp(name, received, 16), 0);
    EXPECT_EQ(version.build, 3);

    uint16_t qs = 0, ds = 0;
    Pending state;
    state.qelState = &qs;
    state.deviceState = &ds;
    client.QelReadStateCon(server, client.Enter(state, oxqel::kQelCmdReadState), 0, 5, 9);
    EXPECT_EQ(qs, 5);
    EXPECT_EQ(ds, 9);

    uint32_t handle = 0;
    Pending add;
    add.handle = &handle;
    client.QelAddDeviceNotificationCon(
        server, client.Enter(add, oxqel::kQelCmdAddDeviceNotification), 0, 77);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(add.result, 0u);
    EXPECT_EQ(client.Records(), 1u);
}

TEST_F(QelSyncTest, NotificationConfirmedIntoAFullTableIs0x751WithTheHandleWritten) {
    OpenClient client;
    for (uint32_t h = 0; h < oxqel::NotificationTable::kCapacity; ++h) {
        ASSERT_TRUE(client.Record(kServer, 1000 + h));
    }
    RovAddr_ server = kServer;
    uint32_t handle = 0;
    Pending add;
    add.handle = &handle;
    client.QelAddDeviceNotificationCon(
        server, client.Enter(add, oxqel::kQelCmdAddDeviceNotification), 0, 5);
    EXPECT_EQ(handle, 5u);
    EXPECT_EQ(add.result, oxqel::kQelErrNotificationTableFull);

    // The 1025th registration is refused before anything is sent: this client is not even
    // connected, so a send would have failed with 13.
    QelNotificationAttrib attrib{};
    EXPECT_EQ(client.QelSyncAddDeviceNotificationReq(
                  server, 1, 2, &attrib, static_cast<QelNotificationCallback>(nullptr), 0, &handle),
              static_cast<int32_t>(oxqel::kQelErrNotificationTableFull));
    EXPECT_EQ(client.QelSyncDelDeviceNotificationReq(server, 4),
              static_cast<int32_t>(oxqel::kQelErrNotificationHandleInvalid));
}

TEST_F(QelSyncTest, ConfirmationsForNobodyOrAnotherServiceAreDropped) {
    OpenClient client;
    RovAddr_ server = kServer;
    uint16_t qs = 1;
    Pending state;
    state.qelState = &qs;
    const uint32_t id = client.Enter(state, oxqel::kQelCmdReadState);
    client.QelWriteCon(server, id, 0x701);            // another service's answer
    client.QelReadStateCon(server, id + 1, 0, 9, 9);  // an id nobody waits for
    EXPECT_EQ(state.result, 0u);
    EXPECT_EQ(qs, 1);
    EXPECT_EQ(state.event->Wait(0), oxqel::WaitResult::kTimeout);
}

TEST_F(QelSyncTest, PendingCallLeavesTheMapEvenWhenTheLockComesLate) {
    oxqel::ManualClock clock;
    oxqel::ScopedDefaultClock scope(clock);
    OpenClient client;
    Pending p;
    const uint32_t id = client.Enter(p, oxqel::kQelCmdRead);

    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        ASSERT_TRUE(client.Lock().Lock(0));
        held = true;
        while (!release) std::this_thread::yield();
        ASSERT_TRUE(client.Lock().Unlock());
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));

    std::atomic<int32_t> result{-1};
    std::thread caller([&] { result = client.End(id, {oxqel::WaitResult::kTimeout, 0}); });
    ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() == 1; }));
    clock.Advance(5000);  // the 5000 ms for the lock are over
    // The call does not return while its record is still in the map.
    ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() == 0; }));
    EXPECT_EQ(result, -1);
    release = true;
    caller.join();
    holder.join();
    EXPECT_EQ(result, static_cast<int32_t>(oxqel::kRovErrSyncSystem));
    EXPECT_FALSE(client.Waiting(id));
}

TEST_F(QelSyncTest, UnconnectedClientReportsThePortErrorAndForgetsTheCall) {
    OpenClient client;
    RovAddr_ server = kServer;
    uint8_t buf[4];
    // Starts at a value that is not the buffer size, so the 4 expected below must have been
    // written by the call.
    uint32_t count = 99;
    EXPECT_EQ(client.QelSyncReadReq(server, 1, 2, 4, buf, count),
              static_cast<int32_t>(oxqel::kRovErrNotConnected));
    EXPECT_EQ(count, 4u);  // no confirmation: the buffer size
    EXPECT_FALSE(client.Waiting(1));
    // A null pointer with a length of 4 gives the parameter error and not the port error, so the
    // arguments are checked before the port is used.
    EXPECT_EQ(client.QelSyncWriteReq(server, 1, 2, 4, nullptr),
              static_cast<int32_t>(oxqel::kQelErrInvalidParamAtServiceCall));
}

TEST_F(QelSyncTest, TimeOutPolicyReadsTheStoreAtEveryConsultation) {
    oxqel::TimeoutPolicy& policy = oxqel::ConfiguredTimeoutPolicy();
    EXPECT_FALSE(policy.DebugMode());
    EXPECT_FALSE(policy.RuntimeSwitch());
    oxqel::ConfigKey system;
    // The key must exist before the value can be written through it further down.
    ASSERT_TRUE(system.Create("Software\\Vandrel\\Orlix3\\System"));
    ASSERT_TRUE(OrxRegWriteDebugMode(1));
    // The same policy object sees each change without being made again, so nothing read earlier is
    // kept.
    EXPECT_TRUE(policy.DebugMode());
    ASSERT_TRUE(OrxRegWriteDebugMode(0));
    EXPECT_FALSE(policy.DebugMode());
    ASSERT_TRUE(system.WriteDword("OxQelWin32", 1));
    EXPECT_TRUE(policy.RuntimeSwitch());
    // No user to ask: the question is answered No.
    EXPECT_FALSE(policy.AskToKeepWaiting());
}

}  // namespace
