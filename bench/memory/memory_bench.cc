// What idle ports cost: many ports registered with one oxrouter by a process of their own, as
// user-mode ports and as blocking clients, each kind against a fresh router. The process reports
// its resident memory and its open descriptors before and after, and the round trip of a 4-byte
// read between two more ports of its own while the others idle:
//   IdlePorts/1000-*      the router's growth per port (at most 24 KiB, as it was), the
//                         process's (at most 32 KiB, the receive threads' stacks counted with the
//                         pages they touched) and its descriptors per port (at most 3)
//   IdlePorts/10000-clients
//                         the same for 10 000 blocking clients in one process, under a raised
//                         limit of open descriptors (fewer where the hard limit cannot be raised)
//   RoundTrip/among-10-clients
//                         the read round trip p50 between two more ports among 10 idle clients,
//                         the baseline of the same among 1000 and 10 000: flat
// Each holder measures the round trip in three runs; the 1000-port kinds run three times.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/router.h>
#include <oxqel/services.h>
#include <oxqel/sync.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
using oxqel::bench::Runs;
using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;
using oxqel::test::RouterProcess;
using oxqel::test::TempFolder;

constexpr RovNetId_ kNodeId = {{10, 9, 8, 7, 1, 2}};
constexpr int kRuns = 3;
constexpr int kRoundTrips = 2000;
constexpr double kRouterBoundKiB = 24, kProcessBoundKiB = 32, kDescriptorBound = 3;
constexpr double kFlatBound = 1.25;
// Descriptors enough for 10 000 ports in the holder and twice as many connections in the
// router; where the hard limit is lower and cannot be raised, as many ports as it allows.
constexpr rlim_t kRaisedFiles = 65536;
constexpr int kManyPorts = 10000;
constexpr int kSpareDescriptors = 200;  // the process's own, beside its ports'
int gManyPorts = kManyPorts;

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

// The process's open descriptors.
double OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    double n = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n - 1;  // the listing's own
}

// Answers every read with 4 bytes of zeros, as a server of one value would.
class ReadAnswerer : public CRovR3Port {
public:
    ReadAnswerer() : CRovR3Port(0, 1, "read-answerer") {}
    ~ReadAnswerer() override { (void)RovDisconnect(); }
    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & (ROVSTATE_RESPONSE | ROVSTATE_SYSTEMCMD))
            return RovDispatch(cmd);
        alignas(8) uint8_t answer[sizeof(RovHead) + 12] = {};
        auto* a = reinterpret_cast<RovCmd*>(answer);
        RovCopyHeadAndSwitchTarget(a, cmd);
        a->head.length = 12;
        oxqel::le::Store32(a->Data() + 4, 4);
        (void)RovSend(a);
    }
};

// The ports' process: prints its resident memory and descriptors, makes count ports of kind,
// prints them again once all are registered and their threads have started, then the read
// round trip p50 of each run between two more ports, and waits to be ended.
int HoldPorts(const std::string& kind, int count) {
    std::printf("before %.0f fds %.0f\n", ResidentKiB(getpid()), OpenDescriptors());
    std::fflush(stdout);
    std::vector<std::unique_ptr<CRovR3Port>> ports;
    ports.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (kind == "client") {
            ports.push_back(std::make_unique<CQelSync>(0, 1, "idle-client"));
        } else {
            ports.push_back(std::make_unique<CRovR3Port>(0, 1, "idle-port"));
        }
        if (ports.back()->RovPortConnected() == 0) {
            std::printf("failed %u at %d\n", ports.back()->RovGetLastError(), i);
            return 1;
        }
        // What the process opens once (its store, say) comes with the first port.
        if (i == 0) std::printf("first fds %.0f\n", OpenDescriptors());
    }
    // The receive threads settle into their first wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("after %.0f fds %.0f\n", ResidentKiB(getpid()), OpenDescriptors());
    std::fflush(stdout);
    ReadAnswerer answerer;
    CQelSync client;
    RovAddr_ target = answerer.RovGetAddr();
    uint8_t value[4];
    for (int i = 0; i < 200; ++i) (void)client.QelSyncReadReq(target, 0x4020, 0, 4, value);
    for (int run = 0; run < kRuns; ++run) {
        std::vector<double> ns;
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto t = std::chrono::steady_clock::now();
            if (client.QelSyncReadReq(target, 0x4020, 0, 4, value) != 0) {
                std::printf("readfailed 1\n");
                return 1;
            }
            ns.push_back(
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t)
                    .count());
        }
        std::printf("p50 %.3f\n", oxqel::bench::Measure(ns).p50 / 1000);
        std::fflush(stdout);
    }
    std::printf("done 1\n");
    std::fflush(stdout);
    for (;;) pause();
}

// Every value after name in the child's output.
std::vector<double> Fields(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::vector<double> values;
    for (std::string word; in >> word;) {
        if (word == name && in >> word) values.push_back(std::stod(word));
    }
    return values;
}

double Field(const std::string& text, const std::string& name) {
    const std::vector<double> v = Fields(text, name);
    return v.empty() ? -1 : v.front();
}

struct Cost {
    Runs routerKiB, processKiB, descriptors, roundTripUs;
};

