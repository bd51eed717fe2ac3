// oxrouter against hostile ports: messages that speak for the router, frame headers that
// announce what never comes, frames beyond the input limit; and its end on ctl shutdown.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "tcp.h"

namespace oxqel::router::test {
namespace {

// Once what a test opened is closed: the router is back to the descriptors it had, and its
// memory within 10 % of what it was.
void ExpectBackTo(int pid, size_t descriptors, size_t resident) {
    EXPECT_TRUE(oxqel::test::WaitUntil([&] { return OpenDescriptors(pid) == descriptors; }))
        << OpenDescriptors(pid) << " descriptors, " << descriptors << " before";
    if (kResidentMemoryTells) {
        EXPECT_LE(ResidentBytes(pid), resident + resident / 10);
    }
}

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
        EXPECT_EQ(head.stateFlags, (k.flags & ~ROVSTATE_SYSTEMCMD) | ROVSTATE_RESPONSE)
            << k.command;
        EXPECT_EQ(head.target, (RovAddr_{kStoredId, 701}));
    }
    const auto plain = MakeMessage({kStoredId, 700}, {kStoredId, 701}, 4);
    ASSERT_TRUE(hostile.Send(plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(Expect(victim, RouterClient::Item::kMessage), plain) << "nothing forged came first";
    EXPECT_EQ(StatusFigure("refused router notifications from ports"),
              static_cast<long long>(std::size(kForgedNotices)));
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
    wire::StoreFrameHeader(frame.data(), wire::FrameKind::kMessage,
                           static_cast<uint32_t>(m.size()));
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

class MailboxesBoundTest : public DaemonTest {
    std::vector<std::string> RouterOptions() override {
        return {"--mailboxes-bytes", std::to_string(kBound)};
    }

protected:
    static constexpr uint64_t kBound = 32u << 20;
};

// Ports that never read, filled by one sender: what all mailboxes hold stays within the bound,
// the rest is refused with 0x502 and counted, a port that reads is served all the same, and
// each port's holder reads what it lost. Once
// they close, the router is back to the descriptors and about the memory it had.
TEST_F(MailboxesBoundTest, PortsThatNeverReadCannotTakeMoreThanTheBound) {
    constexpr int kSinks = 24, kRounds = 8;
    constexpr uint32_t kLength = 1u << 20;
    RouterClient sender;
    Open(sender, 700);  // once it answers, the router has opened all it keeps open
    const auto warm = MakeMessage({kStoredId, 700}, {kStoredId, 700}, kLength);
    ASSERT_TRUE(sender.Send(warm.data(), static_cast<uint32_t>(warm.size())));
    ASSERT_EQ(Expect(sender, RouterClient::Item::kMessage), warm);
    const size_t descriptors = OpenDescriptors(router.Pid());
    const size_t resident = ResidentBytes(router.Pid());
    std::vector<std::unique_ptr<RouterClient>> sinks;
    for (int i = 0; i < kSinks; ++i) {
        sinks.push_back(std::make_unique<RouterClient>());
        Open(*sinks.back(), static_cast<uint16_t>(800 + i));
    }
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kSinks; ++i) {
            const auto m =
                MakeMessage({kStoredId, static_cast<uint16_t>(800 + i)}, {kStoredId, 700}, kLength);
            ASSERT_TRUE(sender.Send(m.data(), static_cast<uint32_t>(m.size())));
        }
        std::vector<uint8_t> out;  // every message above is handled once this is answered
        ASSERT_EQ(sender.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs), 0u);
        for (RouterClient::Item item; (item = sender.Next(0)).kind == RouterClient::Item::kMessage;
             ++refused) {
            EXPECT_EQ(HeadOf(item.message).errorCode, kRovErrMailboxFull);
        }
    }
    const auto own = MakeMessage({kStoredId, 700}, {kStoredId, 700}, 16);
    ASSERT_TRUE(sender.Send(own.data(), static_cast<uint32_t>(own.size())));
    EXPECT_EQ(Expect(sender, RouterClient::Item::kMessage), own)
        << "a port that reads is served all the same";
    const long long held = StatusFigure("mailboxes hold beyond 64 KiB each");
    EXPECT_LE(held, static_cast<long long>(kBound));
    EXPECT_GT(held, static_cast<long long>(kBound - 2 * wire::FrameSpan(32 + kLength)));
    if (kResidentMemoryTells) {
        EXPECT_LT(ResidentBytes(router.Pid()), resident + kBound + (16u << 20));
    }
    EXPECT_EQ(StatusFigure("refused, all mailboxes full"), refused);
    // Beside the bound, each sink's socket may hold about one message.
    EXPECT_GE(refused, kSinks * kRounds - static_cast<int>(kBound / kLength) - kSinks);

