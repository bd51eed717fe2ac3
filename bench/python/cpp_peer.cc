// The C++ side of python_bench: the read and the watch of python_peer.py, through the C++ client,
// in a process of its own as the Python side has, answering the same commands on standard input
// with the same lines on standard output:
//   read COUNT                 COUNT reads of MAIN.COUNTER by name: each one's nanoseconds
//   watch NAMES CYCLE_MS SECS  a watch of MAIN.COUNTER NAMES times for SECS: values per second
#include <oxqel/client.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Reads(oxqel::Client& client, int count) {
    std::string answer;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!client.Read("MAIN.COUNTER").ok()) return "a read failed";
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        answer += (i ? " " : "") + std::to_string(ns);
    }
    return answer;
}

std::string WatchRate(oxqel::Client& client, int names, uint32_t cycleMs, double seconds) {
    std::atomic<uint64_t> values{0};
    auto watch = client.Watch(std::vector<std::string>(static_cast<size_t>(names), "MAIN.COUNTER"),
                              oxqel::WatchOptions::Cycle(cycleMs), [&](const oxqel::WatchEvent& e) {
                                  if (e.kind == oxqel::WatchEvent::Kind::kValue)
                                      values.fetch_add(1);
                              });
    if (!watch.ok()) return "0";
    while (values.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t first = values.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t got = values.load() - first;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    return std::to_string(static_cast<uint64_t>(static_cast<double>(got) / took));
}

}  // namespace

int main() {
    auto client = oxqel::Client::Open({"851", 5000, "cpp_peer"});
    if (!client.ok()) {
        std::fprintf(stderr, "cpp_peer: %s\n", client.status().message().c_str());
        return 1;
    }
    (void)(*client)->Read("MAIN.COUNTER");  // the handle, kept from now on
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer = "unknown command " + command;
        if (command == "read") {
            int count = 0;
            in >> count;
            answer = Reads(**client, count);
        } else if (command == "watch") {
            int names = 0;
            uint32_t cycleMs = 0;
            double seconds = 0;
            in >> names >> cycleMs >> seconds;
            answer = WatchRate(**client, names, cycleMs, seconds);
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    return 0;
}
