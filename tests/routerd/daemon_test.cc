// The oxrouter daemon over its socket, spoken to frame by frame.
#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "daemon_fixture.h"

namespace oxqel::router::test {
namespace {

using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;

TEST_F(DaemonTest, SocketIsReachableByOwnerAndGroupOnly) {
    struct stat st;
    ASSERT_EQ(stat(router.DeviceFolder().c_str(), &st), 0);
    // Reaching the socket takes search permission on this folder as well as write permission on
    // the socket, so both modes have to admit the group and shut out others. The wider mask also
    // catches setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    ASSERT_EQ(stat(router.SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(DaemonTest, AnswersWithTheStoredNetId) {
    RouterClient client;
    ASSERT_EQ(client.Connect(router.SocketPath()), 0u);
    std::vector<uint8_t> out;
    ASSERT_EQ(client.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs), 0u);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::memcmp(out.data(), kStoredId.octets, 6), 0);
}

TEST_F(DaemonTest, MessagesTravelBothWaysAndRefusalsComeBack) {
    RouterClient a, b;
    Open(a, 700);
    Open(b, 701);
    const auto request = MakeMessage({kStoredId, 701}, {kStoredId, 700}, 44, ROVSTATE_QEL);
    ASSERT_TRUE(a.Send(request.data(), static_cast<uint32_t>(request.size())));
    EXPECT_EQ(Expect(b, RouterClient::Item::kMessage), request);
    const auto answer =
        MakeMessage({kLocalRouter, 700}, {kStoredId, 701}, 12, ROVSTATE_QEL | ROVSTATE_RESPONSE);
    ASSERT_TRUE(b.Send(answer.data(), static_cast<uint32_t>(answer.size())));
    EXPECT_EQ(Expect(a, RouterClient::Item::kMessage), answer);

    struct Case {
        RovAddr_ target;
        uint32_t error;
    } cases[] = {{{kStoredId, 999}, kRovErrTargetPortNotFound},
                 {{kOtherNode, 701}, kRovErrTargetMachineNotFound}};
    for (const Case& k : cases) {
        const auto m = MakeMessage(k.target, {kStoredId, 700}, 3);
        ASSERT_TRUE(b.Send(m.data(), static_cast<uint32_t>(m.size())));  // any connection may send
        const auto refusal = Expect(a, RouterClient::Item::kMessage);
        ASSERT_EQ(refusal.size(), 32u);
        EXPECT_EQ(HeadOf(refusal).errorCode, k.error);
    }
}

TEST_F(DaemonTest, LargeMessagesPassWhole) {
    RouterClient a, b;
    Open(a, 700);
    Open(b, 701);
    for (uint32_t length : {1u << 20, 16u << 20}) {
        const auto m = MakeMessage({kStoredId, 701}, {kStoredId, 700}, length);
        ASSERT_TRUE(a.Send(m.data(), static_cast<uint32_t>(m.size())));
        const RouterClient::Item item = b.Next(kArrivesMs);
        ASSERT_EQ(item.kind, RouterClient::Item::kMessage);
        // Compares header and payload, so a piece that is lost, repeated or out of order fails
        // even when the size is right.
        EXPECT_TRUE(item.message == m) << length;
    }
}

