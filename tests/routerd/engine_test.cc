/*
 * Drives one routing engine in memory through test links that stand in for connections, and checks
 * what it answers and delivers. A test registers ports on links, routes messages built with a
 * target and a source address, then takes the frames that landed in a link's mailbox and reads
 * their headers. Undeliverable requests come back to the source's port as a header with an error
 * code, undeliverable answers vanish and are counted. Taking frames empties the mailbox, so the
 * order of Take calls decides which frames an assertion sees. The engine's counters run on through
 * a test, which is why expected counts build on earlier steps.
 */
#include <cerrno>

#include "engine_fixture.h"

namespace oxqel::router::test {
namespace {

using Kind = wire::FrameKind;

constexpr uint32_t K(Kind kind) { return static_cast<uint32_t>(kind); }

// Four ports end up registered: 500, 600 and two dynamic ones. The refused attempts between them
// must leave no entry behind, which the port count checks before and after the announcements.
TEST_F(EngineTest, RegistrationOutcomes) {
    TestLink a, b, c, d, e, f;
    EXPECT_EQ(Register(a, 500).port, 500);
    struct Case {
        TestLink* link;
        uint16_t port;
        bool usePort;
        // A refusal for a port that is taken or invalid echoes the requested number, while a link
        // that already has a port gets 0 back. So b asking for 500 reads 500 with an error, and a
        // asking for 700 reads 0: the result has to be checked, not the port.
        uint16_t wantPort;
        uint16_t wantResult;
    } cases[] = {
        {&b, 500, true, 500, kRovErrPortInUse},       {&b, 1, true, 1, kRovErrPortInUse},
        {&b, 65535, true, 65535, kRovErrInvalidPort}, {&c, 600, true, 600, 0},
        {&a, 700, true, 0, kRovErrNoMoreQueues},  // a already receives for 500
    };
    // The rows depend on port 500 being registered on a beforehand, and on b staying without a
    // port through its three refusals.
    for (const Case& k : cases) {
        const Registered r = Register(*k.link, k.port, k.usePort);
        EXPECT_EQ(r.port, k.wantPort) << k.port;
        EXPECT_EQ(r.result, k.wantResult) << k.port;
    }
    // With usePort false the number is ignored and the engine picks one from the dynamic range,
    // both ends included.
    const Registered dynamic = Register(d, 0, false);
    EXPECT_EQ(dynamic.result, 0u);
    EXPECT_GE(dynamic.port, kDynamicFirst);
    EXPECT_LE(dynamic.port, kDynamicLast);
    const Registered next = Register(e, 0, true);  // port 0 asks for a free one too
    EXPECT_EQ(next.port, dynamic.port + 1) << "the dynamic range is handed out in turn";
    EXPECT_EQ(engine->PortCount(), 4u);

    // The sending connection's announcement (bit 31) registers nothing.
    EXPECT_EQ(Register(f, 600, true, 0, 0x80000004).result, 0u);
    // Port 601 is registered by no link, so there is nothing to announce. Port 600 above belongs
    // to c, and f still has no port of its own after announcing it.
    EXPECT_EQ(Register(f, 601, true, 0, 0x80000004).result, kRovErrPortNotRegistered);
    EXPECT_EQ(engine->PortCount(), 4u);
    EXPECT_EQ(f.Port(), 0);
}

// The fourth argument 1 turns the registration record into a deregistration. It works for the link
// that holds the port and fails for b, after which 500 is free and b can register it.
TEST_F(EngineTest, DeregistrationFreesThePortAndTellsTheLink) {
    TestLink a, b;
    Register(a, 500);
    EXPECT_EQ(Register(b, 500, true, 1).result, kRovErrPortNotRegistered) << "not b's port";
    EXPECT_EQ(Register(a, 500, true, 1).result, 0u);
    const auto frames = a.Take();
    ASSERT_EQ(frames.size(), 1u);
    // A status frame carries the port in its first two bytes and the new state in the next two,
    // both little endian.
    EXPECT_EQ(frames[0].kind, K(Kind::kStatus));
    EXPECT_EQ(le::Load16(frames[0].body.data()), 500);
    EXPECT_EQ(le::Load16(frames[0].body.data() + 2), wire::kReadNotRegistered);
    EXPECT_EQ(Register(b, 500).result, 0u);
}

// The error result does not mean that the port was turned away: LinkOf still finds a. A caller
// that treats this code like the other registration errors would lose track of a port it holds.
TEST_F(EngineTest, RegistrationWhileStoppedIsDisabledButKept) {
    TestLink a, b;
    engine->SetStarted(false);
    EXPECT_EQ(Register(a, 500).result, kRovErrRouterNotActivated);
    EXPECT_EQ(engine->LinkOf(500), &a);
    EXPECT_EQ(Register(b, 500, true, 0, 0x80000004).result, kRovErrRouterNotActivated);
}

// Sizes are checked on both sides: a registration needs 52 bytes in and 4 out, a net id 6 out. One
// byte less is EINVAL, an unknown request code is ENOTTY.
TEST_F(EngineTest, MalformedRequestsAnswerErrnoNumbers) {
    TestLink a;
    uint8_t out[8];
    // Starts at 99 so that the 0 expected after the failures proves that the engine wrote it.
    uint32_t outSize = 99;
    const auto record = RegistrationRecord(5, true);
    EXPECT_EQ(engine->Request(a, wire::kIoRegisterPort, record.data(), 51, out, 4, &outSize),
              uint32_t{EINVAL});
    EXPECT_EQ(engine->Request(a, wire::kIoRegisterPort, record.data(), 52, out, 3, &outSize),
              uint32_t{EINVAL});
    EXPECT_EQ(engine->Request(a, 0x123456, nullptr, 0, out, 8, &outSize), uint32_t{ENOTTY});
    EXPECT_EQ(engine->Request(a, wire::kIoNetId, nullptr, 0, out, 5, &outSize), uint32_t{EINVAL});
    EXPECT_EQ(outSize, 0u);
    ASSERT_EQ(engine->Request(a, wire::kIoNetId, nullptr, 0, out, 8, &outSize), 0u);
    EXPECT_EQ(outSize, 6u);
    EXPECT_EQ(std::memcmp(out, kNodeId.octets, 6), 0);
}

TEST_F(EngineTest, MessagesReachTheTargetUnchanged) {
    TestLink a, b;
    Register(a, 500);
    Register(b, 600);
    // Both the node's own net id and the loopback one lead to b. The body is compared whole, so a
    // loopback target must arrive as it was sent and not be rewritten to the node's id.
    for (const RovNetId_& target : {kNodeId, kLocalRouter}) {
        const auto m = MakeMessage({target, 600}, {kNodeId, 500}, 12);
        Route(m);
        const auto frames = b.Take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].kind, K(Kind::kMessage));
        EXPECT_EQ(frames[0].body, m);
    }
    EXPECT_TRUE(a.Take().empty());
}

