// Notifications through a real router: registration limits, deletion, delivery of a stream to
// callbacks and notification objects in stream order, and records of two servers kept apart.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "sync_fixture.h"

namespace {

using namespace oxqel::test;
namespace dev = oxqel::test::device;

// Each test registers notifications with a test device, has that device send streams to the same
// client, and compares what was recorded with what was sent. Callbacks copy every delivered item
// into gItems under gMutex, and TakeItems hands the list over and empties it, so each stream can
// be judged alone. No waiting is needed between SendStream and TakeItems, because the stream is
// delivered before the write that caused it is answered. Streams name their handles explicitly, so
// a test can also send handles that the client does not know or has deleted.
struct Item {
    RovAddr_ server;
    uint32_t handle;
    int64_t timeStamp;
    uint32_t value;
    uint32_t user;
};

// Guards gItems. Both are global because a plain callback gets no pointer to the test, only a
// 32-bit user value.
std::mutex gMutex;
std::vector<Item> gItems;

void Collect(RovAddr_* server, QelNotificationHeader* n, uint32_t user) {
    EXPECT_EQ(n->size, 4u);
    std::lock_guard lock(gMutex);
    // Copies the address and the value out of the memory the pointers lead to, so an Item does not
    // depend on it after the callback returns.
    gItems.push_back({*server, n->handle, n->timeStamp, oxqel::le::Load32(n->data), user});
}

std::vector<Item> TakeItems() {
    std::lock_guard lock(gMutex);
    std::vector<Item> items;
    // The swap with an empty vector takes the items and clears the shared list in one step under
    // the lock.
    items.swap(gItems);
    return items;
}

class Collector : public CQelNotificationClient {
public:
    void OnNotification(RovAddr_* server, QelNotificationHeader* n, uint32_t user) override {
        // Adding 1000 marks the path taken: user value 5 is recorded as 1005 through the object
        // but as 5 through the plain callback.
        Collect(server, n, user + 1000);
    }
};

class NotificationTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        // Drops items left by an earlier test, since the list outlives the fixture.
        TakeItems();
        device_ = StartDevice();
        client_ = std::make_unique<CQelSync>();
        ASSERT_EQ(client_->RovPortConnected(), 1);
        ASSERT_EQ(client_->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    }
    void TearDown() override { client_.reset(); }

    uint32_t Add(RovAddr_& device, uint32_t user) {
        // EXPECT is used below because ASSERT cannot appear in a function that returns a value.
        uint32_t handle = 0;
        EXPECT_EQ(client_->QelSyncAddDeviceNotificationReq(device, dev::kIgMemory, 0, &attrib_,
                                                           &Collect, user, &handle),
                  0);
        return handle;
    }
    // Has the device send this client blocks blocks of the given handles. The write returns
    // after the stream went out, and the stream was delivered before the write's answer.
    void SendStream(RovAddr_& device, uint32_t blocks, int64_t base,
                    const std::vector<uint32_t>& handles) {
        // Layout of the command: block count at byte 0, base time at 4, handle count at 12,
        // handles from 16 on. Four handles make 32 bytes.
        std::vector<uint8_t> data(16 + 4 * handles.size());
        oxqel::le::Store32(data.data(), blocks);
        oxqel::le::Store64(data.data() + 4, static_cast<uint64_t>(base));
        oxqel::le::Store32(data.data() + 12, static_cast<uint32_t>(handles.size()));
        for (size_t i = 0; i < handles.size(); ++i) {
            oxqel::le::Store32(data.data() + 16 + 4 * i, handles[i]);
        }
        ASSERT_EQ(client_->QelSyncWriteReq(device, dev::kIgControl, dev::kSendNotifications,
                                           static_cast<uint32_t>(data.size()), data.data()),
                  0);
    }

    // The length of 4 is what Collect checks for in every item.
    QelNotificationAttrib attrib_{4, QELTRANS_SERVERONCHANGE, 0, 100, {}};
    RovAddr_ device_;
    std::unique_ptr<CQelSync> client_;
};

TEST_F(NotificationTest, StreamOfTwoBlocksOfThreeItemsGivesSixCallsInOrder) {
    const uint32_t h1 = Add(device_, 1), h2 = Add(device_, 2), h3 = Add(device_, 3);
    const int64_t base = 133000000000000000;
    // 999 is no handle of this client: its items cause no call.
    SendStream(device_, 2, base, {h1, 999, h2, h3});
    const std::vector<Item> items = TakeItems();
    ASSERT_EQ(items.size(), 6u);
    const uint32_t handles[] = {h1, h2, h3};
    const uint32_t positions[] = {0, 2, 3};  // the items' places in their block
    for (uint32_t b = 0; b < 2; ++b) {
        for (uint32_t i = 0; i < 3; ++i) {
            const Item& item = items[b * 3 + i];
            EXPECT_EQ(item.server, device_);
            EXPECT_EQ(item.handle, handles[i]);
            EXPECT_EQ(item.user, i + 1);
            EXPECT_EQ(item.timeStamp, base + b);
            // 999 fills place 1 of each block and is skipped, so h2 carries 2 and h3 carries 3.
            // The last of the six items, h3 in the second block, has the value 103 and the time
            // base + 1.
            EXPECT_EQ(item.value, b * 100 + positions[i]);
        }
    }
}

