// Two and three routers linked on this machine: a blocking client on one node reads, writes and
// watches the test device on another; one link per pair; routes removed and added while the
// routers run (by ctl and by oxreg); a node that is not listed; the tools' views of links.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <atomic>
#include <cstring>

#include "engine_fixture.h"
#include "link_fixture.h"
#include "sync/test_device_protocol.h"

namespace oxqel::link::test {
namespace {

namespace dev = oxqel::test::device;

// Reads, writes and notifications travel from a client through its node's router, over the link to
// the other router and its device, and back. SetUp starts a and b without linking them; a test
// then calls Link() for the usual pair, or adds its own routes, some with further nodes c and d.
// Starting the device points the process environment at its node, so a test whose client belongs
// elsewhere must call Use() on that node afterwards. Notifications reach the test through the
// globals below, which CountItem fills.
constexpr RovNetId_ kC = {{10, 0, 0, 3, 1, 1}};

std::atomic<int> gItems{0};
std::atomic<uint32_t> gLastValue{0};
// Not atomic, unlike its neighbours: it may be read once gItems shows that the item has been
// counted, and while no further item is expected.
RovAddr_ gLastServer;

void CountItem(RovAddr_* server, QelNotificationHeader* item, uint32_t) {
    gLastServer = *server;
    if (item->size >= 4) gLastValue = le::Load32(item->Data());
    // Counted last, so a test that sees the new count also sees the server and value stored before
    // it.
    ++gItems;
}

class LinkTest : public TwoNodesTest {
protected:
    // The nodes stay unlinked here because some tests need routes in one direction or to other
    // nodes. If starting fails, gtest does not run the test body.
    void SetUp() override { Start(); }
    // Writes at offset 16, so a Read meant to see the value must pass 16 too; its default offset
    // is 0.
    int32_t Write(RovAddr_ target, uint32_t value) {
        uint8_t bytes[4];
        le::Store32(bytes, value);
        return client->QelSyncWriteReq(target, dev::kIgMemory, 16, 4, bytes);
    }
};

TEST_F(LinkTest, ClientReadsWritesAndWatchesADeviceOnAnotherNode) {
    Link();
    RovAddr_ target = device.Addr();
    ASSERT_EQ(Write(target, 0xA1B2C3D4), 0);
    uint32_t value = 0;
    ASSERT_EQ(Read(target, 16, &value), 0);
    EXPECT_EQ(value, 0xA1B2C3D4u);

    QelNotificationAttrib attrib{4, QELTRANS_SERVERONCHANGE, 0, 100, {}};
    uint32_t handle = 0;
    ASSERT_EQ(client->QelSyncAddDeviceNotificationReq(target, dev::kIgMemory, 0, &attrib,
                                                      &CountItem, 7, &handle),
              0);
    // A 32-bit field at 0, a 64-bit one at 4 and 32-bit ones at 12 and 16 make 20 bytes. The last
    // is the handle, so the notification must have been added before the device can be told to
    // send it.
    std::vector<uint8_t> command(20);
    le::Store32(command.data(), 1);
    le::Store64(command.data() + 4, 0);
    le::Store32(command.data() + 12, 1);
    le::Store32(command.data() + 16, handle);
    gItems = 0;
    ASSERT_EQ(client->QelSyncWriteReq(target, dev::kIgControl, dev::kSendNotifications,
                                      static_cast<uint32_t>(command.size()), command.data()),
              0);
    // The notification is a message of its own and may arrive after the answer to the write that
    // caused it.
    ASSERT_TRUE(WaitUntil([] { return gItems.load() == 1; }));
    EXPECT_EQ(gLastServer, target);
    EXPECT_EQ(gLastValue.load(), 0u);  // block 0, item 0

    // The tools: each link's state and counts, and the remote sources at b.
    std::string out;
    ASSERT_EQ(a.Ctl({"status"}, &out), 0);
    EXPECT_NE(out.find("link b: up"), std::string::npos) << out;
    EXPECT_NE(out.find("peer 10.0.0.2.1.1 at 127.0.0.1:" + std::to_string(b.Port())),
              std::string::npos)
        << out;
    const LinkCounters c = a.Route("b").counters;
    // The write, the read, adding the notification and the control write make 4 messages out;
    // their 4 answers and the notification make 5 in.
    EXPECT_GE(c.messagesOut, 4u);
    EXPECT_GE(c.messagesIn, 5u);
    EXPECT_EQ(c.notSentDown + c.notSentFull + c.forgedDropped, 0u);
    ASSERT_EQ(b.Ctl({"ports"}, &out), 0);
    EXPECT_NE(out.find("remote 10.0.0.1.1.1:"), std::string::npos) << out;
    ASSERT_EQ(a.Ctl({"route", "list"}, &out), 0);
    EXPECT_NE(out.find("10.0.0.2.1.1"), std::string::npos) << out;
}

// Both nodes dial; each keeps the same one link.
TEST_F(LinkTest, OneLinkPerPairWhoeverDialled) {
    Link();
    const RouteStatus atA = a.Route("b"), atB = b.Route("a");
    // One shared connection has a dialling end and an accepting end. If each node had kept the
    // connection it dialled itself, both flags would be true.
    EXPECT_NE(atA.dialled, atB.dialled);
    EXPECT_EQ(Read(device.Addr()), 0);
    EXPECT_EQ(a.Route("b").state, LinkState::kUp);
    EXPECT_EQ(b.Route("a").state, LinkState::kUp);
}

TEST_F(LinkTest, RouteRemovedAndAddedWhileRunning) {
    Link();
    ASSERT_EQ(Read(device.Addr()), 0);
    ASSERT_EQ(a.Ctl({"route", "remove", "b"}), 0);
    // Without a route the error is a different one from kRovErrNoLinkToNode, which stands for a
    // known node whose link is down.
    EXPECT_EQ(Read(device.Addr()), static_cast<int32_t>(kRovErrTargetMachineNotFound));
    std::string err;
    EXPECT_EQ(a.Ctl({"route", "remove", "b"}, nullptr, &err), 1);
    EXPECT_NE(err.find("no route named b"), std::string::npos) << err;

    // Written with oxreg, taken up by the running router.
    const std::string key = std::string(kRoutesKey) + "\\b";
    const std::string file = a.Router().StoreFile();
    // The route is written in two steps, so for a moment the running router may find a Host
    // without a NetId. LinkUp below waits until it has taken up the complete entry. The route at b
    // was not touched.
    ASSERT_EQ(RunToEnd(a.Folder(), OXREG_PATH,
                       {"--file", file, "set", key, "Host", "--string",
                        "127.0.0.1:" + std::to_string(b.Port())}),
              0);
    ASSERT_EQ(RunToEnd(a.Folder(), OXREG_PATH,
                       {"--file", file, "set", key, "NetId", "--netid", "10.0.0.2.1.1"}),
              0);
    ASSERT_TRUE(a.LinkUp("b"));
    EXPECT_EQ(Read(device.Addr()), 0);
}

TEST_F(LinkTest, NodeNotListedIsRefusedAndItsCallersHearSoAtOnce) {
    Node c{temp.Path(), "c", kC};
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(device.Start(b));
    ASSERT_TRUE(c.AddRoute(b));
    ASSERT_TRUE(WaitUntil([&] {
        return c.Route("b").problem.find("node not listed") != std::string::npos;
    })) << c.Route("b").problem;
    // Counted for the node as a whole, as b has no route that the refusal could be charged to.
    EXPECT_GE(b.Links().notListed, 1u);
    EXPECT_NE(b.Router().Errors().find("net id 10.0.0.3.1.1 is not listed"), std::string::npos)
        << b.Router().Errors();
    // Must come after device.Start, which pointed the environment at b, and before the client
    // makes its first request.
    c.Use();
    CQelSync fromC;
    ASSERT_EQ(fromC.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    uint8_t bytes[4];
    RovAddr_ target = device.Addr();
    EXPECT_EQ(fromC.QelSyncReadReq(target, dev::kIgMemory, 0, 4, bytes),
              static_cast<int32_t>(kRovErrNoLinkToNode));
    EXPECT_GE(c.Route("b").counters.notSentDown, 1u);
}

// Listening is off unless configured: the store's Listen does what --listen does.
TEST_F(LinkTest, ListeningComesFromTheStoreWhenNotGiven) {
    Node c{temp.Path(), "c", kC}, d{temp.Path(), "d", RovNetId_{{10, 0, 0, 4, 1, 1}}};
    ASSERT_TRUE(c.Start({}, Node::Listen::kNone));
    EXPECT_EQ(c.Links().listen, "");
    EXPECT_EQ(c.Router().Errors().find("listening for links"), std::string::npos);
    // Has to be in the store before the router starts. Port 0 lets the system choose, and the port
    // chosen is read back from the links' status.
    d.SetSetting("Listen", "127.0.0.1:0");
    ASSERT_TRUE(d.Start({}, Node::Listen::kNone));
    // With Listen::kNone, Start neither waits for the listening message nor learns the port, so
    // the test does both itself.
    ASSERT_TRUE(WaitUntil([&] { return !d.Links().listen.empty(); }));
    const std::string listen = d.Links().listen;
    ASSERT_EQ(listen.rfind("127.0.0.1:", 0), 0u) << listen;
    ASSERT_TRUE(c.AddRoute("d", d.Id(), static_cast<uint16_t>(std::stoul(listen.substr(10)))));
    ASSERT_TRUE(d.AddRoute("c", c.Id(), 1));  // c does not listen: d cannot dial it
    EXPECT_TRUE(c.LinkUp("d"));
    EXPECT_TRUE(c.Route("d").dialled);
}

// Link deliveries go into mailboxes as local ones do: a port that does not read refuses the
// message past its mailbox with 0x502, back over the link.
TEST_F(LinkTest, LinkDeliveriesKeepTheMailboxRules) {
    Node c{temp.Path(), "c", kC};
    // Only c gets the small mailbox; a was started in SetUp without options, so the refusal has to
    // come from c.
    ASSERT_TRUE(c.Start({"--mailbox", "2"}));
    ASSERT_TRUE(a.AddRoute(c));
    ASSERT_TRUE(c.AddRoute(a));
    ASSERT_TRUE(a.LinkUp("c"));
    router::RouterClient sleeper, sender;
    const auto record = router::test::RegistrationRecord(900, true);
    std::vector<uint8_t> out;
    ASSERT_EQ(sleeper.Connect(c.Router().SocketPath()), 0u);
    ASSERT_EQ(sleeper.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4), 0u);
    ASSERT_EQ(sender.Connect(a.Router().SocketPath()), 0u);
    const auto senderRecord = router::test::RegistrationRecord(901, true);
    ASSERT_EQ(sender.Request(wire::kIoRegisterPort, senderRecord.data(), 52, &out, 4), 0u);
    // 64 KiB each: the sleeper's socket fills, then its mailbox.
    uint32_t refusedId = 0;
    router::RouterClient::Item refusal;
    // At most 64 messages of 64 KiB are sent, 4 MiB in all. Each round waits 20 ms for a refusal
    // and the last one much longer, for a refusal still on its way. refusedId just ends the loop:
    // it is the message sent last, while the head's invokeId names the one refused.
    for (uint32_t id = 1; id <= 64 && refusedId == 0; ++id) {
        const auto message =
            router::test::MakeMessage(RovAddr_(kC, 900), RovAddr_(kA, 901), 64u << 10, 0, 7, id);
        ASSERT_TRUE(sender.Send(message.data(), static_cast<uint32_t>(message.size())));
        refusal = sender.Next(id == 64 ? static_cast<int>(kGenerousMs) : 20);
        if (refusal.kind == router::RouterClient::Item::kMessage) refusedId = id;
    }
    ASSERT_EQ(refusal.kind, router::RouterClient::Item::kMessage);
    const RovHead head = router::test::HeadOf(refusal.message);
    EXPECT_EQ(head.errorCode, kRovErrMailboxFull);
    EXPECT_EQ(head.source, RovAddr_(kC, 900));
    // A mailbox of 2 holds at least messages 1 and 2, and the socket takes some before that, so
    // the first refusal cannot be for an earlier one than 3.
    EXPECT_GE(head.invokeId, 3u);
    // The sleeper reads for the first time here; the refusals have not pushed out or reordered
    // what was accepted before them.
    const router::RouterClient::Item first = sleeper.Next(static_cast<int>(kGenerousMs));
    ASSERT_EQ(first.kind, router::RouterClient::Item::kMessage);
    EXPECT_EQ(router::test::HeadOf(first.message).invokeId, 1u);
}

TEST_F(LinkTest, RouteCommandsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
        int exit;  // 2 for words that make no route, 1 for what the router refuses
    };
    const Case cases[] = {
        {{"route", "add", "b/x", "10.0.0.2.1.1", "h"}, "the name is not", 2},
        {{"route", "add", "b", "10.0.0.2.0.0", "h"}, "the net id is not", 2},
        {{"route", "add", "b", "10.0.0.2.1", "h"}, "the net id is not", 2},
        {{"route", "add", "b", "10.0.0.2.1.1", "h:0"}, "the host is not", 2},
        {{"route", "add", "b", "10.0.0.2.1.1", "[::1"}, "the host is not", 2},
        {{"route", "add", "self", "10.0.0.1.1.1", "h"}, "the router's own", 1},
        {{"route", "remove", "nothing"}, "no route named nothing", 1},
    };
    for (const Case& c : cases) {
        std::string err;
        // args[2] is the route name in both the add and the remove commands, so it tells which
        // case failed.
        EXPECT_EQ(a.Ctl(c.args, nullptr, &err), c.exit) << c.args[2];
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    // The duplicate check needs an existing route, so it stands outside the table. The second
    // route has a new name, which leaves the net id as the sole clash.
    ASSERT_TRUE(a.AddRoute(b));
    std::string err;
    EXPECT_EQ(a.Ctl({"route", "add", "twin", "10.0.0.2.1.1", "h"}, nullptr, &err), 1);
    EXPECT_NE(err.find("another route has net id 10.0.0.2.1.1"), std::string::npos) << err;
}

}  // namespace
}  // namespace oxqel::link::test