TEST_F(DaemonTest, FullMailboxIsRefusedAndNothingIsLost) {
    RouterClient sender, sink;
    Open(sender, 700);
    Open(sink, 701);  // never reads until the end
    const auto m = MakeMessage({kStoredId, 701}, {kStoredId, 700}, 256 * 1024);
    int sent = 0, refused = 0;
    while (refused == 0 && sent < 2000) {
        ASSERT_TRUE(sender.Send(m.data(), static_cast<uint32_t>(m.size())));
        ++sent;
        // The router handles a connection's frames in order and queues a refusal ahead of the
        // answer to a later request: once that answer is in, so is this message's refusal.
        std::vector<uint8_t> out;
        ASSERT_EQ(sender.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs), 0u);
        const RouterClient::Item item = sender.Next(0);
        if (item.kind == RouterClient::Item::kMessage) {
            EXPECT_EQ(HeadOf(item.message).errorCode, kRovErrMailboxFull);
            ++refused;
        }
    }
    ASSERT_EQ(refused, 1);
    int delivered = 0;
    while (delivered + refused < sent) {
        if (sink.Next(kArrivesMs).kind != RouterClient::Item::kMessage) break;
        ++delivered;
    }
    EXPECT_EQ(delivered + refused, sent);
    EXPECT_EQ(sink.Next(200).kind, RouterClient::Item::kTimeout) << "more delivered than sent";
    EXPECT_EQ(StatusFigure("refused, mailbox full"), refused);
}