// A refusal is the request's header turned round: target and source swap, the response flag is
// added, and command and invoke id stay so that the sender can match it. The 20 bytes of payload
// are left out, hence length 0 and a 32-byte body.
TEST_F(EngineTest, UndeliverableMessagesAreRefusedToTheirSender) {
    TestLink a, b;
    Register(a, 500);
    Register(b, 600);
    struct Case {
        RovAddr_ target;
        uint32_t error;
    } cases[] = {
        {{kNodeId, 601}, kRovErrTargetPortNotFound},
        {{kOtherNode, 600}, kRovErrTargetMachineNotFound},
    };
    // Port 600 exists here, yet the second row fails with the machine error: the net id has to
    // match before a local port of that number counts.
    for (const Case& k : cases) {
        const auto m = MakeMessage(k.target, {kNodeId, 500}, 20, ROVSTATE_QEL, 2, 1234);
        Route(m);
        const auto frames = a.Take();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].body.size(), 32u) << "header only";
        const RovHead h = HeadOf(frames[0].body);
        EXPECT_EQ(h.target, (RovAddr_{kNodeId, 500}));
        EXPECT_EQ(h.source, k.target);
        EXPECT_EQ(h.stateFlags, ROVSTATE_QEL | ROVSTATE_RESPONSE);
        EXPECT_EQ(h.commandId, 2);
        EXPECT_EQ(h.invokeId, 1234u);
        EXPECT_EQ(h.length, 0u);
        EXPECT_EQ(h.errorCode, k.error);
    }
}

