// Resident memory of idle ports: 1000 ports registered with one oxrouter by a process of their
// own, as user-mode ports and as blocking clients. The router's resident memory grows by at most
// 64 KiB per port, the process's by at most 128 KiB per port (the receive threads' stacks count
// with the pages they touched). Each kind runs against a fresh router, and the process reports
// its own resident memory before and after.
#include <oxqel/config.h>
#include <oxqel/router.h>
#include <oxqel/sync.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace {

using oxqel::bench::Report;
using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;

constexpr RovNetId_ kNodeId = {{10, 9, 8, 7, 1, 2}};
constexpr int kPorts = 1000;
constexpr double kRouterBoundKiB = 64, kProcessBoundKiB = 128;

std::string self;
Report report;

// The resident memory of a process in KiB (VmRSS), or -1.
double ResidentKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return -1;
}

// The ports' process: prints its resident memory, makes kPorts ports of kind, prints its
// resident memory again once all are registered and their threads have started, then waits to
// be ended.
int HoldPorts(const std::string& kind) {
    std::printf("before %.0f\n", ResidentKiB(getpid()));
    std::fflush(stdout);
    std::vector<std::unique_ptr<CRovR3Port>> ports;
    for (int i = 0; i < kPorts; ++i) {
        if (kind == "client") {
            ports.push_back(std::make_unique<CQelSync>(0, 1, "idle-client"));
        } else {
            ports.push_back(std::make_unique<CRovR3Port>(0, 1, "idle-port"));
        }
        if (ports.back()->RovPortConnected() == 0) {
            std::printf("failed %u\n", ports.back()->RovGetLastError());
            return 1;
        }
    }
    // The receive threads settle into their first wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("after %.0f\n", ResidentKiB(getpid()));
    std::fflush(stdout);
    for (;;) pause();
}

// The value after name in the child's output, or -1.
double Field(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == name && in >> word) return std::stod(word);
    }
    return -1;
}

struct Growth {
    double routerKiB = -1, processKiB = -1;
};
Growth gPorts, gClients;

Growth Measure(benchmark::State& state, const std::string& kind) {
    TempFolder folder;
    RouterProcess router(folder.Path());
    if (!OrxRegWriteLocalMachineId(kNodeId) || !router.Start()) {
        state.SkipWithError("oxrouter did not start");
        return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double routerBefore = ResidentKiB(router.Pid());
    ChildProcess holder;
    const std::string out = folder.Path() + "/holder.out";
    if (!holder.Start(self, {"--hold-ports", kind}, out)) {
        state.SkipWithError("the ports' process did not start");
        return {};
    }
    const auto reported = [&] {
        const std::string text = ReadFile(out);
        return Field(text, "after") >= 0 || Field(text, "failed") >= 0;
    };
    if (!oxqel::test::WaitUntil(reported, std::chrono::seconds(120))) {
        state.SkipWithError("the ports did not all register");
        return {};
    }
    const std::string text = ReadFile(out);
    if (Field(text, "failed") >= 0) {
        state.SkipWithError(("a port failed to connect: " + text).c_str());
        return {};
    }
    Growth g;
    g.routerKiB = (ResidentKiB(router.Pid()) - routerBefore) / kPorts;
    g.processKiB = (Field(text, "after") - Field(text, "before")) / kPorts;
    return g;
}

void BM_IdlePorts(benchmark::State& state) {
    for (auto _ : state) gPorts = Measure(state, "port");
    state.counters["router_KiB_per_port"] = gPorts.routerKiB;
    state.counters["process_KiB_per_port"] = gPorts.processKiB;
}
BENCHMARK(BM_IdlePorts)->Name("IdlePorts/1000-user-mode-ports")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleClients(benchmark::State& state) {
    for (auto _ : state) gClients = Measure(state, "client");
    state.counters["router_KiB_per_port"] = gClients.routerKiB;
    state.counters["process_KiB_per_port"] = gClients.processKiB;
}
BENCHMARK(BM_IdleClients)->Name("IdlePorts/1000-blocking-clients")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 3 && std::string(argv[1]) == "--hold-ports") return HoldPorts(argv[2]);
    // Each port holds a few descriptors, the router two connections per port.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using Rule = Report::Rule;
    for (const auto& [what, g] : {std::pair{"user-mode ports", gPorts}, std::pair{"blocking clients", gClients}}) {
        if (g.routerKiB < 0) continue;
        report.Bound(std::string("1000 idle ") + what + ", router's resident memory per port",
                     oxqel::bench::RunsOf({g.routerKiB}), "KiB", Rule::kAtMost, kRouterBoundKiB);
        report.Bound(std::string("1000 idle ") + what + ", their process's resident memory per port",
                     oxqel::bench::RunsOf({g.processKiB}), "KiB", Rule::kAtMost, kProcessBoundKiB);
    }
    report.Print();
    return 0;
}
