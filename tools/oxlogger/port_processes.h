// Which local process holds a port of the router: the router's port list names the pid of the
// process that registered each port (the credentials of its connection), and /proc names its
// program. A log line shows so who sent it, whatever device name the message claims.
//
// The list is kept and fetched again only when a port is not in it (registered since), at most
// once a second for a port that stays missing, and once it is a second old (a port may have
// changed hands): a flood of messages costs a request to the router now and then, not one each.
// Not safe for concurrent use: the logger's receive thread alone asks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "log_record.h"

namespace oxqel::logger {

class PortProcesses {
public:
    // The ports the router lists now and the pid of each; nullopt when it cannot be asked.
    using PortList = std::unordered_map<uint16_t, uint32_t>;
    using Fetch = std::function<std::optional<PortList>()>;

    // nowMs: milliseconds that never go back.
    PortProcesses(Fetch fetch, std::function<uint64_t()> nowMs)
        : fetch_(std::move(fetch)), nowMs_(std::move(nowMs)) {}

    // The process that holds port; nullopt when the router does not list it.
    std::optional<SenderProcess> Find(uint16_t port);

    static constexpr uint64_t kMaxAgeMs = 1000;

private:
    void Refresh(uint64_t now);

    Fetch fetch_;
    std::function<uint64_t()> nowMs_;
    bool fetched_ = false;
    uint64_t fetchedAt_ = 0;
    PortList pids_;
    std::unordered_map<uint32_t, std::string> programs_;  // by pid, read once after each fetch
    std::unordered_map<uint16_t, uint64_t>
        missed_;  // ports a fetch for them did not find, and when
};

// The port list of the router whose socket socketPath names, over a connection of its own that
// is opened again after it failed.
PortProcesses::Fetch RouterPortList(std::function<std::string()> socketPath);

// The file name of the program a process runs; where it may not be read, the name the process
// gives itself; empty when the process has gone.
std::string ProgramOf(uint32_t pid);

}  // namespace oxqel::logger