// Refusing an answer could set two ports sending errors to each other, so it is dropped. Two
// answers are routed, but the count is 1: the one addressed to another node does not add to it.
TEST_F(EngineTest, AnswersAreNeverRefused) {
    TestLink a;
    Register(a, 500);
    Route(MakeMessage({kNodeId, 601}, {kNodeId, 500}, 4, ROVSTATE_RESPONSE));
    Route(MakeMessage({kOtherNode, 601}, {kNodeId, 500}, 4, ROVSTATE_RESPONSE));
    EXPECT_TRUE(a.Take().empty());
    EXPECT_EQ(engine->Counters().answersDropped, 1u) << "the answer for no port";
}

TEST_F(EngineTest, FullMailboxRefusesWith0x502) {
    TestLink a, b;
    Register(a, 500);
    Register(b, 600);
    const auto m = MakeMessage({kNodeId, 600}, {kNodeId, 500}, 8);
    // Four messages fill b's mailbox, and the fifth is the one refused.
    for (int i = 0; i < 4; ++i) Route(m);
    Route(m);
    const auto refused = a.Take();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(HeadOf(refused[0].body).errorCode, kRovErrMailboxFull);
    EXPECT_EQ(b.Out().Messages(), 4u);
    EXPECT_EQ(engine->Counters().mailboxFullRefused, 1u);
    // An answer meeting a full mailbox goes into answersDropped alone; mailboxFullRefused stays at
    // 1 to the end of the test.
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 8, ROVSTATE_RESPONSE));
    EXPECT_TRUE(a.Take().empty()) << "an answer is not refused";
    EXPECT_EQ(engine->Counters().answersDropped, 1u);
    b.Out().PopFront();
    Route(m);
    EXPECT_TRUE(a.Take().empty()) << "room again after one left";
    EXPECT_EQ(engine->Counters().mailboxFullRefused, 1u);
}

