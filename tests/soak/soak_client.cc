// A client process of the soak:
//   soak_client --id K --calls N --threads T --echo PORT[,PORT...] [--values PORT]
//               [--progress FD] [--stall]
// makes N calls from T threads of one CQelSync to the echo servers and the values server on
// these ports of its node (see soak_calls.h), writes one byte to descriptor FD after every 100
// calls of a thread, and prints its report. --stall: the client that stops reading its port,
// sending N requests to the echo servers. Exit code 0 once it reported, 1 when it could not
// register, 2 for a wrong command line.
#include <oxqel/texts.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "soak_calls.h"

namespace {

using oxqel::soak::Target;

int Usage() {
    std::fprintf(stderr,
                 "usage: soak_client --id K --calls N --threads T --echo PORT[,PORT...] "
                 "[--values PORT] [--progress FD] [--stall]\n");
    return 2;
}

std::vector<unsigned> Ports(const std::string& list) {
    std::vector<unsigned> ports;
    std::istringstream in(list);
    for (std::string p; std::getline(in, p, ',');)
        ports.push_back(static_cast<unsigned>(std::stoul(p)));
    return ports;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t id = 0, threads = 1;
    uint64_t calls = 0;
    std::vector<unsigned> echo;
    unsigned values = 0;
    int progressFd = -1;
    bool stall = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--stall") {
                stall = true;
            } else if (!hasValue) {
                return Usage();
            } else if (arg == "--id") {
                id = static_cast<uint32_t>(std::stoul(argv[++i]));
            } else if (arg == "--calls") {
                calls = std::stoull(argv[++i]);
            } else if (arg == "--threads") {
                threads = static_cast<uint32_t>(std::stoul(argv[++i]));
            } else if (arg == "--echo") {
                echo = Ports(argv[++i]);
            } else if (arg == "--values") {
                values = static_cast<unsigned>(std::stoul(argv[++i]));
            } else if (arg == "--progress") {
                progressFd = std::stoi(argv[++i]);
            } else {
                return Usage();
            }
        }
    } catch (const std::exception&) {
        return Usage();
    }
    if (echo.empty() || threads == 0 || threads > oxqel::soak::kMaxThreads ||
        id >= oxqel::soak::kMaxClients) {
        return Usage();
    }

    CQelSync client(0, 1, "soak");
    if (!client.RovPortConnected()) {
        std::fprintf(stderr, "soak_client: cannot register with the router: %s\n",
                     QelGetResultText(client.RovGetLastError()).GetString());
        return 1;
    }
    std::vector<Target> targets;
    for (unsigned p : echo)
        targets.push_back({RovAddr_(client.RovGetNetId(), static_cast<uint16_t>(p)), false});
    oxqel::soak::StallStats stalled;
    oxqel::soak::CallStats done;
    if (stall) {
        stalled = oxqel::soak::RunStall(id, targets, calls);
    } else {
        if (values != 0)
            targets.push_back(
                {RovAddr_(client.RovGetNetId(), static_cast<uint16_t>(values)), true});
        done = oxqel::soak::RunCalls(client, targets, id, threads, calls, [progressFd] {
            const char tick = 1;
            if (progressFd >= 0 && write(progressFd, &tick, 1) != 1) {
            }
        });
    }
    const std::string report = oxqel::soak::Report(done, stall ? &stalled : nullptr);
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
}
