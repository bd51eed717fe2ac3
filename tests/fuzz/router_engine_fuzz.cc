// The router engine fed in-process by four links, as its hosts feed it: device requests
// (registration, net id, drivers, control), messages, link closes and state switches.
// Input: operations, each a kind byte and its fields:
//   request   link, code (an index into the router's codes, or any 32-bit code), output room
//             (16 bits), input length (16 bits) and input;
//   message   length (16 bits), then the message; bit 4 of the kind makes its length field true,
//             bit 5 makes it come from the port of a link (8-bit link number follows), which
//             sends it (else the first link sends it);
//   close     link (the link closes and a new one takes its place);
//   switch    started or stopped;
//   take      link (the host empties its mailbox);
//   shutdown (once: a router shuts down once; later ones are skipped).
// Properties: answers fit the room given; every queued frame is one the router may send (a
// whole message, a pushed status); each link's mailbox stays within its bound; every port
// names a live link that knows it; a message the engine takes for a port reaches its mailbox;
// what all mailboxes hold beyond their free part is the sum of theirs.
#include <oxqel/error_codes.h>

#include <array>
#include <memory>

#include "engine.h"
#include "fuzz/fuzz_support.h"
#include "routerd/engine_fixture.h"

namespace {

using oxqel::fuzz::Bytes;
using oxqel::fuzz::FuzzInput;
using oxqel::router::Engine;
using oxqel::router::test::TestLink;
namespace wire = oxqel::wire;

constexpr uint32_t kMailboxMessages = 4;
constexpr uint64_t kMailboxBytes = 4096;
constexpr size_t kLinks = 4;

constexpr uint32_t kCodes[] = {
    wire::kIoNetId,    wire::kIoRegisterPort, wire::kIoRegisterDriver, wire::kIoUnregisterDriver,
    wire::kIoShutDown, wire::kIoLoadDriver,   wire::kIoCloseDriver,    wire::kIoDriverRequest,
    wire::kIoCtlState, wire::kIoCtlStart,     wire::kIoCtlStop,        wire::kIoCtlPorts};

struct Router {
    Router() {
        oxqel::router::EngineConfig config;
        config.netId = oxqel::router::test::kNodeId;
        config.mailboxMessages = kMailboxMessages;
        config.mailboxBytes = kMailboxBytes;
        config.pid = 77;
        engine = std::make_unique<Engine>(config);
        // Two processes of two links each; one link of each may forward.
        for (size_t i = 0; i < kLinks; ++i) {
            links[i] = std::make_unique<TestLink>(
                oxqel::router::PeerInfo{1000, 1000, i < 2 ? 42u : 43u, i % 2 == 0});
        }
    }
    ~Router() {
        for (auto& link : links) engine->Detach(*link);
    }

