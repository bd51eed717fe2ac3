// The two-step read of a port on the in-process runtime when the driver announces a message size
// that no message can have: the port must not trust it.
#include <dlfcn.h>

#include "platform/wait_until.h"
#include "port_fixture.h"
#include "router/router_wire.h"

namespace oxqel::test {
namespace {

class AnnouncedSizeTest : public RuntimeSwitchTest {
protected:
    void SetUp() override {
        UseRuntimeFrom(ANNOUNCING_RUNTIME_DIR);
        if (HasFatalFailure()) return;
        // Loaded here first, so the port's load finds this copy and the test reaches its record.
        module = dlopen(ANNOUNCING_RUNTIME_DIR "/libOxQelW32.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        arm = reinterpret_cast<void (*)(uint32_t, int)>(dlsym(module, "AnnouncingRuntimeArm"));
        readsAfter = reinterpret_cast<int (*)()>(dlsym(module, "AnnouncingRuntimeReadsAfter"));
        cancelsAfter = reinterpret_cast<int (*)()>(dlsym(module, "AnnouncingRuntimeCancelsAfter"));
        ASSERT_TRUE(arm && readsAfter && cancelsAfter);
    }

    void* module = nullptr;
    void (*arm)(uint32_t, int) = nullptr;
    int (*readsAfter)() = nullptr;
    int (*cancelsAfter)() = nullptr;
};

TEST_F(AnnouncedSizeTest, ASizeNoMessageCanHaveEndsReceivingWithoutAnotherRead) {
    struct Case {
        uint32_t size;
        int times;
    } cases[] = {
        {0, 1}, {8, 1}, {31, 1}, {static_cast<uint32_t>(wire::kMaxMessageBody) + 1, 1}, {0xFFFFFFFF, 1},
        {64, 2},  // a possible size, but the read in a buffer of that size is "too large" again
    };
    for (const auto [size, times] : cases) {
        arm(size, times);
        RecordingR3Port port(0);
        ASSERT_EQ(port.RovPortConnected(), 1) << port.RovGetLastError();
        // The receive loop gives up and cancels its read instead of reading into that size.
        ASSERT_TRUE(WaitUntil([&] { return cancelsAfter() + readsAfter() > 0; })) << size;
        EXPECT_EQ(readsAfter(), 0) << size;
        EXPECT_EQ(cancelsAfter(), 1) << size;
    }
}

}  // namespace
}  // namespace oxqel::test
