// Links that fail: a peer killed and restarted, a forged source net id, malformed and refused
// handshakes from a raw TCP peer, a link too slow for what is sent, a half-open connection.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <sys/socket.h>

#include <cstring>

#include "engine_fixture.h"
#include "link_fixture.h"
#include "link_wire.h"
#include "sync/test_device_protocol.h"
#include "tcp.h"

namespace oxqel::link::test {
namespace {

namespace dev = oxqel::test::device;

// The tests run two real router processes, a and b, and break the link between them in different
// ways, then judge the result by error codes, route counters, link state and the routers' error
// output. LinkFaultTest::Start brings up nodes, link, device and client, so a test can begin with
// its fault; the takeover test does these steps itself because it needs a not to listen. RawPeer,
// Frame and HelloFrame write link protocol bytes straight to b's port, while a RouterClient puts
// hand-made messages into a's local socket. Several tests finish with an ordinary read, which
// shows that the real link still works or has come back.
constexpr RovNetId_ kListedElsewhere = {{10, 0, 0, 5, 1, 1}};  // b lists it at 127.0.0.5
constexpr RovNetId_ kListedHere = {{10, 0, 0, 6, 1, 1}};       // b lists it at 127.0.0.1

class LinkFaultTest : public TwoNodesTest {
protected:
    // Hides the base's Start, which leaves the nodes unlinked. A failed ASSERT in the base returns
    // from that function alone, so without the check Link would go on with routers that are not
    // running.
    void Start(const std::vector<std::string>& options = {}) {
        TwoNodesTest::Start(options);
        if (!HasFatalFailure()) Link();
    }
    // The read goes over the link like other requests, and a failed one leaves the value 0. The
    // forgery test compares two results for equality, so it relies on a counter read not adding to
    // kRequestsReceived itself.
    uint32_t DeviceCounter(uint32_t counter) {
        uint8_t value[4] = {};
        RovAddr_ target = device.Addr();
        EXPECT_EQ(client->QelSyncReadReq(target, dev::kIgControl, counter, 4, value), 0);
        return le::Load32(value);
    }
};

TEST_F(LinkFaultTest, PeerKilledIsRefusedAtOnceAndRestartedComesBack) {
    Start();
    ASSERT_EQ(Read(device.Addr()), 0);
    b.Kill();
    device.Stop();
    // The kill is noticed by a on its own time; reading before that could catch the link while a
    // still takes it for up.
    ASSERT_TRUE(WaitUntil([&] { return a.Route("b").state != LinkState::kUp; }));
    // The client waits 30 s for an answer; the refusal comes long before.
    EXPECT_EQ(Read(device.Addr()), static_cast<int32_t>(kRovErrNoLinkToNode));
    EXPECT_GE(a.Route("b").counters.notSentDown, 1u);
    EXPECT_NE(a.Router().Errors().find("link b (10.0.0.2.1.1) down"), std::string::npos)
        << a.Router().Errors();

    // Node keeps the port it learned at the first start, so the route stored at a still leads to
    // b. The routes of b are in its store file and need not be added again.
    ASSERT_TRUE(b.Start());  // the same port
    ASSERT_TRUE(a.LinkUp("b"));
    ASSERT_TRUE(device.Start(b));
    // Starting the device pointed this process's environment at b, so it is turned back to a.
    a.Use();
    EXPECT_EQ(Read(device.Addr()), 0);  // the same client, A's processes untouched
    // a has run throughout, so its counter covers the first link and the one after the restart.
    EXPECT_GE(a.Route("b").counters.timesUp, 2u);
}

TEST_F(LinkFaultTest, ForgedSourceNetIdIsDroppedAndCounted) {
    Start();
    const uint32_t before = DeviceCounter(dev::kRequestsReceived);
    router::RouterClient raw;
    ASSERT_EQ(raw.Connect(a.Router().SocketPath()), 0u);
    // Root holding a port may forward for others, so a gets it past its own check.
    const auto record = router::test::RegistrationRecord(0, false);
    std::vector<uint8_t> out;
    ASSERT_EQ(raw.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4,
                          static_cast<int>(kGenerousMs)),
              0u);
    // A read request to b's device that claims to come from a third node.
    std::vector<uint8_t> message(32 + 12);
    // The data follows the 32-byte head: group at 32, offset at 36 left at zero, length at 40.
    // That makes 12 bytes, the same number the head announces, so the message is well formed and
    // the source net id is what is wrong with it.
    RovHead head{
        device.Addr(), RovAddr_(RovNetId_{{10, 0, 0, 99, 1, 1}}, 5000), 2, ROVSTATE_QEL, 12, 0, 1};
    std::memcpy(message.data(), &head, sizeof head);
    le::Store32(message.data() + 32, dev::kIgMemory);
    le::Store32(message.data() + 40, 4);
    ASSERT_TRUE(raw.Send(message.data(), static_cast<uint32_t>(message.size())));
    // Waiting for b's count first matters: comparing the device's counter straight away could pass
    // merely because the message had not arrived yet.
    ASSERT_TRUE(WaitUntil([&] { return b.Route("a").counters.forgedDropped == 1; }));
    EXPECT_EQ(DeviceCounter(dev::kRequestsReceived), before);
    EXPECT_EQ(Read(device.Addr()), 0);
}

// A raw TCP peer of b: connects, sends bytes, and collects what b sends until it closes.
struct RawPeer {
    // The object owns the descriptor and closes it when it goes, so it must not be copied: two
    // copies would close the same number twice.
    int fd = -1;
    ~RawPeer() { router::os::Close(fd); }
    bool Connect(uint16_t port) {
        tcp::Endpoint to;
        uint32_t error = 0;
        if (!tcp::ParseAddress("127.0.0.1", port, &to) || (fd = tcp::Connect(to, &error)) < 0)
            return false;
        // The connection may still be in progress when tcp::Connect returns. Writability marks the
        // end of the attempt, and ConnectResult tells whether it succeeded, so the result of the
        // wait itself is not looked at.
        tcp::WaitWritable(fd, static_cast<int>(kGenerousMs));
        return tcp::ConnectResult(fd) == 0;
    }
    // What b sent before it closed the connection (bounded).
    std::vector<uint8_t> UntilClosed() {
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        // The time limit applies to each wait, not to the whole loop, so arriving data starts it
        // anew. End of stream and hard errors such as a reset both count as closed; EAGAIN and
        // EINTR just wait again. Running out of time fails the test but still returns what came.
        while (router::os::WaitReadable(fd, static_cast<int>(kGenerousMs))) {
            uint32_t error = 0;
            const long n = router::os::Receive(fd, buf, sizeof buf, &error);
            if (n == 0 || (n < 0 && error != EAGAIN && error != EINTR)) return got;
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        ADD_FAILURE() << "b did not close the connection";
        return got;
    }
};

// Builds a frame with the kind at 0, the body length at 4 and the body at 8, zero-filled up to
// FrameSpan. A given announced value replaces the true length so that a frame can lie about its
// size: with an empty body and 1u << 30 it claims 1 GiB while sending next to nothing. 0xFFFFFFFF
// means "use the true size" and so cannot itself be announced.
std::vector<uint8_t> Frame(uint32_t kind, const std::vector<uint8_t>& body,
                           uint32_t announced = 0xFFFFFFFF) {
    std::vector<uint8_t> f(wire::FrameSpan(body.size()), 0);
    le::Store32(f.data(), kind);
    le::Store32(f.data() + 4,
                announced == 0xFFFFFFFF ? static_cast<uint32_t>(body.size()) : announced);
    std::copy(body.begin(), body.end(), f.begin() + 8);
    return f;
}

std::vector<uint8_t> HelloFrame(const RovNetId_& id, uint16_t version = kProtocolVersion) {
    std::vector<uint8_t> body(kHelloSize);
    StoreHello(body.data(), Hello{version, id});
    return Frame(static_cast<uint32_t>(LinkKind::kHello), body);
}

// The left side is taken by value, so the caller's vector stays unchanged and hello + hello
// appends from the untouched original.
std::vector<uint8_t> operator+(std::vector<uint8_t> x, const std::vector<uint8_t>& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

TEST_F(LinkFaultTest, MalformedAndRefusedHandshakesCloseOnlyTheirConnection) {
    Start();
    ASSERT_TRUE(b.AddRoute("elsewhere", kListedElsewhere, 1, false, "127.0.0.5"));
    ASSERT_TRUE(b.AddRoute("here", kListedHere, 1));
    std::vector<uint8_t> random(200);
    // A fixed formula instead of real randomness, so a failure repeats with the same bytes: 7,
    // 158, 53, 204 and so on.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 151 + 7);
    const std::vector<uint8_t> hello = HelloFrame(kListedHere);
    std::vector<uint8_t> badMagic = hello;
    // Byte 8 is the first of the body, behind the 4-byte kind and the 4-byte length, so the frame
    // itself stays valid and just the hello's content is damaged.
    badMagic[8] ^= 0xFF;
    std::vector<uint8_t> badMessage(32, 0);  // its length field says 4 more bytes than it has
    // Two addresses of 8 bytes, then two 16-bit fields, put the head's length field at 20.
    le::Store32(badMessage.data() + 20, 4);
    const uint32_t message = static_cast<uint32_t>(LinkKind::kMessage);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t refusal;  // the reason b sends, 0 for none
        bool answered;     // b sends its hello first
    };
    // The cases marked as answered are those that begin with the complete hello of kListedHere;
    // the others fail at or before their hello, so b sends no hello of its own. The cut hello
    // holds the 8-byte frame header and 5 bytes of body.
    const Case cases[] = {
        {"random bytes", random, uint32_t(Reason::kProtocol), false},
        {"a hello cut short", std::vector<uint8_t>(hello.begin(), hello.begin() + 13), 0, false},
        {"a hello with a wrong magic", badMagic, uint32_t(Reason::kProtocol), false},
        {"a hello of another version", HelloFrame(kListedHere, 2), uint32_t(Reason::kVersion),
         false},
        {"a message before the hello", Frame(message, std::vector<uint8_t>(32)),
         uint32_t(Reason::kProtocol), false},
        {"a message of 1 GiB", hello + Frame(message, {}, 1u << 30), uint32_t(Reason::kProtocol),
         true},
        {"a net id not listed", HelloFrame(RovNetId_{{10, 0, 0, 7, 1, 1}}),
         uint32_t(Reason::kNotListed), false},
        {"a listed net id from another address", HelloFrame(kListedElsewhere),
         uint32_t(Reason::kAddressMismatch), false},
        {"b's own net id", HelloFrame(kB), uint32_t(Reason::kSameNode), false},
        {"a second hello", hello + hello, uint32_t(Reason::kProtocol), true},
        {"a message of the wrong length", hello + Frame(message, badMessage),
         uint32_t(Reason::kProtocol), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(b.Port()));
        ASSERT_TRUE(router::os::SendAll(peer.fd, c.bytes.data(), c.bytes.size(),
                                        static_cast<int>(kGenerousMs)));
        // Only the sending half is closed, so UntilClosed can still see whether b sent something.
        // In the other cases this side stays open, and the close has to come from b.
        if (c.refusal == 0)
            ::shutdown(peer.fd, SHUT_WR);  // b waits for the rest, then sees the end
        std::vector<uint8_t> got = peer.UntilClosed();
        size_t pos = 0;
        if (c.answered) {
            LinkFrame hello;
            ASSERT_EQ(NextFrame(got.data(), got.size(), false, &hello), Scan::kFrame);
            EXPECT_EQ(hello.kind, static_cast<uint32_t>(LinkKind::kHello));
            pos = hello.span;
        }
        if (c.refusal == 0) {
            EXPECT_EQ(got.size(), pos);
            continue;
        }
        LinkFrame refusal;
        // The third argument is false for the first frame of a connection and true for one that
        // follows a hello, which is what c.answered says here.
        ASSERT_EQ(NextFrame(got.data() + pos, got.size() - pos, c.answered, &refusal),
                  Scan::kFrame);
        uint32_t reason = 0;
        ASSERT_TRUE(LoadRefusal(refusal.body, refusal.size, &reason));
        EXPECT_EQ(reason, c.refusal) << ReasonText(reason);
    }
    EXPECT_EQ(Read(device.Addr()), 0);
    EXPECT_EQ(a.Route("b").state, LinkState::kUp);
    // One case claims kListedElsewhere, so exactly one refusal is charged to that route.
    EXPECT_EQ(b.Route("elsewhere").counters.handshakesRefused, 1u);
}

// A newcomer from the route's host that says hello with a node's net id does not take over
// that node's link while the link is up and heard: it gets refusal 4, the link stays, and b's
// log names both peers.
TEST_F(LinkFaultTest, AHealthyLinkIsNotTakenOverByANewcomerClaimingItsNode) {
    ASSERT_TRUE(a.Start({}, Node::Listen::kNone));
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.AddRoute(b));
    ASSERT_TRUE(b.AddRoute("a", kA, 1));  // a does not listen: only a dials
    Linked();
    // As a dialled, this address carries the port its end of the connection got, which tells the
    // real link apart from a newcomer on the same host.
    const std::string linkFrom = "from " + b.Route("a").address;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawPeer newcomer;
        ASSERT_TRUE(newcomer.Connect(b.Port()));
        const std::vector<uint8_t> hello = HelloFrame(kA);
        ASSERT_TRUE(router::os::SendAll(newcomer.fd, hello.data(), hello.size(),
                                        static_cast<int>(kGenerousMs)));
        const std::vector<uint8_t> got = newcomer.UntilClosed();
        LinkFrame answer, refusal;
        ASSERT_EQ(NextFrame(got.data(), got.size(), false, &answer), Scan::kFrame);
        EXPECT_EQ(answer.kind, static_cast<uint32_t>(LinkKind::kHello));
        ASSERT_EQ(NextFrame(got.data() + answer.span, got.size() - answer.span, true, &refusal),
                  Scan::kFrame);
        uint32_t reason = 0;
        ASSERT_TRUE(LoadRefusal(refusal.body, refusal.size, &reason));
        EXPECT_EQ(reason, uint32_t(Reason::kDuplicate)) << ReasonText(reason);
    }
    EXPECT_EQ(Read(device.Addr()), 0);
    // A takeover followed by a reconnect would have made this 2, even if the link looked up again
    // by now.
    EXPECT_EQ(b.Route("a").counters.timesUp, 1u);
    EXPECT_EQ(b.Route("a").address, linkFrom.substr(5));
    const std::string log = b.Router().Errors();
    EXPECT_NE(log.find("link a from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(" refused: the link " + linkFrom + " is up and heard"), std::string::npos)
        << log;
}

TEST_F(LinkFaultTest, SlowLinkRefusesWhatWouldPassItsLimitWith0x502) {
    // The long timeout, 10 minutes, keeps the silence of the stopped b from bringing the link
    // down, so that what is seen is the byte limit at work.
    Start({"--link-bytes", "65536", "--link-timeout", "600000"});
    b.Signal(SIGSTOP);
    router::RouterClient raw;
    ASSERT_EQ(raw.Connect(a.Router().SocketPath()), 0u);
    const auto record = router::test::RegistrationRecord(0, false);
    std::vector<uint8_t> out;
    ASSERT_EQ(raw.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4), 0u);
    // The registration asks for port 0; the port actually given is in the reply and has to be the
    // source below, or the refusals would not come back to this client.
    const uint16_t port = le::Load16(out.data());
    std::vector<uint8_t> message(32 + (256u << 10));
    RovHead head{RovAddr_(kB, 30000), RovAddr_(kA, port), 7, 0, 256u << 10, 0, 1};
    std::memcpy(message.data(), &head, sizeof head);
    uint32_t refused = 0;
    // The kernel's socket buffers take in data before a's own limit is reached, so one message may
    // not be enough. The loop sends up to 400 times 256 KiB, about 100 MiB, and stops at the first
    // refusal.
    for (int sent = 0; sent < 400 && refused == 0; ++sent) {
        ASSERT_TRUE(raw.Send(message.data(), static_cast<uint32_t>(message.size())));
        for (router::RouterClient::Item item;
             (item = raw.Next(1)).kind == router::RouterClient::Item::kMessage;) {
            RovHead answer;
            std::memcpy(&answer, item.message.data(), sizeof answer);
            refused = answer.errorCode;
        }
    }
    // The refusal of the last messages may still be on its way when the loop ends, so it gets one
    // long wait.
    if (refused == 0) {
        const router::RouterClient::Item item = raw.Next(static_cast<int>(kGenerousMs));
        if (item.kind == router::RouterClient::Item::kMessage)
            std::memcpy(&head, item.message.data(), sizeof head), refused = head.errorCode;
    }
    b.Signal(SIGCONT);
    EXPECT_EQ(refused, kRovErrMailboxFull);
    EXPECT_GE(a.Route("b").counters.notSentFull, 1u);
    EXPECT_EQ(a.Route("b").state, LinkState::kUp);
}

TEST_F(LinkFaultTest, HalfOpenLinkIsFoundByKeepAlive) {
    Start({"--link-timeout", "1000"});
    b.Signal(SIGSTOP);  // its kernel still holds the connection; the router says nothing
    ASSERT_TRUE(WaitUntil([&] { return a.Route("b").state != LinkState::kUp; }));
    EXPECT_NE(a.Router().Errors().find("nothing heard for 1000 ms"), std::string::npos)
        << a.Router().Errors();
    // A stopped router cannot answer a handshake, so b must run again before the link can come up.
    // Its process was kept, so the device is still registered there.
    b.Signal(SIGCONT);
    ASSERT_TRUE(a.LinkUp("b"));
    EXPECT_EQ(Read(device.Addr()), 0);
}

}  // namespace
}  // namespace oxqel::link::test
