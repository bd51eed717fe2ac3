// oxrouter against hostile ports: messages that speak for the router, frame headers that
// announce what never comes, frames beyond the input limit; and its end on ctl shutdown.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace oxqel::router::test {
namespace {

TEST_F(DaemonTest, AHostilePortCannotSpeakForTheRouter) {
    RouterClient victim, hostile;
    Open(victim, 700);
    Open(hostile, 701);
    for (const ForgedNotice& k : kForgedNotices) {
        const auto m = MakeMessage({kStoredId, 700}, {kStoredId, 701}, 0, k.flags, k.command, 31);
        ASSERT_TRUE(hostile.Send(m.data(), static_cast<uint32_t>(m.size())));
        const auto refusal = Expect(hostile, RouterClient::Item::kMessage);
        ASSERT_EQ(refusal.size(), 32u);
        const RovHead head = HeadOf(refusal);
        EXPECT_EQ(head.errorCode, kRovErrCommandNotHandled) << k.command;
        EXPECT_EQ(head.stateFlags, (k.flags & ~ROVSTATE_SYSTEMCMD) | ROVSTATE_RESPONSE) << k.command;
        EXPECT_EQ(head.target, (RovAddr_{kStoredId, 701}));
    }
    const auto plain = MakeMessage({kStoredId, 700}, {kStoredId, 701}, 4);
    ASSERT_TRUE(hostile.Send(plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(Expect(victim, RouterClient::Item::kMessage), plain) << "nothing forged came first";
    EXPECT_EQ(StatusFigure("refused router notifications from ports"), static_cast<long long>(std::size(kForgedNotices)));
}

// The fuzzer's frame header: a message of the largest size, announced, its body never sent.
// Once the router answers a request sent after them it has read every one of them.
TEST_F(DaemonTest, HeadersAnnouncingTheLargestMessageHoldNoMemory) {
    constexpr int kConnections = 48;
    constexpr size_t kBound = 256u << 20;  // one such buffer each would be 3 GiB
    std::vector<uint8_t> bytes = {0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x04};
    bytes.resize(40, 0x11);  // and the first 32 bytes of the message
    std::vector<std::unique_ptr<RouterClient>> hostile;
    for (int i = 0; i < kConnections; ++i) {
        hostile.push_back(std::make_unique<RouterClient>());
        ASSERT_EQ(hostile.back()->Connect(router.SocketPath()), 0u);
        ASSERT_TRUE(hostile.back()->SendRaw(bytes.data(), bytes.size()));
    }
    RouterClient other;
    Open(other, 700);
    EXPECT_LT(ResidentBytes(router.Pid()), kBound);
    EXPECT_EQ(StatusFigure("input held"), 0);
    const auto m = MakeMessage({kStoredId, 700}, {kStoredId, 700}, 8);
    ASSERT_TRUE(other.Send(m.data(), static_cast<uint32_t>(m.size())));
    EXPECT_EQ(Expect(other, RouterClient::Item::kMessage), m) << "others are served";
    hostile.clear();
    EXPECT_EQ(router.Stop(), 0);
}

class InputLimitTest : public DaemonTest {
    std::vector<std::string> RouterOptions() override { return {"--input-bytes", "1048576"}; }
};

// Frames larger than 64 KiB grow their connection's buffer within one budget for all: the
// connection whose frame would pass it is closed, the others go on.
TEST_F(InputLimitTest, AConnectionWhoseFrameWouldPassTheLimitIsClosed) {
    RouterClient receiver, first, second;
    Open(receiver, 702);
    ASSERT_EQ(first.Connect(router.SocketPath()), 0u);
    ASSERT_EQ(second.Connect(router.SocketPath()), 0u);
    const auto m = MakeMessage({kStoredId, 702}, {kStoredId, 702}, 700 * 1024 - 32);
    std::vector<uint8_t> frame(wire::FrameSpan(m.size()), 0);
    wire::StoreFrameHeader(frame.data(), wire::FrameKind::kMessage, static_cast<uint32_t>(m.size()));
    std::copy(m.begin(), m.end(), frame.begin() + wire::kFrameHeaderSize);
    const size_t allButLast = frame.size() - 8;
    // The buffer doubles from 64 KiB as bytes arrive, up to the frame: 64 KiB of it are standard.
    const long long held = static_cast<long long>(frame.size() - 64 * 1024);

    ASSERT_TRUE(first.SendRaw(frame.data(), allButLast));
    ASSERT_TRUE(oxqel::test::WaitUntil([&] { return StatusFigure("input held") == held; }));
    (void)second.SendRaw(frame.data(), allButLast);  // the router may close it before all is sent
    EXPECT_EQ(second.Next(kArrivesMs).kind, RouterClient::Item::kClosed);
    EXPECT_EQ(StatusFigure("closed over the input limit"), 1);
    EXPECT_EQ(StatusFigure("input held"), held);

    ASSERT_TRUE(first.SendRaw(frame.data() + allButLast, 8));
    EXPECT_EQ(Expect(receiver, RouterClient::Item::kMessage), m);
    EXPECT_TRUE(oxqel::test::WaitUntil([&] { return StatusFigure("input held") == 0; }));
}

TEST_F(DaemonTest, CtlShutdownEndsTheDaemonAsSigtermDoes) {
    RouterClient a;
    Open(a, 700);
    std::string said;
    EXPECT_EQ(router.Ctl("shutdown", &said), 0);
    EXPECT_EQ(said, "router at " + router.SocketPath() + " shut down\n");
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadRemoved});
    EXPECT_EQ(a.Next(kArrivesMs).kind, RouterClient::Item::kClosed);
    EXPECT_EQ(router.Stop(), 0) << "it exited normally";
}

}  // namespace
}  // namespace oxqel::router::test
