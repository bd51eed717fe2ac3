// Connections that send as ports they do not hold, against a real router, the soft PLC and a
// running oxqel watch: the router refuses them, the soft PLC keeps running and the watch keeps
// watching. Afterwards the router holds the descriptors and about the memory it had before.
#include <grp.h>
#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/services.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/softplc_fixture.h"
#include "routerd/daemon_fixture.h"

namespace oxqel::router::test {
namespace {

using oxqel::test::kPlcNode;
using oxqel::test::OxqelProcess;
using oxqel::test::WaitUntil;

constexpr uint16_t kPlcPort = 851;
constexpr int kArrives = static_cast<int>(oxqel::test::kGenerousMs);

std::vector<uint8_t> QelRequest(RovAddr_ target, RovAddr_ source, uint16_t command,
                                const std::vector<uint8_t>& payload, uint32_t invokeId) {
    std::vector<uint8_t> m(32 + payload.size());
    RovHead head{target, source,  command, ROVSTATE_QEL, static_cast<uint32_t>(payload.size()),
                 0,      invokeId};
    std::memcpy(m.data(), &head, sizeof head);
    std::copy(payload.begin(), payload.end(), m.begin() + 32);
    return m;
}

// In a child of the test: becomes user nobody (in the router's group, so that it may connect),
// registers a port, sends message and checks the refusal. Returns 0 when it came as it should.
int SendAsAnotherUser(const std::string& socket, const std::vector<uint8_t>& message) {
    const gid_t group = getegid();
    if (setgroups(1, &group) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 1;
    RouterClient client;
    if (client.Connect(socket) != 0) return 1;
    const auto record = RegistrationRecord(0, false);
    std::vector<uint8_t> out;
    if (client.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrives) != 0 ||
        out.size() != 4)
        return 2;
    const uint16_t own = le::Load16(out.data());
    if (!client.Send(message.data(), static_cast<uint32_t>(message.size()))) return 3;
    const RouterClient::Item refusal = client.Next(kArrives);
    if (refusal.kind != RouterClient::Item::kMessage) return 3;
    const RovHead head = HeadOf(refusal.message);
    return head.errorCode == kRovErrSourceNotHeld && head.target.port == own ? 0 : 4;
}

class HostilePortTest : public oxqel::test::SoftPlcTest {
protected:
    void SetUp() override {
        SoftPlcTest::SetUp();
        ASSERT_EQ(attacker.Connect(router_->SocketPath()), 0u);
        Settle();  // the router has taken the connection
        descriptorsBefore = OpenDescriptors(router_->Pid()) - 1;  // less the attacker's
        residentBefore = ResidentBytes(router_->Pid());
    }
    void TearDown() override {
        attacker.Close();
        EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(router_->Pid()) == descriptorsBefore; }))
            << OpenDescriptors(router_->Pid()) << " descriptors, " << descriptorsBefore
            << " before";
        if (kResidentMemoryTells) {
            EXPECT_LE(ResidentBytes(router_->Pid()), residentBefore + residentBefore / 10);
        }
    }
    // Every message the attacker sent is handled once the router answers a later request.
    void Settle() {
        std::vector<uint8_t> out;
        ASSERT_EQ(attacker.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrives), 0u);
    }
    long long Refused() {
        std::string output;
        if (router_->Ctl("status", &output) != 0) return -1;
        const std::string label = "refused, sender does not hold the source port: ";
        const size_t at = output.find(label);
        return at == std::string::npos ? -1 : std::stoll(output.substr(at + label.size()));
    }
    // The port of the first process other than the soft PLC whose port is named name.
    uint16_t PortNamed(const std::string& name) {
        std::vector<uint8_t> out;
        if (attacker.Request(wire::kIoCtlPorts, nullptr, 0, &out, 1 << 20, kArrives) != 0 ||
            out.size() < 4)
            return 0;
        for (uint32_t i = 0; i < le::Load32(out.data()); ++i) {
            const uint8_t* e = out.data() + 4 + i * wire::kCtlPortEntrySize;
            if (std::string(reinterpret_cast<const char*>(e + 24)).rfind(name, 0) == 0)
                return le::Load16(e);
        }
        return 0;
    }

    RouterClient attacker;
    size_t descriptorsBefore = 0, residentBefore = 0;
};