// A client that floods port-list requests (each answer lists every port, so answers outweigh
// requests a hundredfold) and does not read: the daemon stops reading it, stays small, serves
// others at once, and answers every request in order once the client reads.
TEST_F(DaemonTest, AClientThatDoesNotReadIsNotReadEither) {
    constexpr int kPorts = 128;
    constexpr uint32_t kRequests = 40000;
    constexpr size_t kMemoryBound = 256u << 20;
    // The connections must stay open for the whole test, since closing one frees its port and
    // would shorten the list that each answer is checked against.
    std::vector<std::unique_ptr<RouterClient>> holders;
    for (int i = 0; i < kPorts; ++i) {
        holders.push_back(std::make_unique<RouterClient>());
        Open(*holders.back(), static_cast<uint16_t>(900 + i));
    }
    // An answer's payload is a four-byte count followed by one entry per port. This is both the
    // capacity each request offers and the exact size expected back.
    const uint32_t listSize = 4 + kPorts * static_cast<uint32_t>(wire::kCtlPortEntrySize);
    const size_t requestSpan = wire::FrameSpan(wire::kRequestPrefixSize);
    std::vector<uint8_t> flood(kRequests * requestSpan, 0);
    // The tag counts up from 0 and comes back at the start of each answer, which is how the order
    // is checked later. After the 8-byte frame header come the tag, the request code and the
    // answer capacity.
    for (uint32_t tag = 0; tag < kRequests; ++tag) {
        uint8_t* frame = flood.data() + tag * requestSpan;
        wire::StoreFrameHeader(frame, wire::FrameKind::kRequest, wire::kRequestPrefixSize);
        le::Store32(frame + 8, tag);
        le::Store32(frame + 12, wire::kIoCtlPorts);
        le::Store32(frame + 16, listSize);
    }
    uint32_t error = 0;
    // A bare descriptor lets the test decide when anything is read from this connection.
    const int fd = os::Connect(router.SocketPath(), &error);
    ASSERT_GE(fd, 0) << error;
    // One limit of two minutes covers both the flooding and the reading loop, so a stuck daemon
    // fails the test instead of hanging it.
    const uint64_t deadline = os::MonotonicMs() + 120000;
    size_t sent = 0;
    // A send may stop in the middle of a frame; `sent` counts bytes, so the next call goes on
    // exactly there. A full socket (EAGAIN) also counts as success, and callers see it by `sent`
    // not having moved.
    auto sendMore = [&] {
        const long n = os::Send(fd, flood.data() + sent, flood.size() - sent, &error);
        if (n > 0) sent += static_cast<size_t>(n);
        return n > 0 || error == EAGAIN;
    };

    // Flood until the daemon takes no more.
    while (sent < flood.size() && os::MonotonicMs() < deadline) {
        const size_t before = sent;
        ASSERT_TRUE(sendMore()) << error;
        // While bytes still go out there is nothing to wait for. Memory is measured only when the
        // socket is full.
        if (sent > before) continue;
        ASSERT_LT(ResidentBytes(router.Pid()), kMemoryBound);
        pollfd writable{fd, POLLOUT, 0};
        // Brief pauses are normal while the daemon catches up; a whole second without room is
        // taken as the sign that it has stopped reading.
        if (poll(&writable, 1, 1000) == 0) break;  // no longer read
    }
    // If the whole flood had gone out, the daemon would have kept reading requests whose answers
    // nobody collects.
    EXPECT_LT(sent, flood.size());
    const size_t resident = ResidentBytes(router.Pid());
    // ResidentBytes gives 0 on failure, which would pass the upper bound unnoticed.
    EXPECT_GT(resident, 0u);
    EXPECT_LT(resident, kMemoryBound);

    // The flooding connection is still open and blocked at this point, so this answer shows that
    // it does not hold up others.
    RouterClient other;
    ASSERT_EQ(other.Connect(router.SocketPath()), 0u);
    std::vector<uint8_t> out;
    ASSERT_EQ(other.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs), 0u);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::memcmp(out.data(), kStoredId.octets, 6), 0);

    // Now reading (and sending the rest): every answer, in order.
    std::vector<uint8_t> in(1u << 20);
    size_t used = 0;
    uint32_t next = 0;
    while (next < kRequests && os::MonotonicMs() < deadline) {
        if (sent < flood.size()) {
            ASSERT_TRUE(sendMore()) << error;
        }
        // POLLOUT is asked for only while part of the flood is unsent. A writable socket would
        // otherwise end every poll at once and turn the wait into a busy loop.
        pollfd ready{fd, static_cast<short>(POLLIN | (sent < flood.size() ? POLLOUT : 0)), 0};
        // The result can be ignored: after a timeout the receive below reports EAGAIN and the loop
        // goes round again until the deadline.
        poll(&ready, 1, 5000);
        const long n = os::Receive(fd, in.data() + used, in.size() - used, &error);
        ASSERT_NE(n, 0) << "closed after " << next << " answers";
        if (n < 0) {
            ASSERT_EQ(error, EAGAIN);
            continue;
        }
        used += static_cast<size_t>(n);
        size_t pos = 0;
        // One receive may bring several answers and part of another. The header is checked as soon
        // as its 8 bytes are there, and the body only once the full span has arrived; `pos` stays
        // at the first frame not yet consumed.
        while (used - pos >= wire::kFrameHeaderSize) {
            const wire::FrameHeader header = wire::LoadFrameHeader(in.data() + pos);
            ASSERT_EQ(header.kind, static_cast<uint32_t>(wire::FrameKind::kAnswer));
            ASSERT_EQ(header.size, wire::kAnswerPrefixSize + listSize);
            if (used - pos < wire::FrameSpan(header.size)) break;
            const uint8_t* body = in.data() + pos + wire::kFrameHeaderSize;
            // The body starts with the tag, then the status, then the payload, whose first number
            // is the port count.
            ASSERT_EQ(le::Load32(body), next);
            ASSERT_EQ(le::Load32(body + 4), 0u);
            ASSERT_EQ(le::Load32(body + 8), static_cast<uint32_t>(kPorts));
            ++next;
            pos += wire::FrameSpan(header.size);
        }
        // Moves the unfinished frame to the front so that the next receive continues it. Source
        // and destination can overlap, which memcpy does not allow.
        std::memmove(in.data(), in.data() + pos, used - pos);
        used -= pos;
    }
    EXPECT_EQ(next, kRequests);
    // Nothing may follow the last answer, not even part of a frame.
    EXPECT_EQ(used, 0u);
    os::Close(fd);
}

