// Both server bindings when the router goes: the server's own request still waiting for the
// router (a pool request) ends at once, and a server on a fixed port with automatic
// reconnection serves again at its address once a router is back.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace oxqel::test {
namespace {

// A memory server with reconnection whose pool request is outstanding from the start: set
// before it connects, so that its receive thread sees it.
template <class Binding>
class PoolServer : public MemoryServer<Binding> {
public:
    PoolServer(unsigned short port, size_t size) : MemoryServer<Binding>(port, size, false) {
        this->RovSetReconnect(1);
        this->poolRequestPending = true;
        this->Connect();
    }
    ~PoolServer() override { this->Close(); }
    bool PoolRequestPending() const { return this->poolRequestPending; }
};

template <class Kind>
using ServerReconnectTest = BindingTest<Kind>;
TYPED_TEST_SUITE(ServerReconnectTest, BindingKinds);

TYPED_TEST(ServerReconnectTest, AServerOnAFixedPortServesAgainAndAsksForPoolsAgain) {
    using Server = PoolServer<typename TypeParam::Binding>;
    std::unique_ptr<Server> server;
    this->InOwner([&] { server = std::make_unique<Server>(1010, 64); });
    ASSERT_EQ(server->RovPortConnected(), 1);
    if constexpr (TypeParam::kWindow) this->owner.StartDraining();

    this->router.Kill();
    ASSERT_TRUE(this->router.Start());
    // Connected again only after the thread that handled the loss has ended: what that thread
    // did is seen from here.
    ASSERT_TRUE(WaitUntil([&] { return server->RovPortConnected() == 1; }));
    EXPECT_FALSE(server->PoolRequestPending()) << "ended with the loss, not left waiting for ever";
    EXPECT_EQ(server->RovGetPort(), 1010);

    auto client = this->Client();
    RovAddr_ at = server->RovGetAddr();
    const uint8_t written[4] = {9, 8, 7, 6};
    EXPECT_EQ(client->QelSyncWriteReq(at, kIgMemory, 4, 4, written), 0);
    uint8_t back[4] = {};
    EXPECT_EQ(client->QelSyncReadReq(at, kIgMemory, 4, 4, back), 0);
    EXPECT_EQ(std::memcmp(back, written, 4), 0);
    this->InOwner([&] { server.reset(); });
}

}  // namespace
}  // namespace oxqel::test
