// Who may send as whom: a message's source against the connection that sends it, the sending
// connection's announcement, forwards, and where a refusal of a forged source goes.
#include <cerrno>

#include "engine_fixture.h"

namespace oxqel::router::test {
namespace {

constexpr uint32_t kOwnProcess = 42;
constexpr uint32_t kOtherProcess = 44;
constexpr uint32_t kRouterUser = 1000;  // the TestLinks' user, taken here for the router's own

PeerInfo Peer(uint32_t pid, bool routersUser, uint32_t uid = kRouterUser) {
    return PeerInfo{uid, uid, pid, routersUser};
}

class EngineSendersTest : public EngineTest {
protected:
    EngineSendersTest() {
        Register(server, 851);
        Register(client, 30000);
    }
    // What reached the server, and what came back to the sender's port.
    size_t ReachedServer() { return server.Take().size(); }

    TestLink server{Peer(kOtherProcess, true)};
    TestLink client{Peer(kOwnProcess, false, 2000)};  // another user's client
};

TEST_F(EngineSendersTest, OnlyThePortsOfItsOwnProcessMayBeNamedAsSource) {
    TestLink sendingConnection{Peer(kOwnProcess, false, 2000)};  // the client's second connection
    TestLink otherUser{Peer(kOwnProcess, false, 3000)};          // same pid, another user: not it
    TestLink stranger2{Peer(kOtherProcess + 1, false, 2000)};
    const auto asClient = MakeMessage({kNodeId, 851}, {kNodeId, 30000}, 4, ROVSTATE_QEL);
    struct Case {
        TestLink* from;
        bool delivered;
    } cases[] = {
        {&client, true},             // the connection that registered it
        {&sendingConnection, true},  // another connection of its process
        {&otherUser, false},
        {&stranger2, false},
        {&stranger, false},
    };
    uint32_t refused = 0;
    for (const Case& k : cases) {
        RouteFrom(*k.from, asClient);
        EXPECT_EQ(ReachedServer(), k.delivered ? 1u : 0u)
            << k.from->Peer().pid << " " << k.from->Peer().uid;
        if (!k.delivered) ++refused;
        EXPECT_EQ(engine->Counters().sourceRefused, refused);
    }
    EXPECT_TRUE(client.Take().empty()) << "the port named as source hears nothing of the forgeries";

    // A source on the loopback net id is this node's too; another node's is nobody's here.
    RouteFrom(client, MakeMessage({kNodeId, 851}, {kLocalRouter, 30000}, 4, ROVSTATE_QEL));
    EXPECT_EQ(ReachedServer(), 1u);
    RouteFrom(client, MakeMessage({kNodeId, 851}, {kOtherNode, 30000}, 4, ROVSTATE_QEL));
    EXPECT_EQ(ReachedServer(), 0u);
}

// The sending connection of a user-mode port announces the port (bit 31); only a connection of
// the process that registered it may.
TEST_F(EngineSendersTest, TheAnnouncementOfASendingConnectionIsTiedToThePortsProcess) {
    TestLink own{Peer(kOwnProcess, false, 2000)}, foreign{Peer(kOtherProcess + 1, false, 2000)};
    EXPECT_EQ(Register(own, 30000, true, 0, 0x80000004).result, 0u);
    EXPECT_EQ(Register(foreign, 30000, true, 0, 0x80000004).result, kRovErrSourceNotHeld);
    EXPECT_EQ(Register(foreign, 30001, true, 0, 0x80000004).result, kRovErrPortNotRegistered);
    EXPECT_EQ(engine->PortCount(), 2u);
}

// A port that deregisters on its receiving connection may still have messages on its way on
// the sending one: they leave. Once another process registers the number, they do not.
TEST_F(EngineSendersTest, AnAnnouncementHoldsUntilThePortIsRegisteredAnew) {
    TestLink sends{Peer(kOwnProcess, false, 2000)}, other{Peer(kOtherProcess + 1, false, 2000)};
    ASSERT_EQ(Register(sends, 30000, true, 0, 0x80000004).result, 0u);
    Register(client, 30000, true, 1);
    const auto last = MakeMessage({kNodeId, 851}, {kNodeId, 30000}, 4, ROVSTATE_QEL);
    RouteFrom(sends, last);
    EXPECT_EQ(ReachedServer(), 1u) << "the last message of a port that went";
    Register(other, 30000);
    RouteFrom(sends, last);
    EXPECT_EQ(ReachedServer(), 0u) << "the number is another process's now";
    EXPECT_EQ(engine->Counters().sourceRefused, 1u);
    TestLink none{Peer(kOwnProcess, false, 2000)};
    RouteFrom(none, MakeMessage({kNodeId, 851}, {kNodeId, 0}, 4, ROVSTATE_QEL));
    EXPECT_EQ(ReachedServer(), 0u) << "port 0 is nobody's";
}

// A refusal of a forged source goes to the sender's own port, with the target it addressed as
// the refusal's source; a sender that holds no port hears nothing, and answers are dropped.
TEST_F(EngineSendersTest, AForgedSourceIsRefusedToTheSendersOwnPort) {
    TestLink attacker{Peer(kOtherProcess + 1, false, 2000)},
        attackerSends{Peer(kOtherProcess + 1, false, 2000)};
    Register(attacker, 40000);
    ASSERT_EQ(Register(attackerSends, 40000, true, 0, 0x80000004).result, 0u);
    const auto forged = MakeMessage({kNodeId, 851}, {kNodeId, 30000}, 4, ROVSTATE_QEL, 5, 1234);
    RouteFrom(attackerSends, forged);
    EXPECT_EQ(ReachedServer(), 0u);
    EXPECT_TRUE(client.Take().empty());
    const auto frames = attacker.Take();
    ASSERT_EQ(frames.size(), 1u);
    const RovHead h = HeadOf(frames[0].body);
    EXPECT_EQ(h.errorCode, kRovErrSourceNotHeld);
    EXPECT_EQ(h.target, (RovAddr_{kNodeId, 40000}));
    EXPECT_EQ(h.source, (RovAddr_{kNodeId, 851}));
    EXPECT_EQ(h.invokeId, 1234u);
    EXPECT_EQ(h.stateFlags, ROVSTATE_QEL | ROVSTATE_RESPONSE);

    RouteFrom(attacker,
              MakeMessage({kNodeId, 30000}, {kNodeId, 851}, 4, ROVSTATE_QEL | ROVSTATE_RESPONSE));
    EXPECT_TRUE(client.Take().empty()) << "a forged answer is dropped";
    EXPECT_TRUE(attacker.Take().empty()) << "and never answered";
    RouteFrom(stranger, forged);
    EXPECT_EQ(engine->Counters().sourceRefused, 3u);
}

// A forward names another requester on purpose: the router's own user and root may, and so may
// the holders of the ports listed as forwarders; only requests, and only from a port's holder.
TEST_F(EngineSendersTest, ForwardsComeFromTheRoutersUserRootAndListedForwarders) {
    TestLink routersUser{Peer(50, true)}, lister{Peer(51, false, 2000)},
        unlisted{Peer(52, false, 2000)}, routersUserWithoutPort{Peer(53, true)};
    Register(routersUser, 700);
    Register(lister, 710);
    Register(unlisted, 720);
    engine->SetForwarders({710, 711});
    const auto forward = MakeMessage({kNodeId, 851}, {kOtherNode, 5000}, 4, ROVSTATE_QEL);
    const auto forwardAnswer =
        MakeMessage({kNodeId, 30000}, {kNodeId, 852}, 4, ROVSTATE_QEL | ROVSTATE_RESPONSE);
    struct Case {
        TestLink* from;
        const std::vector<uint8_t>* message;
        bool delivered;
    } cases[] = {
        {&routersUser, &forward, true},        {&lister, &forward, true},
        {&unlisted, &forward, false},          {&routersUserWithoutPort, &forward, false},
        {&routersUser, &forwardAnswer, false},
    };
    for (const Case& k : cases) {
        RouteFrom(*k.from, *k.message);
        const size_t got = ReachedServer() + client.Take().size();
        EXPECT_EQ(got, k.delivered ? 1u : 0u)
            << k.from->Port() << (k.message == &forward ? " forward" : " answer");
    }
    engine->SetForwarders({});
    RouteFrom(lister, forward);
    EXPECT_EQ(ReachedServer(), 0u) << "the list was replaced";
    const auto refusal = lister.Take();
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(HeadOf(refusal[0].body).errorCode, kRovErrSourceNotHeld);
}

// A port's holder reads how many messages the router could not deliver to it for want of room;
// nobody else may, and the figure starts again with a new registration.
TEST_F(EngineSendersTest, APortsHolderReadsItsLostMessages) {
    const auto m = MakeMessage({kNodeId, 30000}, {kNodeId, 851}, 8, ROVSTATE_QEL);
    for (int i = 0; i < 6; ++i) RouteFrom(server, m);  // a mailbox of 4 refuses two
    RouteFrom(server,
              MakeMessage({kNodeId, 30000}, {kNodeId, 851}, 8, ROVSTATE_QEL | ROVSTATE_RESPONSE));
    auto lost = [&](TestLink& asker, uint16_t port, uint32_t* status) {
        uint8_t in[4] = {};
        le::Store16(in, port);
        uint8_t out[8] = {};
        uint32_t outSize = 0;
        *status = engine->Request(asker, wire::kIoCtlPortLost, in, 4, out, 8, &outSize);
        return *status == 0 && outSize == 8 ? le::Load64(out) : ~uint64_t{0};
    };
    TestLink sameProcess{Peer(kOwnProcess, false, 2000)};
    uint32_t status = 0;
    EXPECT_EQ(lost(client, 30000, &status), 3u) << "two refused, one answer dropped";
    EXPECT_EQ(lost(sameProcess, 30000, &status), 3u);
    EXPECT_EQ((lost(stranger, 30000, &status), status), uint32_t{EPERM});
    EXPECT_EQ((lost(client, 30001, &status), status), uint32_t{ENOENT});
    uint8_t out[8];
    uint32_t outSize = 0;
    EXPECT_EQ(engine->Request(client, wire::kIoCtlPortLost, out, 3, out, 8, &outSize),
              uint32_t{EINVAL});
    EXPECT_EQ(engine->Request(client, wire::kIoCtlPortLost, out, 4, out, 7, &outSize),
              uint32_t{EINVAL});
    Register(client, 30000, true, 1);
    client.Take();
    Register(client, 30000);
    EXPECT_EQ(lost(client, 30000, &status), 0u);
}

}  // namespace
}  // namespace oxqel::router::test