// What all mailboxes together hold beyond 64 KiB each is bounded too: ports that never read
// cannot make the router hold more than that, whatever their number, and a port whose mailbox is
// short is served all the same.
TEST_F(EngineTest, AllMailboxesTogetherAreBounded) {
    // Has to exceed the number of large messages that fit within the shared bound, or no port
    // would be refused and the counts below would not match.
    constexpr int kPorts = 20;
    TestLink sender;
    Register(sender, 500);
    // The engine refers to links by address, so each sink is allocated on its own; growing a
    // vector of links by value would move them.
    std::vector<std::unique_ptr<TestLink>> sinks;
    const auto m = [](uint16_t port) {
        return MakeMessage({kNodeId, port}, {kNodeId, 500}, 600 * 1024);
    };
    // The body is 32 + 614400 = 614432 bytes. One such frame is far above the 64 KiB a mailbox has
    // for itself, and just the part beyond that is charged to the shared bound.
    const size_t span = wire::FrameSpan(32 + 600 * 1024);
    int delivered = 0, refused = 0;
    for (int i = 0; i < kPorts; ++i) {
        sinks.push_back(std::make_unique<TestLink>());
        Register(*sinks.back(), static_cast<uint16_t>(600 + i));
        Route(m(static_cast<uint16_t>(600 + i)));
        delivered += sinks.back()->Out().Messages();
        // Taking the sender's frames in every round counts the refusals and keeps its own mailbox
        // from filling up with them.
        for (const TestLink::Frame& f : sender.Take()) {
            EXPECT_EQ(HeadOf(f.body).errorCode, kRovErrMailboxFull);
            ++refused;
        }
    }
    // Integer division gives the number of whole messages that fit: a message whose excess would
    // cross the bound is refused entirely, not shortened.
    EXPECT_EQ(delivered, static_cast<int>(kMailboxesBytes / Mailbox::Beyond(span)));
    EXPECT_LE(engine->Counters().queuedBytes, kMailboxesBytes);
    uint64_t sum = 0;
    // Recomputes the engine's running total from the mailboxes themselves. The sender can be left
    // out because it was emptied in the last round.
    for (auto& s : sinks) sum += Mailbox::Beyond(s->Out().Bytes());
    EXPECT_EQ(engine->Counters().queuedBytes, sum);
    EXPECT_EQ(engine->Counters().mailboxesFullRefused, static_cast<uint32_t>(kPorts - delivered));
    EXPECT_EQ(engine->Counters().mailboxFullRefused, 0u);
    EXPECT_EQ(refused, kPorts - delivered);

    // The last port's large message was refused, so its mailbox is empty. A 16-byte payload stays
    // below 64 KiB and needs nothing from the shared bound.
    Route(MakeMessage({kNodeId, static_cast<uint16_t>(600 + kPorts - 1)}, {kNodeId, 500}, 16));
    EXPECT_EQ(sinks.back()->Out().Messages(), 1u)
        << "a short mailbox is served however full the others are";
    sinks.back()->Take();
    // Port 600 was served first and so holds a large message; taking it returns its excess to the
    // bound, and the last port's large message now fits.
    sinks[0]->Take();  // one reads: room for one more
    Route(m(static_cast<uint16_t>(600 + kPorts - 1)));
    EXPECT_EQ(sinks.back()->Out().Messages(), 1u);
    // Detaching refuses the waiting requests to the sender, so what remains charged is whatever
    // its own mailbox holds beyond 64 KiB. Detaching the sender as well must bring the total to
    // exactly 0; a leftover would shrink the bound for good.
    for (auto& s : sinks) engine->Detach(*s);  // their links close, their messages come back
    EXPECT_EQ(engine->Counters().queuedBytes, Mailbox::Beyond(sender.Out().Bytes()));
    engine->Detach(sender);
    EXPECT_EQ(engine->Counters().queuedBytes, 0u);
}

TEST_F(EngineTest, StoppedRouterRefusesRequestsButDeliversAnswers) {
    TestLink a, b;
    Register(a, 500);
    Register(b, 600);
    engine->SetStarted(false);
    // Stopping put a status frame in both mailboxes. They are taken out here so that the later
    // counts see messages alone.
    a.Take();
    b.Take();
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 4));
    auto frames = a.Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(HeadOf(frames[0].body).errorCode, kRovErrRouterNotActivated);
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 4, ROVSTATE_RESPONSE));
    EXPECT_EQ(b.Take().size(), 1u);
}

// Ports are told of changes, not of calls: starting a started engine or stopping a stopped one
// yields no frame. The steps share one engine and must run in this order, with the shutdown last.
// A link without a port hears nothing.
TEST_F(EngineTest, StateChangesReachEveryPort) {
    TestLink a, b, idle;
    Register(a, 500);
    Register(b, 600);
    struct Step {
        void (*act)(Engine&);
        int frames;
        uint16_t status;
    } steps[] = {
        {[](Engine& e) { e.SetStarted(true); }, 0, 0},
        {[](Engine& e) { e.SetStarted(false); }, 1, wire::kReadStopped},
        {[](Engine& e) { e.SetStarted(false); }, 0, 0},
        {[](Engine& e) { e.SetStarted(true); }, 1, wire::kReadStarted},
        {[](Engine& e) { e.Shutdown(); }, 1, wire::kReadRemoved},
    };
    for (const Step& s : steps) {
        s.act(*engine);
        for (TestLink* link : {&a, &b}) {
            const auto frames = link->Take();
            ASSERT_EQ(frames.size(), static_cast<size_t>(s.frames));
            if (s.frames) {
                EXPECT_EQ(frames[0].kind, K(Kind::kStatus));
                EXPECT_EQ(le::Load16(frames[0].body.data()), link->Port());
                EXPECT_EQ(le::Load16(frames[0].body.data() + 2), s.status);
            }
        }
    }
    EXPECT_TRUE(idle.Take().empty());
}

