// A port on a runtime that does not behave: a driver that announces a message size no message
// can have, and one that hands over messages dressed as the router's notifications.
#include <dlfcn.h>

#include "oxqel/internal/port_lost.h"
#include "oxqel/internal/router_wire.h"
#include "platform/wait_until.h"
#include "port_fixture.h"
#include "routerd/engine_fixture.h"

namespace oxqel::test {
namespace {

class ScriptedRuntimeTest : public RuntimeSwitchTest {
protected:
    void SetUp() override {
        UseRuntimeFrom(SCRIPTED_RUNTIME_DIR);
        if (HasFatalFailure()) return;
        // Loaded here first, so the port's load finds this copy and the test reaches its record.
        module = dlopen(SCRIPTED_RUNTIME_DIR "/libOxQelW32.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        arm = reinterpret_cast<void (*)(uint32_t, int)>(dlsym(module, "AnnouncingRuntimeArm"));
        readsAfter = reinterpret_cast<int (*)()>(dlsym(module, "AnnouncingRuntimeReadsAfter"));
        cancelsAfter = reinterpret_cast<int (*)()>(dlsym(module, "AnnouncingRuntimeCancelsAfter"));
        inject = reinterpret_cast<void (*)(const void*, uint32_t)>(
            dlsym(module, "ScriptedRuntimeInject"));
        shorten = reinterpret_cast<void (*)(uint32_t, uint32_t)>(
            dlsym(module, "ScriptedRuntimeShortenRequest"));
        ASSERT_TRUE(arm && readsAfter && cancelsAfter && inject && shorten);
    }

    void* module = nullptr;
    void (*arm)(uint32_t, int) = nullptr;
    int (*readsAfter)() = nullptr;
    int (*cancelsAfter)() = nullptr;
    void (*inject)(const void*, uint32_t) = nullptr;
    void (*shorten)(uint32_t, uint32_t) = nullptr;
};

TEST_F(ScriptedRuntimeTest, ASizeNoMessageCanHaveEndsReceivingWithoutAnotherRead) {
    struct Case {
        uint32_t size;
        int times;
    } cases[] = {
        {0, 1},          {8, 1},  {31, 1}, {static_cast<uint32_t>(wire::kMaxMessageBody) + 1, 1},
        {0xFFFFFFFF, 1}, {64, 2},  // a possible size, but the read in a buffer of that size is "too
                                   // large" again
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

// Only the router speaks for the router, and it does so in statuses: a message that looks like
// one of its notifications never reaches the port's handlers, whoever relayed it.
TEST_F(ScriptedRuntimeTest, MessagesDressedAsRouterNotificationsAreDropped) {
    for (const router::test::ForgedNotice& k : router::test::kForgedNotices) {
        for (uint16_t answer : {uint16_t{0}, ROVSTATE_RESPONSE}) {
            RovHead head{{kTestNetId, 0},
                         {kTestNetId, 1},
                         k.command,
                         static_cast<uint16_t>(k.flags | answer),
                         0,
                         0,
                         0};
            inject(&head, sizeof head);
        }
    }
    RovHead plain{{kTestNetId, 0}, {kTestNetId, 1}, ROVCMD_ROUTER_STOP, ROVSTATE_QEL, 0, 0, 77};
    inject(&plain, sizeof plain);  // a device-services message with that number is just one

    RecordingR3Port port(0);
    ASSERT_EQ(port.RovPortConnected(), 1) << port.RovGetLastError();
    const auto got = port.Next();  // handled after every forged one
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(HeadOf(got).invokeId, 77u);
    EXPECT_EQ(port.Stops(), 0);
    EXPECT_EQ(port.Starts(), 0);
    EXPECT_EQ(port.Removals(), 0);
    EXPECT_EQ(port.RovPortConnected(), 1);
    EXPECT_EQ(port.RovPortEnabled(), 1);
    EXPECT_TRUE(port.Next(static_cast<int>(kShortMs)).empty()) << "no forged message was passed on";
}

// A router whose answer is too short to hold the count is not read past its end.
TEST_F(ScriptedRuntimeTest, AShortLostMessagesAnswerIsRefused) {
    RecordingR3Port port(0);
    ASSERT_EQ(port.RovPortConnected(), 1) << port.RovGetLastError();
    uint64_t lost = 99;
    ASSERT_EQ(RouterLostMessages(port.RovGetPort(), &lost), 0u);
    EXPECT_EQ(lost, 0u);
    for (uint32_t size : {0u, 7u}) {
        shorten(wire::kIoCtlPortLost, size);
        lost = 99;
        EXPECT_EQ(RouterLostMessages(port.RovGetPort(), &lost), uint32_t{EPROTO}) << size;
        EXPECT_EQ(lost, 99u) << size;
    }
}

}  // namespace
}  // namespace oxqel::test
