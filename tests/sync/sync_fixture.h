// Integration fixture of the blocking client tests: a real oxrouter on a private device folder
// and store, test devices as child processes, and the commands that steer a device.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wait_until.h"
#include "routerd/router_fixture.h"
#include "test_device_protocol.h"

namespace oxqel::test {

inline constexpr RovNetId_ kNodeId = {{10, 9, 8, 7, 1, 1}};

// A running qel_test_device; ended with SIGTERM.
class TestDeviceProcess {
public:
    ~TestDeviceProcess() {
        if (process_.Running()) {
            process_.Signal(SIGTERM);
            (void)process_.Wait(10000);
        }
    }
    // Starts the device and waits (bounded) until it reports its port.
    bool Start(const std::string& folder, const std::string& name) {
        const std::string out = folder + "/" + name + ".out";
        if (!process_.Start(QEL_TEST_DEVICE_PATH, {}, out)) return false;
        return WaitUntil([&] {
            const std::string text = ReadFile(out);
            if (text.rfind("ready ", 0) != 0 || text.back() != '\n') return false;
            port_ = static_cast<unsigned short>(std::stoul(text.substr(6)));
            return true;
        });
    }
    RovAddr_ Addr() const { return RovAddr_(kNodeId, port_); }

private:
    ChildProcess process_;
    unsigned short port_ = 0;
};

// A router, and devices on demand, for one test.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_ = std::make_unique<RouterProcess>(folder_.Path());
        ASSERT_TRUE(OrxRegWriteLocalMachineId(kNodeId));
        ASSERT_TRUE(router_->Start());
    }

    // Starts another device; its address.
    RovAddr_ StartDevice() {
        devices_.push_back(std::make_unique<TestDeviceProcess>());
        const std::string name = "device" + std::to_string(devices_.size());
        EXPECT_TRUE(devices_.back()->Start(folder_.Path(), name));
        return devices_.back()->Addr();
    }

    // The commands and counters of a device, sent through a client of their own.
    void SetAnswerMode(RovAddr_ device, uint32_t mode, uint32_t value, uint32_t count) {
        uint8_t data[12];
        le::Store32(data, mode);
        le::Store32(data + 4, value);
        le::Store32(data + 8, count);
        ASSERT_EQ(Control().QelSyncWriteReq(device, device::kIgControl, device::kSetAnswerMode,
                                            sizeof data, data),
                  0);
    }
    void ReleaseHeld(RovAddr_ device, uint32_t count = 0xFFFFFFFF) {
        uint8_t data[4];
        le::Store32(data, count);
        ASSERT_EQ(Control().QelSyncWriteReq(device, device::kIgControl, device::kReleaseHeld,
                                            sizeof data, data),
                  0);
    }
    uint32_t Counter(RovAddr_ device, uint32_t counter) {
        uint8_t value[4] = {};
        EXPECT_EQ(Control().QelSyncReadReq(device, device::kIgControl, counter, 4, value), 0);
        return le::Load32(value);
    }
    // Waits (bounded) until a counter of the device reaches want.
    bool CounterReaches(RovAddr_ device, uint32_t counter, uint32_t want) {
        return WaitUntil([&] { return Counter(device, counter) == want; });
    }

    // Its calls must be answered, so it waits far beyond any real delay.
    CQelSync& Control() {
        if (!control_) {
            control_ = std::make_unique<CQelSync>(0, 1, "control");
            EXPECT_EQ(control_->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
        }
        return *control_;
    }

    TempFolder folder_;
    std::unique_ptr<RouterProcess> router_;
    std::vector<std::unique_ptr<TestDeviceProcess>> devices_;
    std::unique_ptr<CQelSync> control_;
};

}  // namespace oxqel::test