// Messages still queued when a link closes are treated as undeliverable, oldest first. Of the
// invoke ids 1, 2 and 3 the second is an answer, so a gets refusals for 1 and 3, with the same
// error as for a port that was never there.
TEST_F(EngineTest, AClosedLinkRefusesWhatWaitedForIt) {
    TestLink a, b;
    Register(a, 500);
    Register(b, 600);
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 4, 0, 7, 1));
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 4, ROVSTATE_RESPONSE, 7, 2));
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 4, 0, 7, 3));
    engine->Detach(b);
    const auto frames = a.Take();
    ASSERT_EQ(frames.size(), 2u) << "the answer among them is dropped";
    EXPECT_EQ(HeadOf(frames[0].body).invokeId, 1u);
    EXPECT_EQ(HeadOf(frames[1].body).invokeId, 3u);
    EXPECT_EQ(HeadOf(frames[1].body).errorCode, kRovErrTargetPortNotFound);
    EXPECT_EQ(engine->LinkOf(600), nullptr);
    EXPECT_EQ(engine->PortCount(), 1u);
}

TEST_F(EngineTest, TakeNowBypassesTheMailbox) {
    class EagerLink : public TestLink {
    public:
        int taken = 0;

    private:
        // The comma counts the call and then returns true, which says that the link has consumed
        // the frame. The engine must then neither queue it nor signal the link, or it would arrive
        // twice.
        bool TakeNow(wire::FrameKind, const uint8_t*, size_t) override { return ++taken, true; }
    } b;
    TestLink a;
    Register(a, 500);
    Register(b, 600);
    Route(MakeMessage({kNodeId, 600}, {kNodeId, 500}, 4));
    EXPECT_EQ(b.taken, 1);
    EXPECT_TRUE(b.Out().Empty());
    EXPECT_EQ(b.queuedCalls, 0);
}

TEST_F(EngineTest, RouterManagedDrivers) {
    TestLink a, b;
    uint8_t out[4];
    uint32_t outSize = 0;
    // The request is a 4-byte length that includes itself, followed by size bytes of name. The
    // copy stops at the text's terminator or at size, whichever comes first, so a small size
    // yields a name without a terminator.
    auto load = [&](TestLink& link, const char* text, uint32_t size) {
        std::vector<uint8_t> in(4 + size, 0);
        le::Store32(in.data(), size + 4);
        std::memcpy(in.data() + 4, text, std::min<size_t>(size, std::strlen(text) + 1));
        return engine->Request(link, wire::kIoLoadDriver, in.data(),
                               static_cast<uint32_t>(in.size()), out, 4, &outSize);
    };
    // The path has 17 characters, so 18 includes the terminator. Below, 3 bytes of "noterm" hold
    // no terminator, and "C:\drv\.sys" has nothing before its extension; both are EINVAL.
    ASSERT_EQ(load(a, "C:\\drv\\Motion.sys", 18), 0u);
    const uint32_t id = le::Load32(out);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(load(a, "noterm", 3), uint32_t{EINVAL});
    EXPECT_EQ(load(a, "C:\\drv\\.sys", 12), uint32_t{EINVAL});

    // The driver id sits at offset 4, behind the length. The same buffer serves the close
    // requests, which pass its first 8 bytes.
    uint8_t request[16] = {};
    le::Store32(request, 16);
    le::Store32(request + 4, id);
    EXPECT_EQ(engine->Request(a, wire::kIoDriverRequest, request, 16, nullptr, 0, &outSize),
              uint32_t{EOPNOTSUPP});
    EXPECT_EQ(engine->Request(b, wire::kIoDriverRequest, request, 16, nullptr, 0, &outSize),
              uint32_t{ENODEV})
        << "drivers belong to their connection";
    // The first close ends the id, so the second finds no such device.
    EXPECT_EQ(engine->Request(a, wire::kIoCloseDriver, request, 8, out, 4, &outSize), 0u);
    EXPECT_EQ(engine->Request(a, wire::kIoCloseDriver, request, 8, out, 4, &outSize),
              uint32_t{ENODEV});

    // The limit is counted per link: b may load kMaxDriversPerLink drivers, the same name
    // repeatedly, and the next one fails with EMFILE.
    for (uint32_t i = 0; i < kMaxDriversPerLink; ++i) ASSERT_EQ(load(b, "x", 2), 0u);
    EXPECT_EQ(load(b, "x", 2), uint32_t{EMFILE});
}