    long long lost = 0;
    for (int i = 0; i < kSinks; ++i) {
        uint8_t in[4] = {};
        le::Store16(in, static_cast<uint16_t>(800 + i));
        std::vector<uint8_t> out;
        ASSERT_EQ(sinks[i]->Request(wire::kIoCtlPortLost, in, 4, &out, 8, kArrivesMs), 0u);
        ASSERT_EQ(out.size(), 8u);
        lost += static_cast<long long>(le::Load64(out.data()));
    }
    EXPECT_EQ(lost, refused);

    sinks.clear();
    EXPECT_TRUE(oxqel::test::WaitUntil(
        [&] { return StatusFigure("mailboxes hold beyond 64 KiB each") == 0; }));
    ExpectBackTo(router.Pid(), descriptors, resident);
}

class ListenFloodTest : public DaemonTest {
    std::vector<std::string> RouterOptions() override { return {"--listen", "127.0.0.1:0"}; }

protected:
    uint16_t ListenPort() {
        const std::string said = "listening for links on 127.0.0.1:";
        std::string errors;
        EXPECT_TRUE(oxqel::test::WaitUntil(
            [&] { return (errors = router.Errors()).find(said) != std::string::npos; }));
        const size_t at = errors.find(said);
        return at == std::string::npos
                   ? 0
                   : static_cast<uint16_t>(std::stoul(errors.substr(at + said.size())));
    }
};

// Connections to the links' listener that never say hello: at most 8 from one address wait,
// the rest are closed at once, those that wait are closed after 5 s, the log says so a few
// times only, and local ports are served throughout.
TEST_F(ListenFloodTest, SilentLinkConnectionsAreBoundedAndLocalPortsServed) {
    constexpr int kSilent = 300, kLocal = 50;
    const uint16_t port = ListenPort();
    ASSERT_NE(port, 0);
    RouterClient probe;
    Open(probe, 899);  // once it answers, the router has opened all it keeps open
    const size_t descriptors = OpenDescriptors(router.Pid());
    const size_t resident = ResidentBytes(router.Pid());
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        link::tcp::Endpoint to;
        uint32_t error = 0;
        ASSERT_TRUE(link::tcp::ParseAddress("127.0.0.1", port, &to));
        const int fd = link::tcp::Connect(to, &error);
        ASSERT_GE(fd, 0) << error;
        silent.push_back(fd);
    }
    std::vector<std::unique_ptr<RouterClient>> local;
    for (int i = 0; i < kLocal; ++i) {
        local.push_back(std::make_unique<RouterClient>());
        Open(*local.back(), static_cast<uint16_t>(900 + i));
    }
    const auto m = MakeMessage({kStoredId, 949}, {kStoredId, 900}, 16);
    ASSERT_TRUE(local.front()->Send(m.data(), static_cast<uint32_t>(m.size())));
    EXPECT_EQ(Expect(*local.back(), RouterClient::Item::kMessage), m);

    // "link connections closed before their hello: N over the bounds, M silent too long"
    auto closed = [&](bool silentToo) {
        std::string output;
        if (router.Ctl("status", &output) != 0) return -1;
        const std::string label = "link connections closed before their hello: ";
        size_t at = output.find(label);
        if (at == std::string::npos) return -1;
        at += label.size();
        if (silentToo) at = output.find(", ", at) + 2;
        return std::stoi(output.substr(at));
    };
    EXPECT_TRUE(oxqel::test::WaitUntil([&] { return closed(false) == kSilent - 8; }))
        << closed(false);
    EXPECT_TRUE(oxqel::test::WaitUntil([&] { return closed(true) == 8; }))
        << "after 5 s: " << closed(true);
    EXPECT_LT(OpenDescriptors(router.Pid()), descriptors + kLocal + 8 + 4);
    const std::string log = router.Errors();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("closed at once", at)) != std::string::npos; ++at) ++lines;
    EXPECT_LE(lines, 10u) << log;

    for (const int fd : silent) os::Close(fd);
    local.clear();
    ExpectBackTo(router.Pid(), descriptors, resident);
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