TEST_F(NotificationTest, NotificationObjectTakesPrecedenceAndDeletionStopsDelivery) {
    // A local object that the registration refers to. The deletion further down ends that
    // registration before the object goes out of scope; client_ itself lives on until TearDown.
    Collector collector;
    uint32_t handle = 0;
    ASSERT_EQ(client_->QelSyncAddDeviceNotificationReq(device_, dev::kIgMemory, 0, &attrib_,
                                                       &collector, 5, &handle),
              0);
    SendStream(device_, 1, 7, {handle});
    std::vector<Item> items = TakeItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].user, 1005u);

    ASSERT_EQ(client_->QelSyncDelDeviceNotificationReq(device_, handle), 0);
    // The deletion has to reach the server too, not just remove the client's record.
    EXPECT_EQ(Counter(device_, dev::kRegistrations), 0u);
    // The device sends the handle although it is deleted, so an empty list shows that the client
    // dropped the item.
    SendStream(device_, 1, 7, {handle});
    EXPECT_TRUE(TakeItems().empty());
}

TEST_F(NotificationTest, SameHandleFromTwoServersIsKeptApart) {
    RovAddr_ other = StartDevice();
    const uint32_t a = Add(device_, 10);
    const uint32_t b = Add(other, 20);
    // Equal handles are the condition for this test; with different ones the handle alone would
    // tell the records apart.
    ASSERT_EQ(a, b);  // both devices hand out their first handle
    // Sent in the reverse order of registration, so the recorded order must follow the arrival of
    // the streams and not the order of the records.
    SendStream(other, 1, 1, {b});
    SendStream(device_, 1, 2, {a});
    const std::vector<Item> items = TakeItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].server, other);
    EXPECT_EQ(items[0].user, 20u);
    EXPECT_EQ(items[1].server, device_);
    EXPECT_EQ(items[1].user, 10u);

    // Deleting one leaves the other.
    ASSERT_EQ(client_->QelSyncDelDeviceNotificationReq(other, b), 0);
    SendStream(device_, 1, 3, {a});
    SendStream(other, 1, 3, {b});
    const std::vector<Item> after = TakeItems();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].server, device_);
}

TEST_F(NotificationTest, The1025thRegistrationIsRefusedWithoutSending) {
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_NE(Add(device_, i), 0u) << i;
    // Taken after the table is full and compared after the refused call: an equal count shows that
    // the refusal came from the client without a request to the device.
    const uint32_t requests = Counter(device_, dev::kRequestsReceived);
    // A marker that must survive, since a refused registration stores no handle.
    uint32_t handle = 0xABCD;
    EXPECT_EQ(client_->QelSyncAddDeviceNotificationReq(device_, dev::kIgMemory, 0, &attrib_,
                                                       &Collect, 0, &handle),
              static_cast<int32_t>(oxqel::kQelErrNotificationTableFull));
    EXPECT_EQ(handle, 0xABCDu);
    EXPECT_EQ(Counter(device_, dev::kRequestsReceived), requests);
    EXPECT_EQ(Counter(device_, dev::kRegistrations), 1024u);
}

TEST_F(NotificationTest, DeletingAnUnknownHandleIs0x752WithoutSending) {
    const uint32_t handle = Add(device_, 1);
    const uint32_t requests = Counter(device_, dev::kRequestsReceived);
    EXPECT_EQ(client_->QelSyncDelDeviceNotificationReq(device_, handle + 1),
              static_cast<int32_t>(oxqel::kQelErrNotificationHandleInvalid));
    // The right handle at a neighbouring port. A record is found by server address and handle
    // together, so this is as unknown as handle + 1 at the right address.
    RovAddr_ elsewhere(device_.netId, static_cast<unsigned short>(device_.port + 1));
    EXPECT_EQ(client_->QelSyncDelDeviceNotificationReq(elsewhere, handle),
              static_cast<int32_t>(oxqel::kQelErrNotificationHandleInvalid));
    EXPECT_EQ(Counter(device_, dev::kRequestsReceived), requests);
}

TEST_F(NotificationTest, DeletionRemovesTheRecordEvenWhenTheServerRefuses) {
    const uint32_t handle = Add(device_, 1);
    // The single armed error goes to the deletion request below, so the code returned there is the
    // server's.
    SetAnswerMode(device_, dev::kAnswerWithError, oxqel::kQelErrServiceNotSupported, 1);
    EXPECT_EQ(client_->QelSyncDelDeviceNotificationReq(device_, handle),
              static_cast<int32_t>(oxqel::kQelErrServiceNotSupported));
    // The server still sends, the client no longer delivers; a second deletion finds nothing.
    SendStream(device_, 1, 1, {handle});
    EXPECT_TRUE(TakeItems().empty());
    // The code now differs from the server's refusal above: the record is already gone, so the
    // client answers by itself.
    EXPECT_EQ(client_->QelSyncDelDeviceNotificationReq(device_, handle),
              static_cast<int32_t>(oxqel::kQelErrNotificationHandleInvalid));
}

}  // namespace