// Stopping is reserved for the owner, but any link may read the state. The stop comes first, so
// the state read afterwards starts with 0 for not started.
TEST_F(EngineTest, ControlRequests) {
    TestLink owner(true), stranger(false);
    Register(owner, 500);
    uint8_t out[64];
    uint32_t outSize = 0;
    EXPECT_EQ(engine->Request(stranger, wire::kIoCtlStop, nullptr, 0, out, 4, &outSize),
              uint32_t{EPERM});
    EXPECT_TRUE(engine->Started());
    ASSERT_EQ(engine->Request(owner, wire::kIoCtlStop, nullptr, 0, out, 4, &outSize), 0u);
    EXPECT_EQ(le::Load32(out), 0u);

    EXPECT_EQ(engine->Request(stranger, wire::kIoCtlState, nullptr, 0, out, 63, &outSize),
              uint32_t{EINVAL});
    // Both values need more than 32 bits, so a field written or read as 32 bits would fail the
    // comparison. The small distinct counts 5, 6 and 7 would show two counters swapped.
    engine->Counters().inputHeld = 0x123456789;
    engine->Counters().inputLimit = 0x200000000;
    engine->Counters().mailboxFullRefused = 5;
    engine->Counters().answersDropped = 6;
    engine->Counters().connectionsRefused = 7;
    ASSERT_EQ(engine->Request(stranger, wire::kIoCtlState, nullptr, 0, out, 64, &outSize), 0u);
    EXPECT_EQ(outSize, 64u);
    EXPECT_EQ(le::Load32(out), 0u);
    EXPECT_EQ(std::memcmp(out + 4, kNodeId.octets, 6), 0);
    EXPECT_EQ(le::Load32(out + 12), 1u);
    EXPECT_EQ(le::Load32(out + 16), 4u);
    EXPECT_EQ(le::Load32(out + 20), 77u);
    EXPECT_EQ(le::Load64(out + 40), 0x123456789u);
    EXPECT_EQ(le::Load64(out + 48), 0x200000000u);
    EXPECT_EQ(le::Load32(out + 36), 5u);
    EXPECT_EQ(le::Load32(out + 56), 6u);
    EXPECT_EQ(le::Load32(out + 60), 7u);

    // The port list is a 4-byte count followed by entries of 56 bytes, so one port needs 4 + 56 =
    // 60 and 59 is refused. Within an entry the port is at 0 and the name at 24, here 4 + 24 = 28.
    EXPECT_EQ(engine->Request(owner, wire::kIoCtlPorts, nullptr, 0, out, 59, &outSize),
              uint32_t{EINVAL});
    ASSERT_EQ(engine->Request(owner, wire::kIoCtlPorts, nullptr, 0, out, 60, &outSize), 0u);
    EXPECT_EQ(le::Load32(out), 1u);
    EXPECT_EQ(le::Load16(out + 4), 500);
    EXPECT_EQ(le::Load32(out + 12), 0x4u);
    EXPECT_EQ(le::Load32(out + 16), 42u);
    EXPECT_STREQ(reinterpret_cast<const char*>(out + 28), "test");
}

