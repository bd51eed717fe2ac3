// RouterLostMessages against a real router: a port that does not read loses what its mailbox
// cannot hold, and its process reads how much.
#include "oxqel/internal/port_lost.h"

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>

#include <cerrno>
#include <vector>

#include "client.h"
#include "oxqel/internal/router_wire.h"
#include "routerd/engine_fixture.h"
#include "routerd/router_fixture.h"

namespace oxqel {
namespace {

constexpr RovNetId_ kNetId = {{10, 7, 7, 8, 1, 1}};

TEST(RouterLostMessagesTest, AProcessReadsWhatItsPortLost) {
    test::TempFolder temp;
    test::RouterProcess router(temp.Path());
    ASSERT_EQ(OrxRegWriteLocalMachineId(kNetId), 1);
    ASSERT_TRUE(router.Start({"--mailbox", "2"}));
    router::RouterClient sink, sender;
    for (auto [client, port] :
         {std::pair{&sink, uint16_t{700}}, std::pair{&sender, uint16_t{701}}}) {
        ASSERT_EQ(client->Connect(router.SocketPath()), 0u);
        const auto record = router::test::RegistrationRecord(port, true);
        std::vector<uint8_t> out;
        ASSERT_EQ(client->Request(wire::kIoRegisterPort, record.data(), 52, &out, 4), 0u);
    }
    uint64_t lost = 99;
    ASSERT_EQ(RouterLostMessages(700, &lost), 0u);
    EXPECT_EQ(lost, 0u);
    // More than the sink's socket and a mailbox of 2 hold: some are refused, each to its sender.
    const auto m = router::test::MakeMessage({kNetId, 700}, {kNetId, 701}, 256 * 1024);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(sender.Send(m.data(), static_cast<uint32_t>(m.size())));
    std::vector<uint8_t> out;  // every message above is handled once this is answered
    ASSERT_EQ(sender.Request(wire::kIoNetId, nullptr, 0, &out, 6), 0u);
    uint64_t refused = 0;
    for (router::RouterClient::Item item;
         (item = sender.Next(0)).kind == router::RouterClient::Item::kMessage;) {
        ++refused;
    }
    EXPECT_GE(refused, 1u);
    ASSERT_EQ(RouterLostMessages(700, &lost), 0u);
    EXPECT_EQ(lost, refused);
    EXPECT_EQ(RouterLostMessages(702, &lost), uint32_t{ENOENT});
}

}  // namespace
}  // namespace oxqel
