// A client whose request map or lock cannot be allocated is still constructed, without an
// exception: it does not connect, and every call answers 0x70A. Against a real router and test
// device, so that the client next to it shows what a built client does.
#include "platform/failing_allocation.h"
#include "platform/mutex.h"
#include "services/qel_pending_request.h"
#include "sync_fixture.h"

namespace oxqel::test {
namespace {

class SyncOutOfMemoryTest : public SyncTest {};

void CollectNothing(RovAddr_*, QelNotificationHeader*, uint32_t) {}

TEST_F(SyncOutOfMemoryTest, ClientWithoutMapOrLockAnswersEveryCallWithNoMemory) {
    RovAddr_ device = StartDevice();
    struct Case {
        const char* what;
        size_t size;
    } cases[] = {
        {"request map", sizeof(CQelReqMap)},
        {"client lock", sizeof(Mutex)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CQelSync> client;
        {
            auto failing = FailingAllocations::OfSize(c.size);
            client = std::make_unique<CQelSync>(0, 1, "starved");
            EXPECT_GE(RefusedAllocations(), 1u);
        }
        EXPECT_EQ(client->RovPortConnected(), 0);
        uint32_t value = 0, handle = 0;
        QelNotificationAttrib attrib{4, QELTRANS_SERVERONCHANGE, 0, 0, {}};
        EXPECT_EQ(client->QelSyncReadReq(device, device::kIgMemory, 0, 4, &value), 0x70A);
        EXPECT_EQ(client->QelSyncWriteReq(device, device::kIgMemory, 0, 4, &value), 0x70A);
        EXPECT_EQ(client->QelSyncAddDeviceNotificationReq(device, device::kIgMemory, 0, &attrib,
                                                          CollectNothing, 0, &handle),
                  0x70A);
        EXPECT_EQ(client->QelSyncDelDeviceNotificationReq(device, 1), 0x70A);
    }
    // With memory the same client reaches the device.
    CQelSync client(0, 1, "fed");
    uint32_t value = 7;
    EXPECT_EQ(client.QelSyncWriteReq(device, device::kIgMemory, 0, 4, &value), 0);
    EXPECT_EQ(client.QelSyncReadReq(device, device::kIgMemory, 0, 4, &value), 0);
    EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace oxqel::test
