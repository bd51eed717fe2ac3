// The blocking client when the router goes: a call waiting for its confirmation ends at once
// with 13; with automatic reconnection the client registers again, registers its notifications
// again with their servers and tells the application the new handles.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "oxqel/internal/config_key.h"
#include "oxqel/internal/registry_keys.h"
#include "sync_fixture.h"

namespace {

using namespace oxqel::test;
namespace dev = oxqel::test::device;

constexpr unsigned short kDevicePort = 852;

// One call of OnRenewed. The server is stored by value, so the record does not depend on the
// pointer passed to the callback.
struct Renewal {
    RovAddr_ server;
    uint32_t oldHandle, newHandle, result, user;
};
// The callbacks are plain functions without access to the fixture, so they leave what they receive
// in these globals. Both vectors are touched only under gMutex.
std::mutex gMutex;
std::vector<Renewal> gRenewals;
std::vector<uint32_t> gItemUsers;

void OnRenewed(RovAddr_* server, uint32_t oldHandle, uint32_t newHandle, uint32_t result,
               uint32_t user) {
    std::lock_guard lock(gMutex);
    gRenewals.push_back({*server, oldHandle, newHandle, result, user});
}

void OnItem(RovAddr_*, QelNotificationHeader*, uint32_t user) {
    std::lock_guard lock(gMutex);
    gItemUsers.push_back(user);
}

class SyncReconnectTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        // The globals outlive a single test, so entries of an earlier one would spoil the counts.
        std::lock_guard lock(gMutex);
        gRenewals.clear();
        gItemUsers.clear();
    }
    void RestartRouter(bool kill) {
        if (kill) {
            router_->Kill();
        } else {
            ASSERT_EQ(router_->Stop(), 0);
        }
        ASSERT_TRUE(router_->Start());
    }
    // Every port of the processes of this test reconnects: the device's and the clients'.
    static void ReconnectEveryPort() {
        // The tests that use this call it before they start the device or create the client, so
        // that the setting is there for both.
        oxqel::ConfigKey key;
        ASSERT_TRUE(key.Create(std::string(oxqel::kSystemKey) + "\\Reconnect"));
        ASSERT_TRUE(key.WriteDword("*", 1));
    }
    // A device on a fixed port, so that it is found at its address again.
    void StartFixedDevice(ChildProcess& device, const std::string& name) {
        // Each device process gets an output file of its own name. In a shared one, the ready line
        // of an earlier process could end the wait below too soon.
        const std::string out = folder_.Path() + "/" + name + ".out";
        ASSERT_TRUE(
            device.Start(QEL_TEST_DEVICE_PATH, {"--port", std::to_string(kDevicePort)}, out));
        ASSERT_TRUE(WaitUntil(
            [&] { return ReadFile(out) == "ready " + std::to_string(kDevicePort) + "\n"; }));
    }
    uint32_t Add(CQelSync& client, uint32_t user) {
        uint32_t handle = 0;
        // Every notification watches the same place in the device, so only the handle and the user
        // value tell two of them apart.
        EXPECT_EQ(client.QelSyncAddDeviceNotificationReq(device_, dev::kIgMemory, 0, &attrib_,
                                                         &OnItem, user, &handle),
                  0);
        return handle;
    }
    // Has the device send the client one block with an item of each handle; the items are in
    // before the write is answered.
    void SendItems(CQelSync& client, const std::vector<uint32_t>& handles) {
        // Layout of the command: block count at 0, time stamp base (8 bytes) at 4, item count at
        // 12, handles from 16 on. Two handles make 16 + 4 * 2 = 24 bytes.
        std::vector<uint8_t> data(16 + 4 * handles.size());
        oxqel::le::Store32(data.data(), 1);
        oxqel::le::Store64(data.data() + 4, 5);
        oxqel::le::Store32(data.data() + 12, static_cast<uint32_t>(handles.size()));
        for (size_t i = 0; i < handles.size(); ++i)
            oxqel::le::Store32(data.data() + 16 + 4 * i, handles[i]);
        ASSERT_EQ(client.QelSyncWriteReq(device_, dev::kIgControl, dev::kSendNotifications,
                                         static_cast<uint32_t>(data.size()), data.data()),
                  0);
    }
    std::vector<Renewal> RenewalsOnce(size_t n) {
        // The lock is taken anew for each look, which lets OnRenewed in between. Waiting for at
        // least n and returning a copy of everything lets the caller's size check notice a surplus
        // renewal that has already arrived.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(gMutex);
            return gRenewals.size() >= n;
        }));
        std::lock_guard lock(gMutex);
        return gRenewals;
    }

    QelNotificationAttrib attrib_{4, QELTRANS_SERVERONCHANGE, 0, 100, {}};
    RovAddr_ device_{kNodeId, kDevicePort};
};