// One run: a fresh router and a process holding count ports of kind.
bool MeasureOnce(benchmark::State& state, const std::string& kind, int count, Cost& cost) {
    TempFolder folder;
    RouterProcess router(folder.Path());
    if (!OrxRegWriteLocalMachineId(kNodeId) || !router.Start()) {
        state.SkipWithError("oxrouter did not start");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double routerBefore = ResidentKiB(router.Pid());
    ChildProcess holder;
    const std::string out = folder.Path() + "/holder.out";
    if (!holder.Start(self, {"--hold-ports", kind, std::to_string(count)}, out)) {
        state.SkipWithError("the ports' process did not start");
        return false;
    }
    const auto reported = [&] {
        const std::string text = ReadFile(out);
        return Field(text, "after") >= 0 || Field(text, "failed") >= 0;
    };
    if (!oxqel::test::WaitUntil(reported, std::chrono::seconds(300))) {
        state.SkipWithError("the ports did not all register");
        return false;
    }
    std::string text = ReadFile(out);
    if (Field(text, "failed") >= 0) {
        state.SkipWithError(("a port failed to connect: " + text).c_str());
        return false;
    }
    const double routerAfter = ResidentKiB(router.Pid());
    const auto measured = [&] {
        const std::string t = ReadFile(out);
        return Field(t, "done") >= 0 || Field(t, "readfailed") >= 0;
    };
    if (!oxqel::test::WaitUntil(measured, std::chrono::seconds(120)) ||
        Field(ReadFile(out), "readfailed") >= 0) {
        state.SkipWithError("the round trips failed");
        return false;
    }
    text = ReadFile(out);
    cost.routerKiB.Add((routerAfter - routerBefore) / count);
    cost.processKiB.Add((Field(text, "after") - Field(text, "before")) / count);
    const std::vector<double> fds = Fields(text, "fds");  // before, with the first port, after
    if (fds.size() == 3 && count > 1) cost.descriptors.Add((fds[2] - fds[1]) / (count - 1));
    for (double p50 : Fields(text, "p50")) cost.roundTripUs.Add(p50);
    return true;
}

Cost gPorts, gClients, gManyClients, gFew;

void Measure(benchmark::State& state, const std::string& kind, int count, Cost& cost) {
    for (auto _ : state) {
        if (!MeasureOnce(state, kind, count, cost)) return;
    }
    state.counters["router_KiB_per_port"] = cost.routerKiB.Median();
    state.counters["process_KiB_per_port"] = cost.processKiB.Median();
    state.counters["descriptors_per_port"] = cost.descriptors.Median();
}

void BM_IdlePorts(benchmark::State& state) { Measure(state, "port", 1000, gPorts); }
BENCHMARK(BM_IdlePorts)
    ->Name("IdlePorts/1000-user-mode-ports")
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

void BM_IdleClients(benchmark::State& state) { Measure(state, "client", 1000, gClients); }
BENCHMARK(BM_IdleClients)
    ->Name("IdlePorts/1000-blocking-clients")
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

void BM_ManyClients(benchmark::State& state) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return state.SkipWithError("no limit of open descriptors");
    if (files.rlim_cur < kRaisedFiles) {
        const rlim_t room =
            files.rlim_cur > kSpareDescriptors ? files.rlim_cur - kSpareDescriptors : 0;
        gManyPorts = static_cast<int>(std::min<rlim_t>(kManyPorts, room / 3));
        if (gManyPorts < 1)
            return state.SkipWithError("no room for ports under the limit of open descriptors");
    }
    state.counters["ports"] = gManyPorts;
    Measure(state, "client", gManyPorts, gManyClients);
}
BENCHMARK(BM_ManyClients)
    ->Name("IdlePorts/10000-blocking-clients")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The round trip among 10 idle clients, the baseline of the same among 1000 and 10 000 (measured
// in the runs above).
void BM_RoundTripAmongFew(benchmark::State& state) { Measure(state, "client", 10, gFew); }
BENCHMARK(BM_RoundTripAmongFew)
    ->Name("RoundTrip/among-10-clients")
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

void Summarize() {
    using Rule = Report::Rule;
    const std::string many =
        std::to_string(gManyPorts) + " idle blocking clients" +
        (gManyPorts < kManyPorts ? " (as many as the hard limit of open descriptors allows)" : "");
    const std::pair<std::string, const Cost*> kinds[] = {{"1000 idle user-mode ports", &gPorts},
                                                         {"1000 idle blocking clients", &gClients},
                                                         {many, &gManyClients}};
    for (const auto& [what, c] : kinds) {
        report.Bound(what + ", router's resident memory per port", c->routerKiB, "KiB",
                     Rule::kAtMost, kRouterBoundKiB);
        report.Bound(what + ", their process's resident memory per port", c->processKiB, "KiB",
                     Rule::kAtMost, kProcessBoundKiB);
        report.Bound(what + ", their process's descriptors per port", c->descriptors, "descriptors",
                     Rule::kAtMost, kDescriptorBound);
    }
    report.Figure("read round trip p50 among 10 idle clients", gFew.roundTripUs, "us");
    report.Target("read round trip p50 among 1000 idle clients / among 10", gClients.roundTripUs,
                  gFew.roundTripUs, "us", Rule::kAtMost, kFlatBound);
    report.Target(
        "read round trip p50 among " + std::to_string(gManyPorts) + " idle clients / among 10",
        gManyClients.roundTripUs, gFew.roundTripUs, "us", Rule::kAtMost, kFlatBound);
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 4 && std::string(argv[1]) == "--hold-ports")
        return HoldPorts(argv[2], std::atoi(argv[3]));
    // Each port holds a few descriptors, the router two connections per port; the children
    // inherit the limit. Raising the hard limit needs the privilege for it; without, the many
    // ports are as many as the hard limit allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        rlimit raised{std::max(files.rlim_max, kRaisedFiles),
                      std::max(files.rlim_max, kRaisedFiles)};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            files.rlim_cur = files.rlim_max;
            (void)setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    report.Print();
    return 0;
}