TEST_F(DaemonTest, MalformedInputClosesOnlyThatConnection) {
    RouterClient healthy;
    Open(healthy, 700);
    std::vector<uint8_t> garbage(64, 0xAB);
    // A body of 40 bytes is a 32-byte header and 8 bytes of payload, so the 100 stored below
    // contradicts the frame size. The length field lies at offset 20 of the message header, behind
    // the 8 bytes of the frame header.
    std::vector<uint8_t> lyingLength(wire::FrameSpan(40), 0);
    wire::StoreFrameHeader(lyingLength.data(), wire::FrameKind::kMessage, 40);
    le::Store32(lyingLength.data() + 8 + 20, 100);  // the header claims 100 payload bytes
    std::vector<uint8_t> huge(16, 0);
    // Only 8 body bytes follow this header, so the router has to refuse the size as announced
    // rather than wait for the rest.
    wire::StoreFrameHeader(huge.data(), wire::FrameKind::kMessage, 0xFFFFFFF0u);
    std::vector<uint8_t> routerKind(16, 0);
    // Status frames travel from the router to its clients, so one arriving from a client is
    // refused although its size is plausible.
    wire::StoreFrameHeader(routerKind.data(), wire::FrameKind::kStatus, 4);
    for (const auto* bytes : {&garbage, &lyingLength, &huge, &routerKind}) {
        RouterClient bad;
        // Registering 800 again must succeed in every round, so the previous connection has to
        // have given up the port by the time its client sees the close.
        Open(bad, 800);
        ASSERT_TRUE(bad.SendRaw(bytes->data(), bytes->size()));
        EXPECT_EQ(bad.Next(kArrivesMs).kind, RouterClient::Item::kClosed);
    }
    // The bad connections' port is free again; the healthy one still works.
    RouterClient again;
    Open(again, 800);
    const auto m = MakeMessage({kStoredId, 700}, {kStoredId, 800}, 4);
    ASSERT_TRUE(again.Send(m.data(), 36));
    EXPECT_EQ(Expect(healthy, RouterClient::Item::kMessage), m);
}

// Frame headers at each limit the router checks, and frames cut short: each closes only the
// connection that sent it, whose port is then free again.
TEST_F(DaemonTest, FramesBeyondEveryLimitCloseOnlyThatConnection) {
    RouterClient healthy;
    Open(healthy, 700);
    auto frame = [](uint32_t kind, uint32_t size, size_t sent) {
        std::vector<uint8_t> bytes(std::max<size_t>(sent, wire::kFrameHeaderSize), 0);
        le::Store32(bytes.data(), kind);
        le::Store32(bytes.data() + 4, size);
        bytes.resize(sent);
        return bytes;
    };
    auto message = [](uint32_t size, uint32_t lengthField) {
        std::vector<uint8_t> bytes(wire::FrameSpan(size), 0);
        wire::StoreFrameHeader(bytes.data(), wire::FrameKind::kMessage, size);
        le::Store32(bytes.data() + 8 + 20, lengthField);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool cut;  // sent in part, then the connection is closed by the client
    } cases[] = {
        {"kind 0", frame(0, 4, 16), false},
        {"kind 5", frame(5, 4, 16), false},
        {"kind 0xFFFFFFFF", frame(0xFFFFFFFF, 0, 8), false},
        {"an answer", frame(3, 8, 16), false},
        {"message of 31 bytes", frame(1, 31, 40), false},
        {"message above the limit", frame(1, wire::kMaxMessageBody + 1, 16), false},
        {"request of 11 bytes", frame(2, 11, 24), false},
        {"request above the limit", frame(2, wire::kMaxRequestBody + 1, 24), false},
        {"length one short", message(40, 9), false},
        {"length one over", message(40, 7), false},
        {"length far over", message(32, 0xFFFFFFE0u), false},
        {"a header cut short", frame(1, 40, 5), true},
        {"a message cut short", message(64, 32), true},
        {"a huge message announced, then nothing", frame(1, wire::kMaxMessageBody, 8), true},
    };
    for (Case& k : cases) {
        if (k.cut) k.bytes.resize(std::min<size_t>(k.bytes.size(), 40));
        RouterClient bad;
        Open(bad, 800);
        ASSERT_TRUE(bad.SendRaw(k.bytes.data(), k.bytes.size())) << k.what;
        if (k.cut) {
            bad.Close();
        } else {
            EXPECT_EQ(bad.Next(kArrivesMs).kind, RouterClient::Item::kClosed) << k.what;
        }
        RouterClient next;
        ASSERT_EQ(next.Connect(router.SocketPath()), 0u);
        const auto record = RegistrationRecord(800, true);
        uint16_t result = 1;
        for (int attempt = 0; attempt < 1000 && result != 0; ++attempt) {
            std::vector<uint8_t> out;
            ASSERT_EQ(next.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrivesMs),
                      0u)
                << k.what;
            result = le::Load16(out.data() + 2);
        }
        EXPECT_EQ(result, 0) << k.what << ": port 800 stays taken";
    }
    const auto m = MakeMessage({kStoredId, 700}, {kStoredId, 701}, 4);
    ASSERT_TRUE(healthy.Send(m.data(), 36));
    EXPECT_EQ(Expect(healthy, RouterClient::Item::kMessage), m);
}