// WriteControl STOP "from port 100" by a connection that holds no port: refused, and the soft
// PLC runs on. A connection of another user that holds a port of its own hears the refusal,
// 0x50D; the router's own user may forward, and a port may always name itself.
TEST_F(HostilePortTest, WriteControlStopFromAPortNotHeldLeavesTheSoftPlcRunning) {
    const std::vector<uint8_t> stop = {QELSTATE_STOP, 0, 0, 0, 0, 0, 0, 0};
    const auto forged =
        QelRequest({kPlcNode, kPlcPort}, {kPlcNode, 100}, kQelCmdWriteControl, stop, 7);
    ASSERT_TRUE(attacker.Send(forged.data(), static_cast<uint32_t>(forged.size())));
    Settle();
    EXPECT_EQ(Refused(), 1);
    EXPECT_EQ(Run({"state"}).out, "state:        RUN (5)\ndevice state: 0\n");

    // A connection of another user (neither the router's nor root), holding a port of its own,
    // hears the refusal, 0x50D, at that port.
    if (geteuid() != 0) GTEST_SKIP() << "a client of another user needs root to start it";
    ASSERT_EQ(chmod(folder_.Path().c_str(), 0711), 0);  // so that it may reach the socket's folder
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(SendAsAnotherUser(router_->SocketPath(), forged));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 no connection, 2 no port, 3 no refusal, 4 not 0x50D to its own port";
    EXPECT_EQ(Refused(), 2);
    EXPECT_EQ(Run({"state"}).out, "state:        RUN (5)\ndevice state: 0\n");

    RouterClient withPort;
    ASSERT_EQ(withPort.Connect(router_->SocketPath()), 0u);
    const auto record = RegistrationRecord(0, false);
    std::vector<uint8_t> out;
    ASSERT_EQ(withPort.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrives), 0u);
    const uint16_t own = le::Load16(out.data());

    // Its own port it may name: the soft PLC stops at its word.
    const auto own_stop =
        QelRequest({kPlcNode, kPlcPort}, {kPlcNode, own}, kQelCmdWriteControl, stop, 8);
    ASSERT_TRUE(withPort.Send(own_stop.data(), static_cast<uint32_t>(own_stop.size())));
    const RouterClient::Item answer = withPort.Next(kArrives);
    ASSERT_EQ(answer.kind, RouterClient::Item::kMessage);
    EXPECT_EQ(HeadOf(answer.message).errorCode, 0u);
    EXPECT_EQ(Run({"state"}).out, "state:        STOP (6)\ndevice state: 0\n");
}

// DelDeviceNotification for every handle "from" a running oxqel watch, by a connection that
// holds no port: all refused, and the watch goes on receiving.
TEST_F(HostilePortTest, DeletingAWatchersNotificationsFromItsPortIsRefused) {
    OxqelProcess watch(folder_.Path(), {"watch", "MAIN.COUNTER", "--cycle", "20"});
    ASSERT_TRUE(watch.Started());
    auto lines = [&] {
        const std::string output = watch.Output();
        return std::count(output.begin(), output.end(), '\n');
    };
    ASSERT_TRUE(WaitUntil([&] { return lines() >= 2; })) << watch.Output();
    const uint16_t watcher = PortNamed("oxqel");
    ASSERT_NE(watcher, 0);

    constexpr uint32_t kHandles = 199;
    for (uint32_t handle = 1; handle <= kHandles; ++handle) {
        std::vector<uint8_t> payload(4);
        le::Store32(payload.data(), handle);
        const auto m = QelRequest({kPlcNode, kPlcPort}, {kPlcNode, watcher},
                                  kQelCmdDelDeviceNotification, payload, 0x10000 + handle);
        ASSERT_TRUE(attacker.Send(m.data(), static_cast<uint32_t>(m.size())));
    }
    Settle();
    EXPECT_EQ(Refused(), kHandles);
    const auto after = lines();
    EXPECT_TRUE(WaitUntil([&] { return lines() >= after + 5; }))
        << "the watch goes on: " << watch.Output();
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Finish().exit, 0);
}

}  // namespace
}  // namespace oxqel::router::test