TEST_F(SyncReconnectTest, ACallWaitingForItsConfirmationEndsAtOnceWith13) {
    // Covers a router that is killed as well as one that stops in an orderly way; each round has
    // its own device and client.
    for (bool kill : {true, false}) {
        const RovAddr_ device = StartDevice();
        CQelSync client(0, 1, "waiting");
        ASSERT_EQ(client.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
        SetAnswerMode(device, dev::kHoldAnswer, 0, 1);
        RovAddr_ to = device;
        uint32_t value = 0;
        // The async policy is needed: a deferred call would not start before get(), so the device
        // would never hold an answer.
        auto call = std::async(std::launch::async, [&] {
            return client.QelSyncReadReq(to, dev::kIgMemory, 0, 4, &value);
        });
        // Once the device holds the answer, the request has gone through and the call is waiting
        // for its confirmation, which is the state under test.
        ASSERT_TRUE(CounterReaches(device, dev::kHeldAnswers, 1));
        control_.reset();  // it would lose the router too
        RestartRouter(kill);
        EXPECT_EQ(call.get(), static_cast<int32_t>(oxqel::kRovErrNotConnected)) << kill;
        // The router is running again, but this test does not switch reconnection on, so the
        // client stays unconnected and a new call fails with the same code.
        EXPECT_EQ(client.QelSyncReadReq(to, dev::kIgMemory, 0, 4, &value),
                  static_cast<int32_t>(oxqel::kRovErrNotConnected));
    }
}

TEST_F(SyncReconnectTest, NotificationsAreRegisteredAgainOnceTheirServerIsBack) {
    ReconnectEveryPort();
    ChildProcess device;
    StartFixedDevice(device, "device");
    CQelSync client(0, 1, "renewing");
    ASSERT_EQ(client.RovGetReconnect(), 1);
    ASSERT_EQ(client.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    client.QelSyncSetRenewedCallback(&OnRenewed);
    const uint32_t h1 = Add(client, 1), h2 = Add(client, 2);
    // The server goes too and comes back only after the client has tried it: it is asked again.
    device.Signal(SIGKILL);
    // The old process must have ended before the router returns: it is set to reconnect too and
    // could otherwise claim the fixed port again.
    ASSERT_NE(device.Wait(static_cast<int>(kGenerousMs)), -1);
    RestartRouter(true);
    ASSERT_TRUE(WaitUntil([&] { return client.RovPortConnected() == 1; }));
    ChildProcess again;
    StartFixedDevice(again, "again");

    const std::vector<Renewal> renewals = RenewalsOnce(2);
    ASSERT_EQ(renewals.size(), 2u);
    std::vector<uint32_t> handles;
    for (const Renewal& r : renewals) {
        EXPECT_EQ(r.server, device_);
        EXPECT_EQ(r.result, 0u);
        // The renewals may come in either order, so the user value picks the old handle to compare
        // with.
        EXPECT_EQ(r.oldHandle, r.user == 1 ? h1 : h2);
        EXPECT_NE(r.newHandle, 0u);
        handles.push_back(r.newHandle);
    }
    // The new device process began without registrations, so 2 means that each notification was
    // registered exactly once.
    EXPECT_EQ(Counter(device_, dev::kRegistrations), 2u);
    SendItems(client, handles);
    // Taken only after SendItems and RenewalsOnce are through: OnItem needs the same mutex to
    // record its items, and RenewalsOnce locks it itself.
    std::lock_guard lock(gMutex);
    // The items follow the order of the handles sent, which is the order of the renewals.
    EXPECT_EQ(gItemUsers, (std::vector<uint32_t>{renewals[0].user, renewals[1].user}));
}

TEST_F(SyncReconnectTest, ARenewalTheServerRefusesEndsTheNotification) {
    ReconnectEveryPort();
    ChildProcess device;
    StartFixedDevice(device, "device");
    CQelSync client(0, 1, "refused");
    ASSERT_EQ(client.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    client.QelSyncSetRenewedCallback(&OnRenewed);
    const uint32_t handle = Add(client, 7);
    // Set after Add, so the first registration succeeds. From here on every request other than
    // commands and counter reads gets the error, so the renewal is refused whenever it comes. The
    // device process keeps running, and with it this mode.
    SetAnswerMode(device_, dev::kAnswerWithError, oxqel::kQelErrSymbolNotFound, 0xFFFFFFFF);
    RestartRouter(false);

    const std::vector<Renewal> renewals = RenewalsOnce(1);
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_EQ(renewals[0].oldHandle, handle);
    // A refused renewal is still reported, with new handle 0 and the server's result, so the
    // application learns that the notification has ended.
    EXPECT_EQ(renewals[0].newHandle, 0u);
    EXPECT_EQ(renewals[0].result, oxqel::kQelErrSymbolNotFound);
    EXPECT_EQ(renewals[0].user, 7u);
    // The device would still answer with kQelErrSymbolNotFound. The different code shows that the
    // client itself no longer knows the handle.
    EXPECT_EQ(client.QelSyncDelDeviceNotificationReq(device_, handle),
              static_cast<int32_t>(oxqel::kQelErrNotificationHandleInvalid))
        << "its record is gone";
}

}  // namespace