// Request bodies the router cannot take are answered with an error; the connection goes on.
TEST_F(DaemonTest, MalformedRequestBodiesAreAnsweredAndTheConnectionStays) {
    RouterClient client;
    ASSERT_EQ(client.Connect(router.SocketPath()), 0u);
    const auto record = RegistrationRecord(700, true);
    const std::vector<uint8_t> unterminated = {9, 0, 0, 0, 'a', 'b', 'c'};
    const std::vector<uint8_t> emptyName = {6, 0, 0, 0, 'x', '\\', '.', 0};
    const std::vector<uint8_t> eight(8, 0), eleven(11, 0), five(5, 0);
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outCapacity;
        uint32_t status;
    } cases[] = {
        {"registration of 51 bytes",
         wire::kIoRegisterPort,
         {record.begin(), record.end() - 1},
         4,
         EINVAL},
        {"registration of 53 bytes", wire::kIoRegisterPort,
         [&] {
             auto r = record;
             r.push_back(0);
             return r;
         }(),
         4, EINVAL},
        {"registration without room for the answer", wire::kIoRegisterPort, record, 3, EINVAL},
        {"net id without room", wire::kIoNetId, {}, 5, EINVAL},
        {"driver registration of 5 bytes", wire::kIoRegisterDriver, five, 2, EINVAL},
        {"load record without terminator", wire::kIoLoadDriver, unterminated, 4, EINVAL},
        {"load record with an empty name", wire::kIoLoadDriver, emptyName, 4, EINVAL},
        {"load record of size only", wire::kIoLoadDriver, {5, 0, 0, 0}, 4, EINVAL},
        {"close record of 5 bytes", wire::kIoCloseDriver, five, 4, EINVAL},
        {"close of an unknown driver", wire::kIoCloseDriver, eight, 4, ENODEV},
        {"driver request of 11 bytes", wire::kIoDriverRequest, eleven, 0, EINVAL},
        {"unknown request", 0x00BADBAD, eight, 64, ENOTTY},
        {"port list without room", wire::kIoCtlPorts, {}, 3, EINVAL},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(client.Request(k.code, k.in.data(), static_cast<uint32_t>(k.in.size()), &out,
                                 k.outCapacity, kArrivesMs),
                  k.status)
            << k.what;
        EXPECT_TRUE(out.empty()) << k.what;
    }
    std::vector<uint8_t> out;
    ASSERT_EQ(client.Request(wire::kIoNetId, nullptr, 0, &out, 0xFFFFFFFF, kArrivesMs), 0u)
        << "a huge capacity is no harm";
    EXPECT_EQ(out.size(), 6u);
}

