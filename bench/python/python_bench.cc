// The Python module beside the C++ client it binds, both against the soft PLC through a real
// oxrouter, in turns so that both meet the same load. Each side is a process of its own with one
// client for the whole run, asked for its figures line by line: python_peer.py in the python3
// the module is built for, and cpp_peer.cc. The figures:
//   a read by name (MAIN.COUNTER) from Python, p50 held to within 1.5 x the same read from the
//   C++ client (p99 shown beside);
//   a watch of 4000 names sampled every millisecond by the soft PLC, which offers 4 000 000 values
//   a second: those a Python iterator takes, held to at least 200 000, beside those the C++
//   client's callback receives.
#include <benchmark/benchmark.h>
#include <oxqel/config.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "device_setup.h"
#include "routerd/router_fixture.h"

namespace {

using oxqel::bench::Latency;
using oxqel::bench::Report;
using Rule = oxqel::bench::Report::Rule;

constexpr int kReadTurns = 10;
constexpr int kReadsPerTurn = 200;
constexpr int kWatchTurns = 3;
constexpr int kWatchNames = 4000;
constexpr uint32_t kWatchCycleMs = 1;
constexpr double kWatchSeconds = 1.0;

// A peer with a pipe each way: one command line in, one answer line out.
class Peer {
public:
    // program with one argument (or none), and PYTHONPATH for the Python peer.
    bool Start(const char* program, const char* argument, const char* pythonPath) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            if (pythonPath) setenv("PYTHONPATH", pythonPath, 1);
            execl(program, program, argument, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        return pid_ > 0 && to_ && from_;
    }
    ~Peer() {
        if (to_) std::fclose(to_);  // its input ends: it closes its client and ends
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (from_) std::fclose(from_);
    }
    // The answer to a command; empty when the peer is gone.
    std::string Ask(const std::string& command) {
        if (std::fprintf(to_, "%s\n", command.c_str()) < 0 || std::fflush(to_) != 0) return {};
        std::string line;
        for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';)
            line.push_back(static_cast<char>(c));
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// The router, the soft PLC at a 1 ms task cycle and both peers, for the run.
struct Setup {
    oxqel::test::TempFolder folder;
    std::unique_ptr<oxqel::test::RouterProcess> router;
    oxqel::test::ChildProcess plc;
    Peer cpp, python;
    bool ok = false;

    Setup() {
        router = std::make_unique<oxqel::test::RouterProcess>(folder.Path());
        if (!OrxRegWriteLocalMachineId(oxqel::bench::kBenchNodeId) || !router->Start()) return;
        const std::string out = folder.Path() + "/oxsoftplc.out";
        if (!plc.Start(OXSOFTPLC_PATH, {"--cycle", std::to_string(kWatchCycleMs)}, out)) return;
        for (int i = 0;
             i < 5000 && oxqel::test::ReadFile(out).rfind("oxsoftplc: serving on ", 0) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A first read answers one number once each peer has its client.
        ok = cpp.Start(CPP_PEER_PATH, nullptr, nullptr) &&
             python.Start(PYTHON_EXECUTABLE, PYTHON_PEER_SCRIPT, OXQEL_PYTHON_PATH) &&
             std::atof(cpp.Ask("read 1").c_str()) > 0 &&
             std::atof(python.Ask("read 1").c_str()) > 0;
    }
    ~Setup() {
        plc.Signal(SIGTERM);
        (void)plc.Wait(10000);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The setup, or null (the benchmark skipped) when some part of it did not come up.
Setup* Started(benchmark::State& state) {
    Setup& s = TheSetup();
    if (s.ok) return &s;
    state.SkipWithError("router, soft PLC or a peer did not start");
    return nullptr;
}

// The read turns make this many runs of each side.
constexpr size_t kReadRuns = 5;
Latency gCppRead, gPythonRead;
oxqel::bench::Runs gCppWatch, gPythonWatch;

// A turn of reads of a peer, each one's nanoseconds appended to ns.
bool Reads(Peer& peer, std::vector<double>* ns) {
    std::istringstream answer(peer.Ask("read " + std::to_string(kReadsPerTurn)));
    const size_t before = ns->size();
    for (double v; answer >> v;) ns->push_back(v);
    return ns->size() == before + kReadsPerTurn;
}

void BM_ReadByName(benchmark::State& state) {
    Setup* s = Started(state);
    if (!s) return;
    std::vector<double> cpp, python;
    for (auto _ : state) {
        for (int turn = 0; turn < kReadTurns; ++turn) {
            if (!Reads(s->cpp, &cpp) || !Reads(s->python, &python))
                return state.SkipWithError("a read failed");
        }
    }
    gCppRead.AddRuns(cpp, kReadRuns);
    gPythonRead.AddRuns(python, kReadRuns);
    oxqel::bench::ShowLatency(state, "cpp_", gCppRead);
    oxqel::bench::ShowLatency(state, "python_", gPythonRead);
}
BENCHMARK(BM_ReadByName)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WatchIntoIterator(benchmark::State& state) {
    Setup* s = Started(state);
    if (!s) return;
    std::vector<double> cpp, python;
    char command[64];
    std::snprintf(command, sizeof command, "watch %d %u %.1f", kWatchNames, kWatchCycleMs,
                  kWatchSeconds);
    for (auto _ : state) {
        for (int turn = 0; turn < kWatchTurns; ++turn) {
            cpp.push_back(std::atof(s->cpp.Ask(command).c_str()));
            python.push_back(std::atof(s->python.Ask(command).c_str()));
        }
    }
    gCppWatch = oxqel::bench::RunsOf(cpp);
    gPythonWatch = oxqel::bench::RunsOf(python);
    state.counters["cpp_values_per_s"] = gCppWatch.Median();
    state.counters["python_values_per_s"] = gPythonWatch.Median();
}
BENCHMARK(BM_WatchIntoIterator)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    Report report;
    benchmark::Initialize(&argc, argv);
    (void)TheSetup();  // the fixture's children die with the thread that started them
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report.Target("read by name p50, Python / C++ client", gPythonRead.p50, gCppRead.p50, "us",
                  Rule::kAtMost, 1.5);
    report.Compare("read by name p99, Python / C++ client", gPythonRead.p99, gCppRead.p99, "us");
    report.Bound("watch of 4000 names every 1 ms into a Python iterator", gPythonWatch, "values/s",
                 Rule::kAtLeast, 200000);
    report.Compare("the same watch, Python iterator / C++ client callback", gPythonWatch, gCppWatch,
                   "values/s");
    report.Print();
    return 0;
}
