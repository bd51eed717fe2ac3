// A derived port that overrides one part changes every composite operation built on it.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/transport.h>

#include <functional>
#include <string>
#include <vector>

#include "transport/recording_port.h"

namespace {

using oxqel::test::RecordingPort;
using oxqel::test::TestMessage;

// Records the name of every overridable part it is called through, then does the base work.
class TracingPort : public RecordingPort {
public:
    using CRovPort::RovAllocCopy;
    using CRovPort::RovCopy;
    using CRovPort::RovMakeHead;
    using CRovPort::RovSwitchTarget;

    // Names are added before the base work runs, so an outer operation stands ahead of the parts
    // it calls.
    std::vector<std::string> trace;

    int RovSend(RovCmd* cmd) override { return Log("Send"), RecordingPort::RovSend(cmd); }
    RovCmd* RovAlloc(int32_t size) override { return Log("Alloc"), RecordingPort::RovAlloc(size); }
    void RovFree(RovCmd* cmd) override { Log("Free"), RecordingPort::RovFree(cmd); }
    RovCmd* RovAllocCopy(RovCmd* cmd, int32_t size) override {
        return Log("AllocCopy(size)"), CRovPort::RovAllocCopy(cmd, size);
    }
    void RovCopy(RovCmd* dst, RovCmd* src, int32_t size) override {
        Log("Copy(size)"), CRovPort::RovCopy(dst, src, size);
    }
    void RovCopyHead(RovCmd* dst, RovCmd* src) override {
        Log("CopyHead"), CRovPort::RovCopyHead(dst, src);
    }
    void RovMakeHead(RovHead& head, unsigned short commandId, int32_t length, RovAddr_ target,
                     int32_t invokeId, int32_t errorCode, unsigned short stateFlags) override {
        Log("MakeHead(addr)");
        CRovPort::RovMakeHead(head, commandId, length, target, invokeId, errorCode, stateFlags);
    }
    void RovSwitchTarget(RovCmd* cmd) override {
        Log("SwitchTarget(cmd)"), CRovPort::RovSwitchTarget(cmd);
    }
    void RovSwitchTarget(RovHead& head) override {
        Log("SwitchTarget(head)"), CRovPort::RovSwitchTarget(head);
    }
    void RovCopyHeadAndSwitchTarget(RovCmd* dst, RovCmd* src) override {
        Log("CopyHeadAndSwitchTarget"), CRovPort::RovCopyHeadAndSwitchTarget(dst, src);
    }
    void RovSetError(RovCmd* cmd, int32_t error) override {
        Log("SetError"), CRovPort::RovSetError(cmd, error);
    }

private:
    void Log(const char* name) { trace.emplace_back(name); }
};

TEST(PortOverridesTest, CompositesCallTheirPartsThroughTheVirtualTable) {
    const struct {
        const char* what;
        std::function<void(TracingPort&, RovCmd*)> call;
        std::vector<std::string> expected;
    } cases[] = {
        {"RovResponse",
         [](TracingPort& p, RovCmd* m) { p.RovResponse(m, 0x701); },
         {"SwitchTarget(cmd)", "SwitchTarget(head)", "SetError", "Send"}},
        {"RovDispatch",
         [](TracingPort& p, RovCmd* m) { p.RovDispatch(m); },
         {"Alloc", "CopyHeadAndSwitchTarget", "CopyHead", "SwitchTarget(cmd)", "SwitchTarget(head)",
          "SetError", "Send", "Free"}},
        {"RovAllocCopy",
         [](TracingPort& p, RovCmd* m) { p.RovFree(p.RovAllocCopy(m)); },
         {"AllocCopy(size)", "Alloc", "Copy(size)", "Free"}},
        {"RovAllocCopyHead",
         [](TracingPort& p, RovCmd* m) { p.RovFree(p.RovAllocCopyHead(m, 40)); },
         {"Alloc", "CopyHead", "Free"}},
        {"RovAllocCopyHeadAndSwitchTarget",
         [](TracingPort& p, RovCmd* m) { p.RovFree(p.RovAllocCopyHeadAndSwitchTarget(m)); },
         {"Alloc", "CopyHead", "SwitchTarget(cmd)", "SwitchTarget(head)", "Free"}},
        {"RovCopy",
         [](TracingPort& p, RovCmd* m) {
             TestMessage dst(8);
             p.RovCopy(dst.cmd(), m);
         },
         {"Copy(size)"}},
        {"RovMakeHead by net id",
         [](TracingPort& p, RovCmd* m) {
             p.RovMakeHead(m->head, 1, 0, RovNetId_{{1, 2, 3, 4, 5, 6}}, 851, 7, 0, 0);
         },
         {"MakeHead(addr)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TracingPort port;
        TestMessage msg(8);
        c.call(port, msg.cmd());
        EXPECT_EQ(port.trace, c.expected);
    }
}

TEST(PortOverridesTest, OverriddenAllocatorServesTheCopies) {
    // A port whose allocator hands out one fixed block: the copies land in it.
    struct FixedBlockPort : RecordingPort {
        // Aligned because the block is used as a RovCmd. Its 64 bytes hold the 40-byte copy made
        // below.
        alignas(8) uint8_t block[64];
        RovCmd* RovAlloc(int32_t size) override {
            return size <= 64 ? reinterpret_cast<RovCmd*>(block) : nullptr;
        }
        // The block is a member and not from the heap, so the inherited RovFree, which calls
        // std::free, must not see it.
        void RovFree(RovCmd*) override {}
    } port;
    TestMessage msg(8);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(port.RovAllocCopy(msg.cmd())), port.block);
    // 65 passes the header size check and reaches the allocator, whose null must come back to the
    // caller.
    EXPECT_EQ(port.RovAllocCopy(msg.cmd(), 65), nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(port.RovAllocCopyHeadAndSwitchTarget(msg.cmd())),
              port.block);
}

TEST(PortOverridesTest, OverriddenSendCarriesTheAnswers) {
    struct RefusingSendPort : RecordingPort {
        int attempts = 0;
        // Counts the attempt and reports failure without recording, so sent stays empty.
        int RovSend(RovCmd*) override { return ++attempts, 0; }
    } port;
    TestMessage msg(0);
    port.RovDispatch(msg.cmd());
    // RovResponse sends the message itself and allocates nothing, so the single free counted below
    // belongs to the dispatch.
    port.RovResponse(msg.cmd(), 0);
    EXPECT_EQ(port.attempts, 2);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(port.frees, 1);  // the refusal is freed even when its send fails
}

TEST(PortOverridesTest, OverriddenSwitchTargetShapesEveryAnswer) {
    // A port that marks its answers instead of exchanging the addresses.
    struct MarkingPort : RecordingPort {
        using CRovPort::RovSwitchTarget;
        // Overriding the header overload alone is enough, since the message overload calls it. The
        // using declaration keeps that other overload visible, as this override would otherwise
        // hide it.
        void RovSwitchTarget(RovHead& head) override { head.stateFlags |= 0x0100; }
    } port;
    TestMessage msg(0);
    // A copy, not a reference, because RovResponse at the end changes the message in place.
    const RovHead request = msg.cmd()->head;

    port.RovDispatch(msg.cmd());
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.SentHead(0).stateFlags, request.stateFlags | 0x0100);
    // The target is still the request's own, which shows that no exchange happens outside the
    // overridden method.
    EXPECT_EQ(port.SentHead(0).target, request.target);

    RovCmd* skeleton = port.RovAllocCopyHeadAndSwitchTarget(msg.cmd());
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->head.stateFlags, request.stateFlags | 0x0100);
    // Needed because RecordingPort fails the test in its destructor for blocks still live.
    port.RovFree(skeleton);

    port.RovResponse(msg.cmd(), 0);
    EXPECT_EQ(msg.cmd()->head.stateFlags, request.stateFlags | 0x0100);
    EXPECT_EQ(msg.cmd()->head.source, request.source);
}

}  // namespace
