// The oxrouter daemon over its socket, spoken to frame by frame.
#include <gtest/gtest.h>

#include <oxqel/config.h>
#include <oxqel/error_codes.h>

#include <sys/stat.h>

#include <cstring>

#include "client.h"
#include "os.h"
#include "engine_fixture.h"
#include "router/router_wire.h"
#include "routerd/router_fixture.h"

namespace oxqel::router::test {
namespace {

using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;

constexpr RovNetId_ kStoredId = {{192, 168, 7, 9, 1, 1}};

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
        ASSERT_TRUE(router.Start({"--mailbox", "8"}));
    }

    // A connection with a port registered on it.
    void Open(RouterClient& client, uint16_t port, uint16_t wantResult = 0) {
        ASSERT_EQ(client.Connect(router.SocketPath()), 0u);
        const auto record = RegistrationRecord(port, port != 0, 0, 0x4, "daemon-test");
        std::vector<uint8_t> out;
        ASSERT_EQ(client.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4), 0u);
        ASSERT_EQ(out.size(), 4u);
        if (port) {
            EXPECT_EQ(le::Load16(out.data()), port);
        }
        EXPECT_EQ(le::Load16(out.data() + 2), wantResult);
    }
    static std::vector<uint8_t> Expect(RouterClient& client, RouterClient::Item::Kind kind) {
        RouterClient::Item item = client.Next(5000);
        EXPECT_EQ(item.kind, kind);
        return item.kind == RouterClient::Item::kStatus ? std::vector<uint8_t>{uint8_t(item.status)} : item.message;
    }

    TempFolder temp;
    RouterProcess router{temp.Path()};
};

