// One round of the soak: clients call the servers while the router is stopped and started, one
// server is killed and restarted, and one client stops reading its port. The two hosts (the
// daemon with processes, the in-process runtime with threads) bring the clients, the faults and
// the figures; the schedule of the faults and the checks of a round are shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "soak_calls.h"
#include "soak_figures.h"

namespace oxqel::soak {

struct RoundPlan {
    uint32_t clients = 64;   // the stalling client among them
    uint64_t calls = 10000;  // of each client
    uint32_t threads = 2;
    // The router is killed and started again instead of stopped and started, and neither a
    // server is killed nor a client stalls: every port registers again by itself.
    bool killRouter = false;

    // The stalling client sends at least three times what its mailbox holds.
    uint64_t StallRequests() const { return calls > 3000 ? calls : 3000; }
};

// A round waits for progress this long at most before it calls the clients stuck.
inline constexpr int kQuietMs = 60000;

// The calls the clients have made so far.
class Progress {
public:
    enum class Wait { kMore, kQuiet, kEnded };
    virtual ~Progress() = default;
    virtual uint64_t Done() const = 0;
    // Waits at most timeoutMs for more calls; kEnded once no client can make more.
    virtual Wait WaitForMore(int timeoutMs) = 0;
};

struct Faults {
    std::function<bool()> stopRouter, startRouter, killServer, restartServer, restartRouter;
};

// At 20 % of the calls the router is stopped and started again (or, with killRouter, killed and
// started again); at 40 % server 0 is killed until 2 % more calls have ended, then it starts
// again on its port. What was undone is always done again. Failures are appended to failures.
void RunFaults(Progress& progress, uint64_t total, const RoundPlan& plan, const Faults& faults,
               std::vector<std::string>* failures);

struct RoundOutcome {
    CallStats calls;
    StallStats stall;
    uint32_t reported = 0;  // clients that ended with their report
    uint64_t ms = 0;
    RouterState before, after;
    std::vector<std::string> failures;
};

// Checks the round against the plan, prints its figures and every failure; true when it passed.
bool CheckRound(int round, const RoundPlan& plan, RoundOutcome& outcome);

// The figures of a host after each round, and whether the last equals the first.
bool CheckSteady(const char* what, const std::vector<ProcessFigures>& rounds);

}  // namespace oxqel::soak