// Random frames from many connections, some well-formed, most not; the router keeps serving a
// client that behaves. Deterministic: a fixed seed and a fixed number of rounds.
TEST_F(DaemonTest, RandomFramesDoNotDisturbAWellBehavedClient) {
    RouterClient a, b;
    Open(a, 700);
    Open(b, 701);
    std::mt19937 random(20261218);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const uint32_t sizes[] = {0,
                              4,
                              7,
                              8,
                              11,
                              12,
                              31,
                              32,
                              33,
                              52,
                              60,
                              64,
                              100,
                              4096,
                              65536,
                              65548,
                              static_cast<uint32_t>(wire::kMaxMessageBody),
                              0xFFFFFFFF};
    const uint32_t codes[] = {wire::kIoNetId,          wire::kIoRegisterPort,
                              wire::kIoRegisterDriver, wire::kIoUnregisterDriver,
                              wire::kIoShutDown,       wire::kIoLoadDriver,
                              wire::kIoCloseDriver,    wire::kIoDriverRequest,
                              wire::kIoCtlState,       wire::kIoCtlPorts,
                              wire::kIoCtlStart,       wire::kIoCancelRead};
    const RovNetId_ ids[] = {kStoredId, kLocalRouter, kOtherNode};

    auto randomFrame = [&] {
        const uint32_t choice = pick(4);
        uint32_t kind = choice == 0   ? pick(8)
                        : choice == 1 ? static_cast<uint32_t>(random())
                                      : 1 + pick(2);
        uint32_t size =
            pick(3) == 0 ? static_cast<uint32_t>(random()) : sizes[pick(std::size(sizes))];
        if (kind == 1 && pick(2)) size = 32 + pick(200);  // a message of plausible size
        const size_t carried = std::min<size_t>(size, 70000);
        std::vector<uint8_t> bytes(wire::kFrameHeaderSize + carried + wire::PaddingAfter(carried));
        for (size_t i = wire::kFrameHeaderSize; i < wire::kFrameHeaderSize + carried; ++i)
            bytes[i] = static_cast<uint8_t>(random());
        uint8_t* body = bytes.data() + wire::kFrameHeaderSize;
        if (kind == 2 && carried >= 12) {
            le::Store32(body + 4, codes[pick(std::size(codes))]);
            if (pick(2)) le::Store32(body + 8, pick(128));
            if (carried == 64 && pick(2)) {  // a registration record, well-formed or lying
                const auto r = RegistrationRecord(static_cast<uint16_t>(random()), pick(2), pick(3),
                                                  static_cast<uint32_t>(random()));
                std::copy(r.begin(), r.end(), body + 12);
                le::Store32(body + 4, wire::kIoRegisterPort);
            }
        }
        if (kind == 1 && carried >= 32 && pick(4) != 0) {
            RovHead head{};
            std::memcpy(&head, body, sizeof head);
            head.target.netId = ids[pick(std::size(ids))];
            head.target.port = pick(3) == 0 ? kRouterPort : static_cast<uint16_t>(800 + pick(100));
            head.source = {kStoredId, static_cast<uint16_t>(pick(2) ? 700 : 800 + pick(100))};
            if (pick(3) != 0) head.length = static_cast<uint32_t>(carried - 32);
            if (pick(2)) head.stateFlags = ROVSTATE_QEL | (pick(4) == 0 ? ROVSTATE_RESPONSE : 0);
            if (pick(2)) head.commandId = static_cast<uint16_t>(1 + pick(9));
            std::memcpy(body, &head, sizeof head);
        }
        le::Store32(bytes.data(), kind);
        le::Store32(bytes.data() + 4, size);
        return bytes;
    };

    uint32_t invokeId = 1000;
    auto stillServed = [&] {
        const auto m = MakeMessage({kStoredId, 701}, {kStoredId, 700}, 16, 0, 7, ++invokeId);
        if (!a.Send(m.data(), static_cast<uint32_t>(m.size()))) return false;
        for (int skipped = 0; skipped < 1000; ++skipped) {
            const RouterClient::Item item = b.Next(kArrivesMs);
            if (item.kind != RouterClient::Item::kMessage) return false;
            if (item.message == m) break;
        }
        std::vector<uint8_t> out;
        return b.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs) == 0 && out.size() == 6;
    };

    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        RouterClient noisy;
        ASSERT_EQ(noisy.Connect(router.SocketPath()), 0u);
        if (pick(2)) {
            const auto r = RegistrationRecord(static_cast<uint16_t>(800 + pick(100)), true);
            std::vector<uint8_t> out;
            ASSERT_EQ(noisy.Request(wire::kIoRegisterPort, r.data(), 52, &out, 4, kArrivesMs), 0u);
        }
        for (uint32_t frames = 1 + pick(4); frames > 0; --frames) {
            const auto bytes = randomFrame();
            if (!noisy.SendRaw(bytes.data(), bytes.size())) break;  // the router closed it already
        }
        if (round % 25 == 24) {
            ASSERT_TRUE(stillServed()) << "round " << round;
        }
    }
    ASSERT_TRUE(stillServed());
    EXPECT_EQ(router.Stop(), 0) << "the router exits normally";
}

