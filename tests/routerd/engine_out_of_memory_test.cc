// The engine when allocations fail: what cannot be queued is refused or lost and counted, and no
// exception leaves the engine.
#include "engine_fixture.h"
#include "platform/failing_allocation.h"

namespace oxqel::router::test {
namespace {

using oxqel::test::FailingAllocations;

TEST_F(EngineTest, AMessageThatCannotBeQueuedIsRefusedAsForAFullMailbox) {
    TestLink sender, target;
    Register(sender, 700);
    Register(target, 701);
    // The sender's mailbox has its buffer already, so queuing the refusal needs no memory.
    Route(MakeMessage({kNodeId, 700}, {kNodeId, 700}, 4));
    ASSERT_EQ(sender.Take().size(), 1u);
    const auto message = MakeMessage({kNodeId, 701}, {kNodeId, 700}, 4, 0, 7, 21);
    {
        auto failing = FailingAllocations::After(0);
        Route(message);
    }
    EXPECT_TRUE(target.Take().empty());
    EXPECT_EQ(engine->Counters().allocationFailures, 1u);
    const auto frames = sender.Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(HeadOf(frames[0].body).errorCode, kRovErrMailboxFull);
    EXPECT_EQ(HeadOf(frames[0].body).invokeId, 21u);

    Route(MakeMessage({kNodeId, 701}, {kNodeId, 700}, 4));
    EXPECT_EQ(target.Take().size(), 1u) << "with memory the same message goes through";
}

// A driver load or a pool grant that cannot be recorded answers as out of memory.
TEST_F(EngineTest, RequestsThatCannotBeRecordedAnswerNoMemory) {
    TestLink link;
    Register(link, 700);
    Route(MakeMessage({kNodeId, 700}, {kNodeId, 700}, 4));  // the mailbox gets its buffer
    ASSERT_EQ(link.Take().size(), 1u);
    uint8_t out[8];
    uint32_t outSize = 0;
    const std::vector<uint8_t> load = {9, 0, 0, 0, 'd', 'r', 'v', 0};
    auto grant = MakeMessage({kNodeId, kRouterPort}, {kNodeId, 700}, 12, ROVSTATE_QEL, 2);
    le::Store32(grant.data() + 32, 4);   // index group 4
    le::Store32(grant.data() + 36, 64);  // 64 bytes wanted
    le::Store32(grant.data() + 40, 8);   // an answer of 8 bytes
    uint32_t status = 0;
    {
        auto failing = FailingAllocations::After(0);
        status = engine->Request(link, wire::kIoLoadDriver, load.data(),
                                 static_cast<uint32_t>(load.size()), out, 4, &outSize);
        Route(grant);
    }
    EXPECT_EQ(status, uint32_t{ENOMEM});
    const auto frames = link.Take();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].body.size(), 32u + 8u);
    EXPECT_EQ(le::Load32(frames[0].body.data() + 32), kQelErrNoMemory);
    EXPECT_EQ(le::Load32(frames[0].body.data() + 36), 0u) << "no data";
    EXPECT_EQ(engine->Counters().allocationFailures, 2u);
    EXPECT_EQ(engine->Request(link, wire::kIoLoadDriver, load.data(),
                              static_cast<uint32_t>(load.size()), out, 4, &outSize),
              0u);
}

}  // namespace
}  // namespace oxqel::router::test