TEST_F(DaemonTest, SocketIsReachableByOwnerAndGroupOnly) {
    struct stat st;
    ASSERT_EQ(stat(router.DeviceFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    ASSERT_EQ(stat(router.SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(DaemonTest, AnswersWithTheStoredNetId) {
    RouterClient client;
    ASSERT_EQ(client.Connect(router.SocketPath()), 0u);
    std::vector<uint8_t> out;
    ASSERT_EQ(client.Request(wire::kIoNetId, nullptr, 0, &out, 6), 0u);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::memcmp(out.data(), kStoredId.octets, 6), 0);
}

TEST_F(DaemonTest, MessagesTravelBothWaysAndRefusalsComeBack) {
    RouterClient a, b;
    Open(a, 700);
    Open(b, 701);
    const auto request = MakeMessage({kStoredId, 701}, {kStoredId, 700}, 44, ROVSTATE_QEL);
    ASSERT_TRUE(a.Send(request.data(), static_cast<uint32_t>(request.size())));
    EXPECT_EQ(Expect(b, RouterClient::Item::kMessage), request);
    const auto answer = MakeMessage({kLoopback, 700}, {kStoredId, 701}, 12, ROVSTATE_QEL | ROVSTATE_RESPONSE);
    ASSERT_TRUE(b.Send(answer.data(), static_cast<uint32_t>(answer.size())));
    EXPECT_EQ(Expect(a, RouterClient::Item::kMessage), answer);

    struct Case {
        RovAddr_ target;
        uint32_t error;
    } cases[] = {{{kStoredId, 999}, kRovErrTargetPortNotFound}, {{kOtherNode, 701}, kRovErrTargetMachineNotFound}};
    for (const Case& k : cases) {
        const auto m = MakeMessage(k.target, {kStoredId, 700}, 3);
        ASSERT_TRUE(b.Send(m.data(), static_cast<uint32_t>(m.size())));  // any connection may send
        const auto refusal = Expect(a, RouterClient::Item::kMessage);
        ASSERT_EQ(refusal.size(), 32u);
        EXPECT_EQ(HeadOf(refusal).errorCode, k.error);
    }
}

TEST_F(DaemonTest, LargeMessagesPassWhole) {
    RouterClient a, b;
    Open(a, 700);
    Open(b, 701);
    for (uint32_t length : {1u << 20, 16u << 20}) {
        const auto m = MakeMessage({kStoredId, 701}, {kStoredId, 700}, length);
        ASSERT_TRUE(a.Send(m.data(), static_cast<uint32_t>(m.size())));
        const RouterClient::Item item = b.Next(20000);
        ASSERT_EQ(item.kind, RouterClient::Item::kMessage);
        EXPECT_TRUE(item.message == m) << length;
    }
}

TEST_F(DaemonTest, FullMailboxIsRefusedAndNothingIsLost) {
    RouterClient sender, sink;
    Open(sender, 700);
    Open(sink, 701);  // never reads until the end
    const auto m = MakeMessage({kStoredId, 701}, {kStoredId, 700}, 256 * 1024);
    int sent = 0, refused = 0;
    while (refused == 0 && sent < 2000) {
        ASSERT_TRUE(sender.Send(m.data(), static_cast<uint32_t>(m.size())));
        ++sent;
        const RouterClient::Item item = sender.Next(sent < 8 ? 0 : 50);
        if (item.kind == RouterClient::Item::kMessage) {
            EXPECT_EQ(HeadOf(item.message).errorCode, kRovErrMailboxFull);
            ++refused;
        }
    }
    ASSERT_EQ(refused, 1);
    int delivered = 0;
    for (;;) {
        const RouterClient::Item item = sink.Next(refused + delivered == sent ? 200 : 5000);
        if (item.kind != RouterClient::Item::kMessage) break;
        ++delivered;
    }
    EXPECT_EQ(delivered + refused, sent);
}

TEST_F(DaemonTest, MalformedInputClosesOnlyThatConnection) {
    RouterClient healthy;
    Open(healthy, 700);
    std::vector<uint8_t> garbage(64, 0xAB);
    std::vector<uint8_t> lyingLength(wire::FrameSpan(40), 0);
    wire::StoreFrameHeader(lyingLength.data(), wire::FrameKind::kMessage, 40);
    le::Store32(lyingLength.data() + 8 + 20, 100);  // the header claims 100 payload bytes
    std::vector<uint8_t> huge(16, 0);
    wire::StoreFrameHeader(huge.data(), wire::FrameKind::kMessage, 0xFFFFFFF0u);
    std::vector<uint8_t> routerKind(16, 0);
    wire::StoreFrameHeader(routerKind.data(), wire::FrameKind::kStatus, 4);
    for (const auto* bytes : {&garbage, &lyingLength, &huge, &routerKind}) {
        RouterClient bad;
        Open(bad, 800);
        ASSERT_TRUE(bad.SendRaw(bytes->data(), bytes->size()));
        EXPECT_EQ(bad.Next(5000).kind, RouterClient::Item::kClosed);
    }
    // The bad connections' port is free again; the healthy one still works.
    RouterClient again;
    Open(again, 800);
    const auto m = MakeMessage({kStoredId, 700}, {kStoredId, 800}, 4);
    ASSERT_TRUE(again.Send(m.data(), 36));
    EXPECT_EQ(Expect(healthy, RouterClient::Item::kMessage), m);
}

TEST_F(DaemonTest, ClosingAConnectionFreesItsPort) {
    {
        RouterClient first;
        Open(first, 700);
        RouterClient second;
        Open(second, 700, kRovErrPortInUse);
    }
    RouterClient third;
    ASSERT_EQ(third.Connect(router.SocketPath()), 0u);
    // The router sees the close before a later request on another connection only in time.
    for (int attempt = 0;; ++attempt) {
        const auto record = RegistrationRecord(700, true);
        std::vector<uint8_t> out;
        ASSERT_EQ(third.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4), 0u);
        if (le::Load16(out.data() + 2) == 0) break;
        ASSERT_LT(attempt, 1000) << "port 700 never freed";
    }
}

TEST_F(DaemonTest, CtlSwitchesStateAndEveryPortHears) {
    RouterClient a;
    Open(a, 700);
    std::string output;
    EXPECT_EQ(router.Ctl("stop", &output), 0);
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadStopped});
    EXPECT_EQ(router.Ctl("status", &output), 0);
    EXPECT_NE(output.find("state: stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("net id: 192.168.7.9.1.1"), std::string::npos) << output;

    RouterClient late;
    Open(late, 701, kRovErrRouterNotActivated);
    EXPECT_EQ(router.Ctl("start", &output), 0);
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadStarted});
    EXPECT_EQ(Expect(late, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadStarted});

    EXPECT_EQ(router.Ctl("ports", &output), 0);
    EXPECT_NE(output.find("700"), std::string::npos) << output;
    EXPECT_NE(output.find("daemon-test"), std::string::npos) << output;
}

TEST_F(DaemonTest, TerminationTellsEveryPortAndExitsZero) {
    RouterClient a;
    Open(a, 700);
    EXPECT_EQ(router.Stop(), 0);
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadRemoved});
    EXPECT_EQ(a.Next(5000).kind, RouterClient::Item::kClosed);
}

TEST_F(DaemonTest, ASecondRouterOnTheSameFolderRefusesToStart) {
    oxqel::test::ChildProcess second;
    ASSERT_TRUE(second.Start(oxqel::test::OxrouterPath(),
                             {"--foreground", "--device-dir", router.DeviceFolder(), "--store", router.StoreFile()}));
    EXPECT_EQ(second.Wait(10000), 1);
    RouterClient a;
    Open(a, 700);
}

TEST(DaemonNetIdTest, WritesANetIdWhenNoneIsStored) {
    TempFolder temp;
    RouterProcess router(temp.Path());
    RovNetId_ id{};
    ASSERT_EQ(OrxRegReadLocalMachineId(id), 0);
    ASSERT_TRUE(router.Start());
    ASSERT_EQ(OrxRegReadLocalMachineId(id), 1);
    EXPECT_TRUE(id.IsValid());
    EXPECT_EQ(id.octets[4], 1);
    EXPECT_EQ(id.octets[5], 1);
    uint8_t address[4] = {127, 0, 0, 1};
    (void)os::FirstInterfaceAddress(address);
    EXPECT_EQ(std::memcmp(id.octets, address, 4), 0);
}

}  // namespace
}  // namespace oxqel::router::test
