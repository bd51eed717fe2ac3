// The engine with a host that has links to other nodes: what goes to them, what comes from them,
// and the refusals on the way.
#include <cerrno>

#include "engine_fixture.h"

namespace oxqel::router::test {
namespace {

// Keeps what the engine forwards and answers with a chosen code.
class RecordingRemote : public RemoteNodes {
public:
    uint32_t Forward(const uint8_t* message, uint32_t size) override {
        forwarded.emplace_back(message, message + size);
        return answer;
    }
    uint32_t Request(const PeerInfo& peer, uint32_t code, const uint8_t*, uint32_t, uint8_t*,
                     uint32_t, uint32_t* outSize) override {
        *outSize = 0;
        lastCode = code;
        return peer.mayControl ? 0 : EPERM;
    }
    std::vector<std::vector<uint8_t>> forwarded;
    uint32_t answer = 0;
    uint32_t lastCode = 0;
};

class EngineRemoteTest : public EngineTest {
protected:
    EngineRemoteTest() { engine->SetRemoteNodes(&remote); }
    // The error of the one refusal the sender's link holds, or 0 for none.
    uint32_t RefusalTo(TestLink& sender) {
        const auto frames = sender.Take();
        if (frames.empty()) return 0;
        EXPECT_EQ(frames.size(), 1u);
        return HeadOf(frames[0].body).errorCode;
    }
    RecordingRemote remote;
};

TEST_F(EngineRemoteTest, MessagesForOtherNodesGoToTheLinksOrComeBackWithTheirReason) {
    TestLink sender;
    Register(sender, 500);
    const RovAddr_ from(kNodeId, 500), far(kOtherNode, 800);
    for (const uint32_t answer :
         {0u, kRovErrNoLinkToNode, kRovErrMailboxFull, kRovErrTargetMachineNotFound}) {
        remote.answer = answer;
        remote.forwarded.clear();
        Route(MakeMessage(far, from, 4));
        ASSERT_EQ(remote.forwarded.size(), 1u) << answer;
        EXPECT_EQ(remote.forwarded[0], MakeMessage(far, from, 4));
        EXPECT_EQ(RefusalTo(sender), answer);
    }
    // An answer for another node goes on too; a refusal of it would answer an answer.
    remote.answer = kRovErrNoLinkToNode;
    remote.forwarded.clear();
    Route(MakeMessage(far, from, 0, ROVSTATE_RESPONSE));
    EXPECT_EQ(remote.forwarded.size(), 1u);
    EXPECT_EQ(RefusalTo(sender), 0u);
}

TEST_F(EngineRemoteTest, MessagesFromALinkAreDeliveredHereOrRefusedNeverSentOn) {
    TestLink receiver;
    Register(receiver, 500);
    const RovAddr_ far(kOtherNode, 800), third(RovNetId_{{10, 7, 7, 7, 1, 1}}, 1);
    const auto forUs = MakeMessage(RovAddr_(kNodeId, 500), far, 4);
    engine->RouteFromLink(forUs.data(), static_cast<uint32_t>(forUs.size()));
    auto frames = receiver.Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, forUs);

    // Refusals of a link's messages go back over the link (to the engine's remote).
    struct Case {
        std::vector<uint8_t> message;
        uint32_t refusal;
    };
    const Case cases[] = {
        {MakeMessage(third, far, 4), kRovErrTargetMachineNotFound},
        {MakeMessage(RovAddr_(kNodeId, 999), far, 4), kRovErrTargetPortNotFound},
        {MakeMessage(RovAddr_(kLocalRouter, 999), far, 4), kRovErrTargetPortNotFound},
        {MakeMessage(RovAddr_(kNodeId, 500), far, 0, 0, ROVCMD_ROUTER_STOP),
         kRovErrCommandNotHandled},
    };
    for (const Case& c : cases) {
        remote.forwarded.clear();
        engine->RouteFromLink(c.message.data(), static_cast<uint32_t>(c.message.size()));
        ASSERT_EQ(remote.forwarded.size(), 1u) << c.refusal;
        const RovHead refusal = HeadOf(remote.forwarded[0]);
        EXPECT_EQ(refusal.errorCode, c.refusal);
        EXPECT_EQ(refusal.target, far);
        EXPECT_TRUE(refusal.stateFlags & ROVSTATE_RESPONSE);
    }
    // An answer from a link for another node is dropped.
    remote.forwarded.clear();
    const auto answer = MakeMessage(third, far, 0, ROVSTATE_RESPONSE);
    engine->RouteFromLink(answer.data(), static_cast<uint32_t>(answer.size()));
    EXPECT_TRUE(remote.forwarded.empty());
    EXPECT_TRUE(receiver.Take().empty());
}

TEST_F(EngineRemoteTest, RouteRequestsGoToTheHostAndNeedItsLinks) {
    TestLink owner(true), other(false);
    uint8_t out[4];
    uint32_t outSize = 0;
    EXPECT_EQ(engine->Request(owner, wire::kIoCtlRouteAdd, nullptr, 0, out, 4, &outSize), 0u);
    EXPECT_EQ(remote.lastCode, wire::kIoCtlRouteAdd);
    EXPECT_EQ(engine->Request(other, wire::kIoCtlRemoteSources, nullptr, 0, out, 4, &outSize),
              uint32_t(EPERM));
    EXPECT_EQ(engine->Request(owner, wire::kIoCtlRemoteSources + 1, nullptr, 0, out, 4, &outSize),
              uint32_t(ENOTTY));
    engine->SetRemoteNodes(nullptr);
    EXPECT_EQ(engine->Request(owner, wire::kIoCtlLinks, nullptr, 0, out, 4, &outSize),
              uint32_t(EOPNOTSUPP));
    TestLink sender;
    Register(sender, 500);
    Route(MakeMessage(RovAddr_(kOtherNode, 1), RovAddr_(kNodeId, 500), 4));
    EXPECT_EQ(RefusalTo(sender), kRovErrTargetMachineNotFound);
}

}  // namespace
}  // namespace oxqel::router::test