// Only the router speaks for the router: a port's message that a receiver would take as the
// router's notification goes back to its sender, without the notification flag, and is counted.
TEST_F(EngineTest, MessagesThatSpeakForTheRouterAreRefusedAndCounted) {
    TestLink sender, victim;
    Register(sender, 700);
    Register(victim, 701);
    uint32_t count = 0;
    // Each row must raise the counter by exactly one, leave the victim's mailbox empty and send a
    // bare header back. Apart from the system command flag taken out and the response flag put in,
    // the sender's flags return as they were.
    for (const ForgedNotice& k : kForgedNotices) {
        Route(MakeMessage({kNodeId, 701}, {kNodeId, 700}, 4, k.flags, k.command, 55));
        EXPECT_EQ(engine->Counters().forgedRefused, ++count);
        EXPECT_TRUE(victim.Take().empty()) << k.command;
        const auto frames = sender.Take();
        ASSERT_EQ(frames.size(), 1u) << k.command;
        ASSERT_EQ(frames[0].body.size(), 32u);
        const RovHead head = HeadOf(frames[0].body);
        EXPECT_EQ(head.errorCode, kRovErrCommandNotHandled);
        EXPECT_EQ(head.commandId, k.command);
        EXPECT_EQ(head.stateFlags, (k.flags & ~ROVSTATE_SYSTEMCMD) | ROVSTATE_RESPONSE)
            << k.command;
        EXPECT_EQ(head.invokeId, 55u);
    }
    // An answer dressed so is dropped, as every undeliverable answer is; still counted.
    Route(
        MakeMessage({kNodeId, 701}, {kNodeId, 700}, 0, ROVSTATE_SYSTEMCMD | ROVSTATE_RESPONSE, 4));
    EXPECT_EQ(engine->Counters().forgedRefused, ++count);
    EXPECT_TRUE(victim.Take().empty());
    EXPECT_TRUE(sender.Take().empty());
    // The same commands as device-services messages are ordinary traffic.
    for (uint16_t command : {ROVCMD_ROUTER_START, ROVCMD_ROUTER_STOP}) {
        // What sets these apart is the flags, not the command number, so a check on the command
        // alone would block ordinary messages.
        Route(MakeMessage({kNodeId, 701}, {kNodeId, 700}, 4, ROVSTATE_QEL, command));
        EXPECT_EQ(victim.Take().size(), 1u) << command;
    }
    EXPECT_EQ(engine->Counters().forgedRefused, count);
}

TEST_F(EngineTest, ShutdownIsForTheOwnerOfAHostThatEnds) {
    TestLink owner(true), stranger(false);
    uint8_t out[4];
    uint32_t outSize = 0;
    // Permission is checked before ability: a stranger gets EPERM from both engines, and only the
    // owner learns whether this host can end at all.
    EXPECT_EQ(engine->Request(stranger, wire::kIoCtlShutdown, nullptr, 0, out, 4, &outSize),
              uint32_t{EPERM});
    EXPECT_EQ(engine->Request(owner, wire::kIoCtlShutdown, nullptr, 0, out, 4, &outSize),
              uint32_t{EOPNOTSUPP})
        << "the in-process runtime does not end";
    EXPECT_FALSE(engine->ShutdownRequested());

    EngineConfig config;
    config.netId = kNodeId;
    // The one setting that separates this engine from the one above. Accepting the request answers
    // with 4 bytes and sets ShutdownRequested, which the refused calls must leave false.
    config.mayShutDown = true;
    Engine daemonEngine(config);
    EXPECT_EQ(daemonEngine.Request(stranger, wire::kIoCtlShutdown, nullptr, 0, out, 4, &outSize),
              uint32_t{EPERM});
    EXPECT_FALSE(daemonEngine.ShutdownRequested());
    ASSERT_EQ(daemonEngine.Request(owner, wire::kIoCtlShutdown, nullptr, 0, out, 4, &outSize), 0u);
    EXPECT_EQ(outSize, 4u);
    EXPECT_TRUE(daemonEngine.ShutdownRequested());
}

}  // namespace
}  // namespace oxqel::router::test
