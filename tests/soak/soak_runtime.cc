// The soak in one process through the in-process runtime: the clients are threads, each with a
// CQelSync of its own; the servers are CQelR3 ports; killing a server destroys its port.
#include <malloc.h>
#include <oxqel/config.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os.h"
#include "oxqel/internal/config_key.h"
#include "oxqel/internal/registry_keys.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"
#include "soak_phases.h"
#include "soak_server.h"

namespace oxqel::soak {

namespace {

using oxqel::test::TempFolder;
using oxqel::test::WaitUntil;

constexpr RovNetId_ kSoakNetId = {{10, 77, 0, 2, 1, 1}};
constexpr unsigned short kFirstPort = 30001;
constexpr uint32_t kServers = 4;  // the first is the one killed, the last serves the values
constexpr int kClientEndMs = 120000;

class CountedProgress final : public Progress {
public:
    explicit CountedProgress(uint32_t clients) : clients_(clients) {}
    void Tick() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++ticks_;
        }
        changed_.notify_all();
    }
    void ClientEnded() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++ended_;
        }
        changed_.notify_all();
    }
    bool AllEnded(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return ended_ == clients_; });
    }
    uint64_t Done() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return ticks_ * kProgressStep;
    }
    Wait WaitForMore(int timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t seen = ticks_;
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return ticks_ != seen || ended_ == clients_; })) {
            return Wait::kQuiet;
        }
        return ticks_ != seen ? Wait::kMore : Wait::kEnded;
    }

private:
    const uint32_t clients_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t ticks_ = 0;
    uint32_t ended_ = 0;
};

bool UseRuntime(const TempFolder& temp) {
    setenv("OX_REGISTRY_FILE", (temp.Path() + "/store.db").c_str(), 1);
    setenv("OX_DEVICE_DIR", (temp.Path() + "/no-router-here").c_str(), 1);
    ConfigKey system;
    return OrxRegWriteLocalMachineId(kSoakNetId) == 1 && system.Create(kSystemKey) &&
           system.WriteDword("OxQelWin32", 1) &&
           system.WriteString("OxQelWin32Path", CStringA(OXQELW32_DIR));
}

RoundOutcome RunRound(const RoundPlan& plan, std::vector<std::unique_ptr<SoakServer>>& servers,
                      RouterControl& control) {
    RoundOutcome o;
    if (control.State(&o.before) != 0) o.failures.push_back("no router state before the round");
    std::vector<Target> targets, stallTargets;
    for (uint32_t i = 0; i < kServers; ++i) {
        targets.push_back(
            {RovAddr_(kSoakNetId, static_cast<uint16_t>(kFirstPort + i)), i + 1 == kServers});
    }
    stallTargets.assign(targets.begin() + 1, targets.end() - 1);

    CountedProgress progress(plan.clients);
    std::vector<CallStats> calls(plan.clients);
    std::vector<char> connected(plan.clients, 1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        o.stall = RunStall(0, stallTargets, plan.StallRequests());
        progress.ClientEnded();
    });
    for (uint32_t id = 1; id < plan.clients; ++id) {
        clients.emplace_back([&, id] {
            CQelSync client(0, 1, "soak");
            if (client.RovPortConnected()) {
                calls[id] = RunCalls(client, targets, id, plan.threads, plan.calls,
                                     [&] { progress.Tick(); });
            } else {
                connected[id] = 0;
            }
            progress.ClientEnded();
        });
    }

    Faults faults;
    faults.stopRouter = [&] { return control.Stop() == 0; };
    faults.startRouter = [&] { return control.Start() == 0; };
    faults.killServer = [&] {
        servers[0].reset();
        return true;
    };
    faults.restartServer = [&] {
        servers[0] = std::make_unique<SoakServer>(kFirstPort);
        return servers[0]->RovPortConnected() == 1;
    };
    RunFaults(progress, uint64_t{plan.clients - 1} * plan.calls, plan, faults, &o.failures);
    if (!progress.AllEnded(kClientEndMs)) {
        // A thread cannot be taken back: the figures so far, and the end.
        std::printf("FAILED: a client thread did not end: a call hangs\n");
        std::exit(1);
    }
    for (std::thread& t : clients) t.join();
    o.ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
    o.reported = 1;
    for (uint32_t id = 1; id < plan.clients; ++id) {
        if (!connected[id]) {
            o.failures.push_back("client " + std::to_string(id) + " could not register");
            continue;
        }
        ++o.reported;
        o.calls.Merge(calls[id]);
    }
    RouterState now;
    if (!WaitUntil([&] { return control.State(&now) == 0 && now.ports == kServers; })) {
        o.failures.push_back("the runtime still lists " + std::to_string(now.ports) +
                             " ports after the clients ended");
    }
    o.after = now;
    return o;
}

}  // namespace

bool RunRuntimeSoak(const RoundPlan& plan, int rounds) {
    std::printf(
        "== the in-process runtime: %u client threads with a port each, 4 server ports, one "
        "process\n",
        plan.clients);
    // The process is measured: without a bound the allocator gives every new thread an arena of
    // its own, up to eight per processor, and keeps them, so the figures would grow with the
    // rounds until that bound whatever the library holds.
    (void)mallopt(M_ARENA_MAX, 1);
    router::os::ReturnLargeBlocksAtOnce();
    TempFolder temp;
    if (temp.Path().empty() || !UseRuntime(temp)) {
        std::printf("FAILED: the runtime switch could not be stored\n");
        return false;
    }
    RouterControl control;
    std::vector<std::unique_ptr<SoakServer>> servers;
    for (uint32_t i = 0; i < kServers; ++i) {
        servers.push_back(
            std::make_unique<SoakServer>(static_cast<unsigned short>(kFirstPort + i)));
        if (!servers.back()->RovPortConnected()) {
            std::printf("FAILED: server port %u did not register\n", kFirstPort + i);
            return false;
        }
    }
    if (control.Open() != 0) {
        std::printf("FAILED: no control link to the runtime\n");
        return false;
    }
    bool passed = true;
    std::vector<ProcessFigures> figures;
    for (int round = 1; round <= rounds; ++round) {
        RoundOutcome o = RunRound(plan, servers, control);
        passed = CheckRound(round, plan, o) && passed;
        // As the daemon does: what was freed goes back before the process is measured.
        router::os::ReturnFreeMemory();
        figures.push_back(FiguresOf(0));
    }
    passed = CheckSteady("the process", figures) && passed;
    return passed;
}

}  // namespace oxqel::soak
