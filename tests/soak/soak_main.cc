// The soak: clients and servers through one router under faults, and the router exhausted.
//   soak [daemon|runtime|exhaustion] [--clients N] [--calls N] [--threads N] [--rounds N]
//        [--idle N]
// Runs the named phase, or all three; prints the figures; exit code 0 when every check held, 1
// when one failed, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soak_phases.h"

namespace {

int Usage(FILE* to, int code) {
    std::fprintf(
        to,
        "usage: soak [daemon|runtime|exhaustion] [--clients N] [--calls N] [--threads N] "
        "[--rounds N] [--idle N]\n"
        "Clients call servers through one router while it is stopped and started, a server is\n"
        "killed and restarted and one client stops reading; then the router is exhausted.\n");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    oxqel::soak::RoundPlan plan;
    oxqel::soak::ExhaustionPlan exhaustion;
    int rounds = 3;
    std::string phase = "all";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "daemon" || arg == "runtime" || arg == "exhaustion") {
            phase = arg;
            continue;
        }
        if (i + 1 >= argc) return Usage(stderr, 2);
        char* end = nullptr;
        const unsigned long long v = std::strtoull(argv[++i], &end, 10);
        if (*end != '\0' || v == 0) return Usage(stderr, 2);
        if (arg == "--clients" && v >= 2 && v <= oxqel::soak::kMaxClients) {
            plan.clients = static_cast<uint32_t>(v);
        } else if (arg == "--calls") {
            plan.calls = v;
        } else if (arg == "--threads" && v <= oxqel::soak::kMaxThreads) {
            plan.threads = static_cast<uint32_t>(v);
        } else if (arg == "--rounds" && v <= 100) {
            rounds = static_cast<int>(v);
        } else if (arg == "--idle" && v <= 100000) {
            exhaustion.idleConnections = static_cast<uint32_t>(v);
        } else {
            return Usage(stderr, 2);
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool passed = true;
    if (phase == "all" || phase == "daemon")
        passed = oxqel::soak::RunDaemonSoak(plan, rounds) && passed;
    if (phase == "all" || phase == "runtime")
        passed = oxqel::soak::RunRuntimeSoak(plan, rounds) && passed;
    if (phase == "all" || phase == "exhaustion")
        passed = oxqel::soak::RunExhaustion(exhaustion) && passed;
    std::printf(passed ? "soak passed\n" : "soak FAILED\n");
    return passed ? 0 : 1;
}
