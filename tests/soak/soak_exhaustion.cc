// The router exhausted: a thousand idle connections, the daemon at its limit of open
// descriptors, a port whose mailbox stays full. Each time a client of an echo server must be
// served as ever, and the router must say what it refused.
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <oxqel/texts.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "os.h"
#include "oxqel/internal/router_wire.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"
#include "soak_phases.h"
#include "soak_processes.h"

namespace oxqel::soak {

namespace {

using oxqel::router::RouterClient;
using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;
using oxqel::test::WaitUntil;

constexpr RovNetId_ kSoakNetId = {{10, 77, 0, 3, 1, 1}};
constexpr unsigned short kEchoPort = 30001;
constexpr int kArrivesMs = static_cast<int>(oxqel::test::kGenerousMs);

uint64_t MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}

// A router of its own with one echo server, in a private folder.
struct Bench {
    // temp is declared first because router is built from its path. Members are destroyed in
    // reverse order, so the folder outlives both processes' objects.
    TempFolder temp;
    RouterProcess router{temp.Path()};
    ReadyChild echo;

    bool StoreNetId() { return !temp.Path().empty() && OrxRegWriteLocalMachineId(kSoakNetId) == 1; }
    bool StartEcho() {
        return echo.Start(QEL_TEST_DEVICE_PATH, {"--port", std::to_string(kEchoPort)},
                          temp.Path() + "/echo.out");
    }
};

// calls echo calls of one client; returns how many were answered with success, and the time.
uint64_t CallEcho(CQelSync& client, uint64_t calls, uint64_t* ms) {
    RovAddr_ echo(client.RovGetNetId(), kEchoPort);
    std::vector<Target> targets = {{echo, false}};
    const auto start = std::chrono::steady_clock::now();
    const CallStats s = RunCalls(client, targets, 1, 1, calls, nullptr);
    *ms = MsSince(start);
    // Count(0) includes the answers that came with result 0 but belonged to another call, so these
    // are taken off: 100 successes with 2 wrong give 98.
    return s.Count(0) - s.wrong;
}

double PerSecond(uint64_t n, uint64_t ms) {
    // A run shorter than a millisecond gives 0 rather than a division by zero; 500 calls in 250 ms
    // give 2000.
    return ms ? static_cast<double>(n) * 1000.0 / static_cast<double>(ms) : 0.0;
}

// Prints only on failure and returns its condition. Callers write it left of "&& passed", so that
// one failed check does not keep the next from running.
bool Check(bool holds, const std::string& what) {
    if (!holds) std::printf("  FAILED: %s\n", what.c_str());
    return holds;
}

// A connection the router has answered on: 0, or the status of the request that failed.
uint32_t Connect(const std::string& socket, std::unique_ptr<RouterClient>& client) {
    client = std::make_unique<RouterClient>();
    // A connect can succeed from the listen backlog before the router has accepted it. Only the
    // answered request below proves that the router holds the connection.
    if (const uint32_t error = client->Connect(socket)) return error;
    std::vector<uint8_t> out;
    return client->Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs);
}