    std::unique_ptr<Engine> engine;
    std::array<std::unique_ptr<TestLink>, kLinks> links;
};

void CheckFrames(TestLink& link) {
    for (const TestLink::Frame& f : link.Take()) {
        const wire::FrameHeader h{f.kind, static_cast<uint32_t>(f.body.size())};
        FUZZ_CHECK(wire::FrameHeaderValid(h, true));
        if (f.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) {
            FUZZ_CHECK(wire::MessageBodyConsistent(f.body.data(), h.size));
        } else {
            // The engine queues messages and statuses; answers to requests are the host's.
            FUZZ_CHECK(f.kind == static_cast<uint32_t>(wire::FrameKind::kStatus));
            FUZZ_CHECK(wire::PushedStatus(oxqel::le::Load16(f.body.data() + 2)));
        }
    }
}

void CheckPorts(const Router& r) {
    uint32_t registered = 0;
    for (const auto& link : r.links) {
        FUZZ_CHECK(link->Out().Messages() <= kMailboxMessages);
        if (link->Port() == 0) continue;
        ++registered;
        FUZZ_CHECK(r.engine->LinkOf(link->Port()) == link.get());
    }
    FUZZ_CHECK(r.engine->PortCount() == registered);
    uint64_t queued = 0;
    for (const auto& link : r.links) queued += oxqel::router::Mailbox::Beyond(link->Out().Bytes());
    FUZZ_CHECK(r.engine->Counters().queuedBytes == queued);
}

void Request(Router& r, FuzzInput& in) {
    TestLink& link = *r.links[in.U8() % kLinks];
    const uint8_t which = in.U8();
    const uint32_t code = which < std::size(kCodes) ? kCodes[which] : in.U32();
    const uint32_t room = in.U16();
    const Bytes input = in.Take(in.U16());
    // Both buffers of exactly their size, so a read or write past them is caught.
    const std::unique_ptr<uint8_t[]> inBlock = oxqel::fuzz::ExactCopy(input);
    const std::unique_ptr<uint8_t[]> out = oxqel::fuzz::ExactCopy(Bytes(room));
    uint32_t outSize = 0xFFFFFFFF;
    (void)r.engine->Request(link, code, inBlock.get(), static_cast<uint32_t>(input.size()),
                            out.get(), room, &outSize);
    FUZZ_CHECK(outSize <= room);
}

void Message(Router& r, uint8_t kind, FuzzInput& in) {
    Bytes message = in.Take(in.U16());
    TestLink* sender = r.links[0].get();
    if ((kind & 0x20) != 0 && message.size() >= sizeof(RovHead)) {
        TestLink& from = *r.links[in.U8() % kLinks];
        sender = &from;
        RovAddr_ source(oxqel::router::test::kNodeId, from.Port());
        std::memcpy(message.data() + offsetof(RovHead, source), &source, sizeof source);
    }
    if ((kind & 0x10) != 0 && message.size() >= sizeof(RovHead)) {
        oxqel::le::Store32(message.data() + offsetof(RovHead, length),
                           static_cast<uint32_t>(message.size() - sizeof(RovHead)));
    }
    // The hosts hand on only whole messages.
    const auto size = static_cast<uint32_t>(message.size());
    if (!wire::MessageBodyConsistent(message.data(), size)) return;
    const std::unique_ptr<uint8_t[]> block = oxqel::fuzz::ExactCopy(message);

    RovHead head;
    std::memcpy(&head, block.get(), sizeof head);
    TestLink* target = nullptr;
    bool sourceHeld = false;  // by the sender's process
    for (auto& link : r.links) {
        if (link->Port() != 0 && link->Port() == head.target.port) target = link.get();
        if (link->Port() != 0 && link->Port() == head.source.port &&
            link->Peer().pid == sender->Peer().pid) {
            sourceHeld = r.engine->IsLocal(head.source.netId);
        }
    }
    const uint32_t before = target ? target->Out().Messages() : 0;
    const bool taken =
        target && sourceHeld && !wire::SpeaksForTheRouter(head.commandId, head.stateFlags) &&
        r.engine->Started() && r.engine->IsLocal(head.target.netId) &&
        (head.stateFlags & ROVSTATE_RESPONSE) == 0 &&
        head.target.port != oxqel::router::kRouterPort && before < kMailboxMessages &&
        (before == 0 || target->Out().Bytes() + wire::FrameSpan(size) <= kMailboxBytes);
    r.engine->Route(*sender, block.get(), size);
    if (taken) FUZZ_CHECK(target->Out().Messages() == before + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Router r;
    bool shutDown = false;
    while (!in.Empty()) {
        const uint8_t kind = in.U8();
        switch (kind % 6) {
            case 0:
                Request(r, in);
                break;
            case 1:
                Message(r, kind, in);
                break;
            case 2: {
                auto& link = r.links[in.U8() % kLinks];
                r.engine->Detach(*link);
                FUZZ_CHECK(link->Port() == 0 && link->Out().Empty());
                link = std::make_unique<TestLink>(true);
                break;
            }
            case 3:
                (void)r.engine->SetStarted((in.U8() & 1) != 0);
                break;
            case 4:
                CheckFrames(*r.links[in.U8() % kLinks]);
                break;
            default:
                if (!shutDown) r.engine->Shutdown();
                shutDown = true;
                break;
        }
        CheckPorts(r);
    }
    for (auto& link : r.links) CheckFrames(*link);
    return 0;
}