TEST_F(DaemonTest, ClosingAConnectionFreesItsPort) {
    {
        // Both clients live in this block, so leaving it closes the connection that holds the port
        // and the one that was refused.
        RouterClient first;
        Open(first, 700);
        RouterClient second;
        Open(second, 700, kRovErrPortInUse);
    }
    RouterClient third;
    ASSERT_EQ(third.Connect(router.SocketPath()), 0u);
    // The router sees the close before a later request on another connection only in time.
    for (int attempt = 0;; ++attempt) {
        const auto record = RegistrationRecord(700, true);
        std::vector<uint8_t> out;
        ASSERT_EQ(third.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrivesMs), 0u);
        if (le::Load16(out.data() + 2) == 0) break;
        ASSERT_LT(attempt, 1000) << "port 700 never freed";
    }
}

TEST_F(DaemonTest, CtlSwitchesStateAndEveryPortHears) {
    RouterClient a;
    Open(a, 700);
    std::string output;
    EXPECT_EQ(router.Ctl("stop", &output), 0);
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadStopped});
    EXPECT_EQ(router.Ctl("status", &output), 0);
    EXPECT_NE(output.find("state: stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("net id: 192.168.7.9.1.1"), std::string::npos) << output;

    RouterClient late;
    // Registering with a stopped router reports the error but still takes effect: this port
    // receives the start notice below like the one registered earlier.
    Open(late, 701, kRovErrRouterNotActivated);
    EXPECT_EQ(router.Ctl("start", &output), 0);
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadStarted});
    EXPECT_EQ(Expect(late, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadStarted});

    EXPECT_EQ(router.Ctl("ports", &output), 0);
    EXPECT_NE(output.find("700"), std::string::npos) << output;
    EXPECT_NE(output.find("daemon-test"), std::string::npos) << output;
}

TEST_F(DaemonTest, TerminationTellsEveryPortAndExitsZero) {
    RouterClient a;
    Open(a, 700);
    EXPECT_EQ(router.Stop(), 0);
    // Read after the process has exited: what it wrote before closing stays in the socket, so the
    // notice comes first and the close after it.
    EXPECT_EQ(Expect(a, RouterClient::Item::kStatus), std::vector<uint8_t>{wire::kReadRemoved});
    EXPECT_EQ(a.Next(kArrivesMs).kind, RouterClient::Item::kClosed);
}

TEST_F(DaemonTest, ASecondRouterOnTheSameFolderRefusesToStart) {
    oxqel::test::ChildProcess second;
    ASSERT_TRUE(second.Start(
        oxqel::test::OxrouterPath(),
        {"--foreground", "--device-dir", router.DeviceFolder(), "--store", router.StoreFile()}));
    EXPECT_EQ(second.Wait(kArrivesMs), 1);
    RouterClient a;
    Open(a, 700);
}

}  // namespace
}  // namespace oxqel::router::test