// Compares a client's calls and the router's figures before, beside and after the idle
// connections. Both runs of calls must be answered in full; the rates are only printed.
bool IdleConnections(const ExhaustionPlan& plan) {
    Bench b;
    if (!b.StoreNetId() || !b.router.Start() || !b.StartEcho())
        return Check(false, "the router and the echo server start");
    (void)router::os::RaiseDescriptorLimit();  // this process holds the idle connections
    CQelSync client(0, 1, "soak-exhaustion");
    uint64_t msBefore = 0, msWith = 0;
    bool passed = Check(CallEcho(client, plan.calls, &msBefore) == plan.calls,
                        "calls before the idle connections");
    // Taken while the client and the echo server are already connected, so that their descriptors
    // are in this figure as well as in the one awaited after the idle connections close.
    const ProcessFigures before = FiguresOf(b.router.Pid());

    std::vector<std::unique_ptr<RouterClient>> idle(plan.idleConnections);
    uint32_t open = 0;
    // A connection that fails is not counted but keeps its slot, and the loop goes on to the next
    // one.
    for (auto& c : idle) open += Connect(b.router.SocketPath(), c) == 0 ? 1 : 0;
    passed = Check(open == plan.idleConnections, std::to_string(open) + " idle connections of " +
                                                     std::to_string(plan.idleConnections) +
                                                     " answered") &&
             passed;
    const ProcessFigures with = FiguresOf(b.router.Pid());
    const uint64_t answered = CallEcho(client, plan.calls, &msWith);
    passed = Check(answered == plan.calls,
                   std::to_string(answered) + " calls answered beside the idle connections") &&
             passed;
    // Destroying the clients closes their connections. The router notices this in its own time,
    // hence the wait for its descriptor count to come back to exactly the earlier value.
    idle.clear();
    ProcessFigures after;
    const bool released = WaitUntil(
        [&] { return (after = FiguresOf(b.router.Pid())).descriptors == before.descriptors; });
    passed = Check(released, "the router let go of the idle connections' descriptors") && passed;
    std::printf(
        "%u idle connections: the router held %u descriptors and %llu KiB (%u and %llu KiB before, "
        "%u "
        "after); %llu calls of another client at %.0f/s beside them, %.0f/s before\n",
        plan.idleConnections, with.descriptors, static_cast<unsigned long long>(with.residentKiB),
        before.descriptors, static_cast<unsigned long long>(before.residentKiB), after.descriptors,
        static_cast<unsigned long long>(plan.calls), PerSecond(plan.calls, msWith),
        PerSecond(plan.calls, msBefore));
    return passed;
}

bool DescriptorLimit(const ExhaustionPlan& plan) {
    constexpr int kAttempts = 200;
    Bench b;
    const std::string errors = b.temp.Path() + "/router.err";
    // The bench's own router is never started here and only lends its device folder and socket
    // path. The daemon is started through another program, which gets the limit as its first
    // argument and the router's command line after it.
    ChildProcess daemon;
    if (!b.StoreNetId() ||
        !daemon.Start(DESCRIPTOR_LIMIT_PATH,
                      {std::to_string(plan.descriptorLimit), oxqel::test::OxrouterPath(),
                       "--foreground", "--device-dir", b.router.DeviceFolder()},
                      b.temp.Path() + "/router.out", errors) ||
        !oxqel::test::WaitUntilAccepting(b.router.SocketPath(), kArrivesMs) || !b.StartEcho()) {
        return Check(false, "the router under its descriptor limit and the echo server start");
    }
    CQelSync client(0, 1, "soak-exhaustion");
    std::vector<std::unique_ptr<RouterClient>> held;
    uint32_t refused = 0;
    // Fills the router until it refuses one connection. The router needs descriptors of its own
    // too, so the refusal must come before as many connections are held as the limit allows; the
    // size bound ends the loop if it never comes.
    while (refused == 0 && held.size() < plan.descriptorLimit) {
        std::unique_ptr<RouterClient> c;
        refused = Connect(b.router.SocketPath(), c);
        if (refused == 0) held.push_back(std::move(c));
    }
    // ECONNRESET tells a connection that was closed from one left without an answer. If nothing
    // was refused, refused is still 0 and the check fails as well.
    bool passed = Check(refused == ECONNRESET, "the connection past the limit was closed at once");

    // The processor time counts from the start of the process, so the cost of the refusals is the
    // difference of two readings.
    const uint64_t cpuBefore = FiguresOf(daemon.Pid()).cpuMs;
    const auto start = std::chrono::steady_clock::now();
    uint64_t slowest = 0;
    int failedWith12 = 0;
    for (int i = 0; i < kAttempts; ++i) {
        const auto one = std::chrono::steady_clock::now();
        CRovR3Port late(0, 1, "late");
        // The constructor makes the attempt to register, so the time since just before it is how
        // long a refused port kept its caller waiting.
        slowest = std::max(slowest, MsSince(one));
        // A port that connected, or failed with another code, is not counted, so a single one
        // makes the check below fail.
        if (!late.RovPortConnected() && late.RovGetLastError() == kRovErrSystemError)
            ++failedWith12;
    }
    const uint64_t attemptsMs = MsSince(start);
    const uint64_t cpu = FiguresOf(daemon.Pid()).cpuMs - cpuBefore;
    passed = Check(failedWith12 == kAttempts,
                   std::to_string(failedWith12) + " of the late ports failed with 12") &&
             passed;
    passed =
        Check(slowest < 5000, "a refused port waited " + std::to_string(slowest) + " ms") && passed;
    uint64_t ms = 0;
    // This client connected before the limit was reached. It needs no new descriptor in the router
    // and must be served in full.
    const uint64_t answered = CallEcho(client, plan.calls, &ms);
    passed =
        Check(answered == plan.calls, std::to_string(answered) + " calls answered at the limit") &&
        passed;
    // The text must match the router's line to the letter, line end included. It is waited for
    // because the daemon writes it in its own time.
    const std::string said = "oxrouter: at the limit of " + std::to_string(plan.descriptorLimit) +
                             " open descriptors: refusing new connections\n";
    passed = Check(WaitUntil([&] { return ReadFile(errors).find(said) != std::string::npos; }),
                   "the router said it refuses") &&
             passed;

    // Gives back two descriptors so that the control connection can get in: 50 held become 48, and
    // the printed figure adds the two again. With two or fewer held, all are let go.
    held.resize(held.size() > 2 ? held.size() - 2 : 0);
    RouterControl control;
    RouterState state;
    passed = Check(WaitUntil([&] { return control.Open() == 0 && control.State(&state) == 0; }),
                   "the router answers again once descriptors are free") &&
             passed;
    // At least two refusals for each late port and one for the connection that ended the filling:
    // 200 * 2 + 1 = 401. It is a lower bound, since opening the control connection may be refused
    // a few times too.
    passed = Check(state.connectionsRefused >= kAttempts * 2 + 1,
                   "the router counted " + std::to_string(state.connectionsRefused) +
                       " refused connections") &&
             passed;
    std::printf(
        "at its limit of %u descriptors with %zu connections held: %d ports refused (12) in %llu "
        "ms "
        "(slowest %llu ms), the router spent %llu ms of processor time on them, %u refusals "
        "counted; "
        "%llu calls of a connected client at %.0f/s\n",
        plan.descriptorLimit, held.size() + 2, kAttempts,
        static_cast<unsigned long long>(attemptsMs), static_cast<unsigned long long>(slowest),
        static_cast<unsigned long long>(cpu), state.connectionsRefused,
        static_cast<unsigned long long>(answered), PerSecond(answered, ms));
    // The daemon is not the bench's router, so it is ended here and given time to finish.
    daemon.Signal(SIGTERM);
    (void)daemon.Wait(kArrivesMs);
    return passed;
}

