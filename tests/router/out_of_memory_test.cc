// Driver control, the user-mode port and the synchronous port when allocations fail: every
// allocation they make may fail, and each call returns its failure code instead of throwing.
// Against a real oxrouter, so that what works with memory is shown to work beside it.
#include <oxqel/error_codes.h>
#include <oxqel/sync_port.h>

#include <cerrno>

#include "oxqel/internal/router_wire.h"
#include "platform/failing_allocation.h"
#include "port_fixture.h"
#include "router/drv_iface.h"

namespace oxqel::test {
namespace {

constexpr size_t kEnoughCalls = 400;  // far more allocations than any of these calls makes

TEST_F(PortTest, DriverControlWithoutItsVariantAnswersNoMemory) {
    std::unique_ptr<CDrvControl> control;
    {
        auto failing = FailingAllocations::OfSize(sizeof(CWNtDrvIFace));
        control = std::make_unique<CDrvControl>();
        EXPECT_EQ(RefusedAllocations(), 1u);
    }
    EXPECT_EQ(control->iface, nullptr);
    uint8_t buf[8] = {};
    uint32_t done = 0;
    int32_t state = 0;
    CString ext;
    EXPECT_EQ(control->OpenRouter(0), uint32_t{ENOMEM});
    EXPECT_EQ(control->Read(buf, sizeof buf, &done, nullptr), uint32_t{ENOMEM});
    EXPECT_EQ(control->Write(buf, sizeof buf, &done, nullptr), uint32_t{ENOMEM});
    EXPECT_EQ(
        control->IoControl(static_cast<int>(wire::kIoNetId), nullptr, 0, buf, 6, &done, nullptr),
        uint32_t{ENOMEM});
    EXPECT_EQ(control->CloseDrv(), uint32_t{ENOMEM});
    EXPECT_EQ(control->GetDrvState(state), 0);
    EXPECT_EQ(control->GetFileExt(ext), 0);
    EXPECT_EQ(control->ShutDownDrv(), 0u);
}

// Each allocation of RovConnect fails in turn, from the first on, until it needs none refused.
TEST_F(PortTest, ConnectingWithoutMemoryFailsWith12OrConnectsWithoutThread) {
    for (size_t skip = 0; skip < kEnoughCalls; ++skip) {
        RecordingR3Port port(860, 0);
        int connected = 0;
        size_t refused = 0;
        {
            auto failing = FailingAllocations::After(skip);
            connected = port.RovConnect(0xFFFF, 4096, 80);
            refused = RefusedAllocations();
        }
        if (connected == 0) {
            EXPECT_EQ(port.RovGetLastError(), kRovErrSystemError) << skip;
        } else {
            EXPECT_EQ(port.RovDisconnect(), 1) << skip;
        }
        if (refused == 0) {
            EXPECT_EQ(connected, 1);
            return;
        }
    }
    ADD_FAILURE() << "RovConnect still meets failing allocations after " << kEnoughCalls;
}

TEST_F(PortTest, SyncSendWithoutMemoryAnswers20) {
    ChildProcess echo;
    ASSERT_TRUE(StartHelper(echo, "echo", 870));
    CRovSyncPort port(871, 1, "starved");
    ASSERT_EQ(port.RovPortConnected(), 1) << port.RovGetLastError();
    alignas(8) uint8_t bytes[32 + 8] = {};
    auto* cmd = reinterpret_cast<RovCmd*>(bytes);
    for (size_t skip = 0; skip < kEnoughCalls; ++skip) {
        port.RovMakeHead(cmd->head, 7, 8, RovAddr_{kTestNetId, 870}, 0, 0, 0);
        int32_t result = -1;
        size_t refused = 0;
        {
            auto failing = FailingAllocations::After(skip);
            result = port.RovSyncSend(cmd, kGenerousMs, 0);
            refused = RefusedAllocations();
        }
        if (refused == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(cmd->head.stateFlags & ROVSTATE_RESPONSE, ROVSTATE_RESPONSE);
            return;
        }
        EXPECT_EQ(result, static_cast<int32_t>(kRovErrSyncSystem)) << skip;
    }
    ADD_FAILURE() << "RovSyncSend still meets failing allocations after " << kEnoughCalls;
}

}  // namespace
}  // namespace oxqel::test
