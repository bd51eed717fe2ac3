#include "soak_round.h"

#include <oxqel/error_codes.h>
#include <oxqel/texts.h>

#include <cstdio>
#include <set>

namespace oxqel::soak {

namespace {

// Results a call may have under the faults: the router stopped (18 at the port, 1290 from the
// router), the killed server gone (6) or its answer lost with it (0x745), a mailbox full.
const std::set<uint32_t> kExpected = {0,
                                      kRovErrTargetPortNotFound,
                                      kRovErrPortDisabled,
                                      kRovErrRouterNotActivated,
                                      kRovErrMailboxFull,
                                      kQelErrTimeout};

bool Reach(Progress& progress, uint64_t target, const char* step,
           std::vector<std::string>* failures) {
    while (progress.Done() < target) {
        switch (progress.WaitForMore(kQuietMs)) {
            case Progress::Wait::kMore:
                break;
            case Progress::Wait::kQuiet:
                failures->push_back(std::string("no call ended for 60 s before ") + step);
                return false;
            case Progress::Wait::kEnded:
                failures->push_back(std::string("the clients ended before ") + step);
                return false;
        }
    }
    return true;
}

}  // namespace

void RunFaults(Progress& progress, uint64_t total, const RoundPlan& plan, const Faults& faults,
               std::vector<std::string>* failures) {
    auto act = [&](const std::function<bool()>& step, const char* what) {
        if (!step()) failures->push_back(std::string("could not ") + what);
    };
    if (plan.killRouter) {
        if (Reach(progress, total / 5, "the router kill", failures))
            act(faults.restartRouter, "restart the router");
        return;
    }
    if (Reach(progress, total / 5, "the router stop", failures)) {
        act(faults.stopRouter, "stop the router");
        act(faults.startRouter, "start the router");
    }
    if (Reach(progress, total * 2 / 5, "the server kill", failures)) {
        act(faults.killServer, "kill server 0");
        Reach(progress, total * 2 / 5 + total / 50, "the server restart", failures);
        act(faults.restartServer, "restart server 0");
    }
}

bool CheckRound(int round, const RoundPlan& plan, RoundOutcome& o) {
    const uint32_t callers = plan.clients - 1;
    const uint32_t clients = plan.killRouter ? callers : plan.clients;
    const uint64_t expected = uint64_t{callers} * plan.calls;
    std::vector<std::string>& failures = o.failures;
    if (o.reported != clients) {
        failures.push_back(std::to_string(clients - o.reported) + " clients did not report");
    }
    if (o.calls.calls != expected) {
        failures.push_back(std::to_string(o.calls.calls) + " calls reported of " +
                           std::to_string(expected));
    }
    if (o.calls.wrong != 0)
        failures.push_back(std::to_string(o.calls.wrong) + " answers reached the wrong caller");
    if (o.stall.wrong != 0)
        failures.push_back(std::to_string(o.stall.wrong) +
                           " answers to the stalling client were not its own");
    for (const auto& [key, n] : o.calls.results) {
        if (plan.killRouter && key.second == kRovErrNotConnected) continue;
        if (plan.killRouter && key.second == kQelErrTimeout) {
            failures.push_back(std::to_string(n) +
                               " calls waited for an answer after the router was gone");
        } else if (!kExpected.count(key.second)) {
            failures.push_back(std::to_string(n) + " calls ended with " +
                               QelGetResultText(key.second).GetString());
        } else if (key.second == kQelErrTimeout && key.first != 0) {
            failures.push_back(std::to_string(n) + " calls to server " + std::to_string(key.first) +
                               " found no answer: only the killed server's may be lost");
        } else if (key.second == kQelErrTimeout && n > uint64_t{callers} * plan.threads) {
            failures.push_back(std::to_string(n) +
                               " calls lost with the killed server, more than were open");
        }
    }
    // A thread meets the stop once: a call the router refused (1290), a call the port could not
    // send (18), then it waits for the start.
    const uint64_t stopped = o.calls.Count(kRovErrPortDisabled) +
                             o.calls.Count(kRovErrRouterNotActivated) +
                             o.calls.Count(kRovErrNotConnected);
    if (stopped > 2 * uint64_t{callers} * plan.threads) {
        failures.push_back(std::to_string(stopped) +
                           " calls met the router's stop or loss, more than two per thread");
    }
    const uint64_t dropped = o.after.answersDropped - o.before.answersDropped;
    if (!plan.killRouter && o.stall.sent != o.stall.received + dropped) {
        failures.push_back("the stalling client sent " + std::to_string(o.stall.sent) +
                           ", received " + std::to_string(o.stall.received) +
                           ", the router dropped " + std::to_string(dropped) + ": " +
                           std::to_string(int64_t(o.stall.sent - o.stall.received - dropped)) +
                           " lost silently");
    }

    const double seconds = static_cast<double>(o.ms) / 1000.0;
    std::printf(
        "round %d%s: %u clients x %llu calls (%u threads each)%s: %.1f s, %.0f calls/s, slowest "
        "call %llu ms\n",
        round, plan.killRouter ? ", the router killed and started again" : "", callers,
        static_cast<unsigned long long>(plan.calls), plan.threads,
        plan.killRouter ? "" : " and 1 stalling client", seconds,
        seconds > 0 ? static_cast<double>(o.calls.calls) / seconds : 0.0,
        static_cast<unsigned long long>(o.calls.slowestMs));
    std::map<uint32_t, uint64_t> byCode;
    for (const auto& [key, n] : o.calls.results) byCode[key.second] += n;
    for (const auto& [code, n] : byCode) {
        std::printf("  %10llu  %s%s\n", static_cast<unsigned long long>(n),
                    QelGetResultText(code).GetString(),
                    code == kQelErrTimeout ? ", all to the killed server" : "");
    }
    if (!plan.killRouter) {
        std::printf(
            "  stalling client: %llu requests taken, %llu answers came, %llu dropped and counted "
            "by "
            "the router, %llu not sent\n",
            static_cast<unsigned long long>(o.stall.sent),
            static_cast<unsigned long long>(o.stall.received),
            static_cast<unsigned long long>(dropped),
            static_cast<unsigned long long>(o.stall.notSent));
        std::printf("  router: %u refused for a full mailbox, %u lost for want of memory\n",
                    o.after.refusedFull - o.before.refusedFull,
                    o.after.lostForMemory - o.before.lostForMemory);
    }
    for (const std::string& f : failures) std::printf("  FAILED: %s\n", f.c_str());
    std::fflush(stdout);
    return failures.empty();
}

bool CheckSteady(const char* what, const std::vector<ProcessFigures>& rounds) {
    for (size_t i = 0; i < rounds.size(); ++i) {
        std::printf(
            "%s after round %zu: %llu KiB resident, %u descriptors, %llu ms of processor time\n",
            what, i + 1, static_cast<unsigned long long>(rounds[i].residentKiB),
            rounds[i].descriptors, static_cast<unsigned long long>(rounds[i].cpuMs));
    }
    if (rounds.size() < 2) return true;
    const ProcessFigures& first = rounds.front();
    const ProcessFigures& last = rounds.back();
    bool steady = true;
    if (last.descriptors != first.descriptors) {
        std::printf("  FAILED: %s holds %u descriptors after round %zu, %u after round 1\n", what,
                    last.descriptors, rounds.size(), first.descriptors);
        steady = false;
    }
    // A few pages come and go with the allocator; growth with every round would not stay within.
    const uint64_t slack = first.residentKiB / 100 + 128;
    if (last.residentKiB > first.residentKiB + slack) {
        std::printf("  FAILED: %s grew from %llu KiB after round 1 to %llu KiB after round %zu\n",
                    what, static_cast<unsigned long long>(first.residentKiB),
                    static_cast<unsigned long long>(last.residentKiB), rounds.size());
        steady = false;
    }
    std::fflush(stdout);
    return steady;
}

}  // namespace oxqel::soak
