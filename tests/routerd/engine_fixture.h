// An engine with links that keep what the engine queues for them, and helpers that build
// messages and registration records.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/transport.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine.h"

namespace oxqel::router::test {

inline constexpr RovNetId_ kNodeId = {{10, 1, 2, 3, 1, 1}};
inline constexpr RovNetId_ kLocalRouter = {{127, 0, 0, 1, 1, 1}};
inline constexpr RovNetId_ kOtherNode = {{10, 9, 9, 9, 1, 1}};

// Messages by which a hostile port would pass for the router: a receiver takes them as the
// router's stopped, started or removed.
struct ForgedNotice {
    uint16_t command;
    uint16_t flags;
};
inline constexpr ForgedNotice kForgedNotices[] = {
    {ROVCMD_ROUTER_REMOVED, ROVSTATE_SYSTEMCMD},
    {ROVCMD_ROUTER_STOPPED, ROVSTATE_SYSTEMCMD},
    {ROVCMD_ROUTER_STARTED, ROVSTATE_SYSTEMCMD | ROVSTATE_QEL},
    {7, ROVSTATE_SYSTEMCMD},
    {ROVCMD_ROUTER_START, 0},
    {ROVCMD_ROUTER_STOP, 0},
};

class TestLink : public Link {
public:
    explicit TestLink(bool mayControl = true) : Link(PeerInfo{1000, 1000, 42, mayControl}) {}
    explicit TestLink(PeerInfo peer) : Link(peer) {}

    struct Frame {
        uint32_t kind;
        std::vector<uint8_t> body;
    };
    // Takes every queued frame off the mailbox.
    std::vector<Frame> Take() {
        std::vector<Frame> frames;
        wire::FrameHeader h;
        const uint8_t* body;
        while (Out().Front(h, body)) {
            // The body is copied before PopFront, since the pointer from Front refers to the frame
            // being removed.
            frames.push_back({h.kind, std::vector<uint8_t>(body, body + h.size)});
            Out().PopFront();
        }
        return frames;
    }
    int queuedCalls = 0;

private:
    void Queued() override { ++queuedCalls; }
};

// Builds the input for kIoRegisterPort. A nonzero remove turns the same record into a
// deregistration, and bit 31 of flags turns it into an announcement that claims no port.
inline std::vector<uint8_t> RegistrationRecord(uint16_t port, bool usePort, uint32_t remove = 0,
                                               uint32_t flags = 0x4, const char* name = "test") {
    std::vector<uint8_t> r(wire::kRegisterRecordSize, 0);
    le::Store32(r.data(), usePort ? 1 : 0);
    le::Store16(r.data() + 4, port);
    le::Store16(r.data() + 6, 80);
    le::Store32(r.data() + 8, 1);
    le::Store32(r.data() + 12, flags);
    // The name field spans bytes 16 to 47. Copying at most 31 characters into the zeroed buffer
    // keeps byte 47 as the terminator, even for a longer name.
    std::strncpy(reinterpret_cast<char*>(r.data() + 16), name, 31);
    le::Store32(r.data() + 48, remove);
    return r;
}

inline std::vector<uint8_t> MakeMessage(RovAddr_ target, RovAddr_ source, uint32_t length,
                                        uint16_t flags = 0, uint16_t command = 7,
                                        uint32_t invokeId = 99) {
    std::vector<uint8_t> m(32 + length);
    RovHead head{target, source, command, flags, length, 0, invokeId};
    std::memcpy(m.data(), &head, sizeof head);
    // The payload runs 1, 8, 15 and so on, wrapping at 256, so a shifted or truncated copy shows
    // up when whole messages are compared.
    for (uint32_t i = 0; i < length; ++i) m[32 + i] = static_cast<uint8_t>(i * 7 + 1);
    return m;
}

inline RovHead HeadOf(const std::vector<uint8_t>& message) {
    RovHead head;
    // Copying avoids reading a RovHead through a byte pointer that may be misaligned; the message
    // must hold at least the header.
    std::memcpy(&head, message.data(), sizeof head);
    return head;
}

class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(uint32_t mailboxMessages = 4) {
        EngineConfig config;
        config.netId = kNodeId;
        config.mailboxMessages = mailboxMessages;
        config.mailboxBytes = 1 << 20;
        config.pid = 77;
        config.mailboxesBytes = kMailboxesBytes;
        engine = std::make_unique<Engine>(config);
    }
    static constexpr uint64_t kMailboxesBytes = 8 << 20;

    struct Registered {
        uint16_t port;
        uint16_t result;
    };
    Registered Register(TestLink& link, uint16_t port, bool usePort = true, uint32_t remove = 0,
                        uint32_t flags = 0x4) {
        const auto record = RegistrationRecord(port, usePort, remove, flags);
        uint8_t out[4] = {};
        uint32_t outSize = 0;
        EXPECT_EQ(engine->Request(link, wire::kIoRegisterPort, record.data(),
                                  static_cast<uint32_t>(record.size()), out, 4, &outSize),
                  0u);
        EXPECT_EQ(outSize, 4u);
        return {le::Load16(out), le::Load16(out + 2)};
    }
    // Sent by the link that holds the message's source port, or by a stranger when none does.
    void Route(const std::vector<uint8_t>& message) {
        const RovHead head = HeadOf(message);
        Link* holder =
            engine->IsLocal(head.source.netId) ? engine->LinkOf(head.source.port) : nullptr;
        engine->Route(holder ? *holder : stranger, message.data(),
                      static_cast<uint32_t>(message.size()));
    }
    void RouteFrom(Link& from, const std::vector<uint8_t>& message) {
        engine->Route(from, message.data(), static_cast<uint32_t>(message.size()));
    }

    std::unique_ptr<Engine> engine;
    TestLink stranger{PeerInfo{1000, 1000, 43, false}};  // another process, holding no port
};

}  // namespace oxqel::router::test
