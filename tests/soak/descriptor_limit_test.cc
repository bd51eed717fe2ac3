// oxrouter at its limit of open descriptors: each further connection (local or a link) is
// closed at once and counted, the daemon says so, the connections it has are served, and it
// accepts again once one of them closes.
#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/router.h>

#include <memory>
#include <string>
#include <vector>

#include "routerd/daemon_fixture.h"
#include "tcp.h"

namespace oxqel::router::test {
namespace {

using oxqel::test::ChildProcess;
using oxqel::test::OxrouterPath;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;
using oxqel::test::WaitUntil;

constexpr int kLimit = 32;

class DescriptorLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
        ASSERT_TRUE(daemon.Start(DESCRIPTOR_LIMIT_PATH,
                                 {std::to_string(kLimit), OxrouterPath(), "--foreground",
                                  "--device-dir", paths.DeviceFolder()},
                                 temp.Path() + "/router.out", errors));
        ASSERT_TRUE(oxqel::test::WaitUntilAccepting(paths.SocketPath(), kArrivesMs));
    }

    // A connection that the router answers on, or the status of the request that failed.
    uint32_t Connect(std::unique_ptr<RouterClient>& client) {
        client = std::make_unique<RouterClient>();
        if (const uint32_t error = client->Connect(paths.SocketPath())) return error;
        std::vector<uint8_t> out;
        return client->Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs);
    }
    void Register(RouterClient& client, uint16_t port) {
        const auto record = RegistrationRecord(port, true);
        std::vector<uint8_t> out;
        ASSERT_EQ(client.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrivesMs),
                  0u);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(le::Load16(out.data() + 2), 0);
    }

    TempFolder temp;
    RouterProcess paths{temp.Path()};  // its folder, socket and store; the daemon is started here
    std::string errors = temp.Path() + "/router.err";
    ChildProcess daemon;
};

TEST_F(DescriptorLimitTest, RefusesAtOnceServesItsPortsAndAcceptsAgain) {
    std::unique_ptr<RouterClient> a, b;
    ASSERT_EQ(Connect(a), 0u);
    ASSERT_EQ(Connect(b), 0u);
    Register(*a, 700);
    Register(*b, 701);

    // The kernel takes every connection into the listen queue; the router's answer tells.
    std::vector<std::unique_ptr<RouterClient>> held;
    uint32_t refused = 0;
    while (refused == 0 && held.size() < kLimit) {
        std::unique_ptr<RouterClient> c;
        refused = Connect(c);
        if (refused == 0) held.push_back(std::move(c));
    }
    EXPECT_EQ(refused, uint32_t{ECONNRESET}) << "closed at once, not left to wait for an answer";
    ASSERT_FALSE(held.empty());
    std::unique_ptr<RouterClient> again;
    EXPECT_EQ(Connect(again), uint32_t{ECONNRESET});
    CRovR3Port port(0, 1, "late");
    EXPECT_EQ(port.RovPortConnected(), 0);
    EXPECT_EQ(port.RovGetLastError(), kRovErrSystemError);
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(errors).find(
                   "oxrouter: at the limit of 32 open descriptors: refusing new "
                   "connections\n") != std::string::npos;
    }));

    const auto m = MakeMessage({kStoredId, 701}, {kStoredId, 700}, 16);
    ASSERT_TRUE(a->Send(m.data(), static_cast<uint32_t>(m.size())));
    const RouterClient::Item item = b->Next(kArrivesMs);
    ASSERT_EQ(item.kind, RouterClient::Item::kMessage) << "the ports it has are served";
    EXPECT_EQ(item.message, m);

    // Room for a connection, for ctl, and for a pipe: the undefined-behaviour sanitizer's first
    // check of a virtual call (ctl status asks the links too) opens one to read memory safely.
    held.resize(held.size() - 4);
    std::unique_ptr<RouterClient> later;
    ASSERT_TRUE(WaitUntil([&] { return Connect(later) == 0; }));
    std::string output;
    ASSERT_EQ(paths.Ctl("status", &output), 0);
    const std::string log = ReadFile(errors);
    const std::string resumed = "oxrouter: accepting connections again, after refusing ";
    const size_t at = log.find(resumed);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t from = at + resumed.size();
    const std::string count = log.substr(from, log.find('\n', from) - from);
    EXPECT_GE(std::stoul(count), 3u);
    EXPECT_NE(output.find("connections refused at the descriptor limit: " + count + "\n"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace oxqel::router::test

namespace oxqel::router::test {
namespace {

// The links' listener near the same limit: each further connection is closed at once, the router
// says so, and it takes links again once some close.
TEST(LinkDescriptorLimitTest, RefusesLinksAtOnceAndTakesThemAgain) {
    TempFolder temp;
    RouterProcess paths{temp.Path()};
    ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
    const std::string errors = temp.Path() + "/router.err";
    ChildProcess daemon;
    ASSERT_TRUE(
        daemon.Start(DESCRIPTOR_LIMIT_PATH,
                     {std::to_string(kLimit), OxrouterPath(), "--foreground", "--device-dir",
                      paths.DeviceFolder(), "--listen", "127.0.0.1:0", "--link-timeout", "600000"},
                     temp.Path() + "/router.out", errors));
    uint16_t port = 0;
    const std::string said = "listening for links on 127.0.0.1:";
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = ReadFile(errors);
        const size_t at = log.find(said);
        if (at != std::string::npos)
            port = static_cast<uint16_t>(std::stoul(log.substr(at + said.size())));
        return port != 0;
    }));
    auto connect = [&] {
        link::tcp::Endpoint to;
        uint32_t error = 0;
        EXPECT_TRUE(link::tcp::ParseAddress("127.0.0.1", port, &to));
        const int fd = link::tcp::Connect(to, &error);
        link::tcp::WaitWritable(fd, kArrivesMs);
        return fd;
    };
    // Silent connections wait in their handshake; those past the limit are closed at once.
    std::vector<int> silent;
    for (int i = 0; i < 2 * kLimit; ++i) silent.push_back(connect());
    auto closedAtOnce = [&] {
        for (const int fd : silent) {
            uint8_t byte;
            uint32_t error = 0;
            if (os::WaitReadable(fd, 0) && os::Receive(fd, &byte, 1, &error) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(WaitUntil(closedAtOnce));
    // Descriptors kept for local ports, or the bound of silent connections from one address,
    // close them before the limit itself is met.
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(errors).find(" closed at once: ") != std::string::npos; }));
    for (const int fd : silent) os::Close(fd);

    // A link taken again answers a malformed frame with its refusal, not with a bare close.
    ASSERT_TRUE(WaitUntil([&] {
        const int fd = connect();
        const uint8_t garbage[16] = {0xEE, 0xEE, 0xEE, 0xEE};
        std::vector<uint8_t> got(64);
        size_t used = 0;
        uint32_t error = 0;
        if (os::SendAll(fd, garbage, sizeof garbage, kArrivesMs)) {
            while (os::WaitReadable(fd, kArrivesMs)) {
                const long n = os::Receive(fd, got.data() + used, got.size() - used, &error);
                if (n <= 0) break;
                used += static_cast<size_t>(n);
            }
        }
        os::Close(fd);
        return used == 16 && le::Load32(got.data()) == 18;  // a refusal frame
    }));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(kArrivesMs), 0);
}

}  // namespace
}  // namespace oxqel::router::test
