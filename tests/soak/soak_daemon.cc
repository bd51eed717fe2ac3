// The soak with the oxrouter daemon: client and server processes on one router.
#include <oxqel/config.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "oxqel/internal/config_key.h"
#include "oxqel/internal/registry_keys.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"
#include "soak_phases.h"
#include "soak_processes.h"

namespace oxqel::soak {

namespace {

using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;
using oxqel::test::WaitUntil;

constexpr RovNetId_ kSoakNetId = {{10, 77, 0, 1, 1, 1}};
// A client that has made its last call ends within this; one that does not is stuck.
constexpr int kClientEndMs = 120000;

// Client 0 sends StallRequests() read-writes instead of plan.calls and gets no values port. The
// other clients get both kinds of server.
std::vector<std::string> ClientArgs(const RoundPlan& plan, const SoakServers& servers, uint32_t id,
                                    int progressFd) {
    const bool stall = id == 0;
    std::vector<std::string> args = {
        "--id",       std::to_string(id),
        "--threads",  std::to_string(plan.threads),
        "--calls",    std::to_string(stall ? plan.StallRequests() : plan.calls),
        "--progress", std::to_string(progressFd)};
    if (stall) {
        // The killed server is not among its targets, so every answer it misses is the router's.
        const std::string ports = servers.EchoPorts();
        // EchoPorts() separates the ports by commas, with server 0 in front: "30001,30002" becomes
        // "30002". A list of one port stays whole, because find then gives npos and npos + 1 wraps
        // to 0.
        args.insert(args.end(), {"--stall", "--echo", ports.substr(ports.find(',') + 1)});
    } else {
        // The client puts the values server behind its echo servers, so with three echo ports its
        // results are counted under target index 3.
        args.insert(args.end(), {"--echo", servers.EchoPorts(), "--values",
                                 std::to_string(servers.ValuesPort())});
    }
    return args;
}

// Runs one round from the state before to the state after. Failures are gathered in the outcome
// instead of ending the round, except when there is no progress pipe, and CheckRound judges them
// afterwards.
RoundOutcome RunRound(const RoundPlan& plan, const std::string& folder, SoakServers& servers,
                      RouterProcess& router, RouterControl& control) {
    RoundOutcome o;
    if (control.State(&o.before) != 0) o.failures.push_back("no router state before the round");
    // In a round that kills the router client 0 is not started and its slot stays null, so both
    // loops over the clients must begin at first.
    const uint32_t first = plan.killRouter ? 1 : 0;  // client 0 is the stalling one
    PipeProgress progress;
    if (!progress.Valid()) {
        o.failures.push_back("no progress pipe");
        return o;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ChildProcess>> clients(plan.clients);
    for (uint32_t id = first; id < plan.clients; ++id) {
        clients[id] = std::make_unique<ChildProcess>();
        const std::string out = folder + "/client" + std::to_string(id) + ".out";
        if (!clients[id]->Start(SOAK_CLIENT_PATH,
                                ClientArgs(plan, servers, id, progress.WriteEnd()), out,
                                folder + "/client" + std::to_string(id) + ".err")) {
            o.failures.push_back("client " + std::to_string(id) + " did not start");
        }
    }
    // A pipe ends for its reader only when each write end is closed. The parent's copy goes once
    // the last client has been started, since the clients need the descriptor until then.
    progress.CloseWriteEnd();

    Faults faults;
    faults.stopRouter = [&] { return control.Stop() == 0; };
    faults.startRouter = [&] { return control.Start() == 0; };
    faults.killServer = [&] { return servers.Kill(0); };
    faults.restartServer = [&] { return servers.Restart(0); };
    // The control connection went down with the killed process, so it must be opened again before
    // State, Stop or Start can reach the new router.
    faults.restartRouter = [&] {
        router.Kill();
        return router.Start() && control.Open() == 0;
    };
    // The stalling client writes no progress, so it is left out of the total: 5 clients of 1000
    // calls make 4000.
    RunFaults(progress, uint64_t{plan.clients - 1} * plan.calls, plan, faults, &o.failures);

    for (uint32_t id = first; id < plan.clients; ++id) {
        // The time limit starts anew for each client, and -1 stands for one that did not end
        // within it.
        const int code = clients[id]->Wait(kClientEndMs);
        const std::string name = folder + "/client" + std::to_string(id);
        if (code != 0) {
            o.failures.push_back("client " + std::to_string(id) +
                                 (code == -1 ? " did not end: a call hangs"
                                             : " ended with " + std::to_string(code)) +
                                 ": " + ReadFile(name + ".err"));
            // A client without a usable report is not counted in o.reported and adds nothing to
            // the merged calls.
            continue;
        }
        CallStats calls;
        StallStats stall;
        if (!ParseReport(ReadFile(name + ".out"), &calls, &stall)) {
            o.failures.push_back("client " + std::to_string(id) + " reported nothing readable");
            continue;
        }
        ++o.reported;
        o.calls.Merge(calls);
        if (id == 0) o.stall = stall;
    }
    // The time runs from before the first start to the last client's end, without the wait for the
    // router below.
    o.ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
    // The router has seen every client's end once only the servers' ports are left.
    RouterState now;
    // The ports are compared only after a successful State, and the last reading serves the
    // failure text and o.after.
    if (!WaitUntil([&] { return control.State(&now) == 0 && now.ports == servers.Count(); })) {
        o.failures.push_back("the router still lists " + std::to_string(now.ports) +
                             " ports after the clients ended");
    }
    o.after = now;
    return o;
}

}  // namespace

bool RunDaemonSoak(const RoundPlan& plan, int rounds) {
    std::printf("== the oxrouter daemon: %u client processes, 4 server processes\n", plan.clients);
    TempFolder temp;
    RouterProcess router(temp.Path());
    // Every port of the servers and the clients registers again by itself after a loss.
    ConfigKey reconnect;
    // The chain stops at the first failure. The net id and the Reconnect key are written before
    // the router starts.
    if (temp.Path().empty() || OrxRegWriteLocalMachineId(kSoakNetId) != 1 ||
        !reconnect.Create(std::string(kSystemKey) + "\\Reconnect") ||
        !reconnect.WriteDword("*", 1) || !router.Start()) {
        std::printf("FAILED: the router did not start: %s\n", router.Errors().c_str());
        return false;
    }
    SoakServers servers(temp.Path());
    RouterControl control;
    if (!servers.Start() || control.Open() != 0) {
        std::printf("FAILED: the servers did not start\n");
        return false;
    }
    bool passed = true;
    std::vector<ProcessFigures> figures;
    for (int round = 1; round <= rounds; ++round) {
        RoundOutcome o = RunRound(plan, temp.Path(), servers, router, control);
        // CheckRound stands left of the && so that a later round is still checked after an earlier
        // one failed.
        passed = CheckRound(round, plan, o) && passed;
        // Taken once per round from the same router process, so that CheckSteady can compare its
        // figures from round to round.
        figures.push_back(FiguresOf(router.Pid()));
    }
    passed = CheckSteady("the router", figures) && passed;
    // Last, a round through a router that is killed: a new router, so the figures above stay
    // those of one.
    RoundPlan killed = plan;
    killed.killRouter = true;
    // Numbered after the normal rounds: with rounds = 3 this is round 4.
    RoundOutcome o = RunRound(killed, temp.Path(), servers, router, control);
    passed = CheckRound(rounds + 1, killed, o) && passed;
    return passed;
}

}  // namespace oxqel::soak