// Builds a head followed by length zero bytes: with length 1024 the frame has 32 + 1024 = 1056
// bytes.
std::vector<uint8_t> Message(RovAddr_ target, RovAddr_ source, uint32_t length, uint16_t flags) {
    std::vector<uint8_t> m(32 + length, 0);
    RovHead head{target, source, 7, flags, length, 0, 1};
    std::memcpy(m.data(), &head, sizeof head);
    return m;
}

// One port registers and never reads while a second one floods it. What the prober gets back must
// agree with the router's own counters, and a third client must still be served.
bool FullMailbox(const ExhaustionPlan& plan) {
    constexpr uint16_t kFullPort = 31000, kProberPort = 31001;
    constexpr uint32_t kMessages = 3000, kAnswers = 100;
    Bench b;
    if (!b.StoreNetId() || !b.router.Start() || !b.StartEcho())
        return Check(false, "the router and the echo server start");
    RouterClient full, prober;
    auto registerPort = [&](RouterClient& c, uint16_t port) {
        // Succeeds only if the answer has four bytes and the 16-bit value at offset 2 is zero. The
        // size is tested first, so nothing is read past a shorter answer.
        std::vector<uint8_t> record(wire::kRegisterRecordSize, 0), out;
        le::Store32(record.data(), 1);
        le::Store16(record.data() + 4, port);
        le::Store32(record.data() + 8, 1);
        le::Store32(record.data() + 12, 0x4);
        return c.Connect(b.router.SocketPath()) == 0 &&
               c.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrivesMs) == 0 &&
               out.size() == 4 && le::Load16(out.data() + 2) == 0;
    };
    if (!registerPort(full, kFullPort) || !registerPort(prober, kProberPort))
        return Check(false, "the ports register");
    // The counters are read before the flood and again after it, and only their differences are
    // judged.
    RouterControl control;
    RouterState before, after;
    if (control.Open() != 0 || control.State(&before) != 0) return Check(false, "the router state");

    // The full port never reads: what its socket and its mailbox do not hold comes back.
    const RovAddr_ to(kSoakNetId, kFullPort), from(kSoakNetId, kProberPort);
    // The prober is the source, so refusals of these requests come back to it. The frames marked
    // as responses are expected to be dropped and counted instead.
    const std::vector<uint8_t> m = Message(to, from, 1024, 0);
    const std::vector<uint8_t> answer = Message(to, from, 16, ROVSTATE_RESPONSE);
    // The router handles a connection's frames in order: once a later request is answered, every
    // refusal of the messages before it is in. The prober takes them in after each burst, so that
    // its own mailbox never fills.
    bool passed = true;
    uint32_t refusals = 0;
    auto takeRefusals = [&] {
        std::vector<uint8_t> out;
        passed = Check(prober.Request(wire::kIoNetId, nullptr, 0, &out, 6, kArrivesMs) == 0,
                       "the prober's request") &&
                 passed;
        // Next(0) does not wait. That is enough, because the request above was answered after the
        // refusals had been queued, and the loop ends at the first item that is not a message.
        for (RouterClient::Item item = prober.Next(0); item.kind == RouterClient::Item::kMessage;
             item = prober.Next(0)) {
            RovHead head;
            std::memcpy(&head, item.message.data(), sizeof head);
            if (head.errorCode == kRovErrMailboxFull) ++refusals;
        }
    };
    for (uint32_t i = 0; i < kMessages; ++i) {
        if (!prober.Send(m.data(), static_cast<uint32_t>(m.size())))
            return Check(false, "the prober sends");
        // Runs after messages 100, 200 and so on up to 3000, so no refusal of a request is
        // outstanding when the answers are sent.
        if ((i + 1) % 100 == 0) takeRefusals();
    }
    // The full port has read nothing, so its mailbox is still full and each of these must be
    // dropped. A failed send is not looked at here, but would show in the count of drops.
    for (uint32_t i = 0; i < kAnswers; ++i)
        (void)prober.Send(answer.data(), static_cast<uint32_t>(answer.size()));
    // Also makes sure that the router has handled the answers before its state is read. The
    // control connection is a different one, and the order of frames holds only within one
    // connection.
    takeRefusals();
    CQelSync client(0, 1, "soak-exhaustion");
    uint64_t ms = 0;
    const uint64_t answered = CallEcho(client, plan.calls, &ms);
    passed = Check(control.State(&after) == 0, "the router state after") && passed;
    const uint32_t counted = after.refusedFull - before.refusedFull;
    const uint32_t dropped = after.answersDropped - before.answersDropped;
    // Without refusals > 0 a mailbox that never filled would pass as 0 equal to 0.
    passed = Check(refusals > 0 && counted == refusals, std::to_string(refusals) +
                                                            " refusals came back, " +
                                                            std::to_string(counted) + " counted") &&
             passed;
    passed =
        Check(dropped == kAnswers, std::to_string(dropped) + " of " + std::to_string(kAnswers) +
                                       " answers to the full port counted as dropped") &&
        passed;
    passed = Check(answered == plan.calls,
                   std::to_string(answered) + " calls answered beside the full mailbox") &&
             passed;
    // What was not refused counts as held: 1900 refusals of 3000 messages would leave 1100.
    std::printf(
        "a port that never reads: of %u messages of 1 KiB, %u held by its socket and mailbox, %u "
        "refused "
        "at once with 0x502 and counted %u; %u answers to it dropped and counted %u; %llu calls of "
        "another client at %.0f/s\n",
        kMessages, kMessages - refusals, refusals, counted, kAnswers, dropped,
        static_cast<unsigned long long>(answered), PerSecond(answered, ms));
    return passed;
}

}  // namespace

bool RunExhaustion(const ExhaustionPlan& plan) {
    std::printf("== the router exhausted\n");
    // Each scenario builds its own bench with a new router, so none inherits connections or
    // counters from the one before. All three run even if an earlier one failed.
    bool passed = IdleConnections(plan);
    passed = DescriptorLimit(plan) && passed;
    passed = FullMailbox(plan) && passed;
    return passed;
}

}  // namespace oxqel::soak
