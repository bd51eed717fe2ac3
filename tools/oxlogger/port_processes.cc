// The senders of log messages, from the router's port list and /proc.
#include "port_processes.h"

#include <oxqel/byte_order.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "client.h"
#include "oxqel/internal/port_entries.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::logger {
namespace {

constexpr int kRequestTimeoutMs = 1000;

}  // namespace

// A list fetched in this very call is not fetched a second time for a missing port; only one kept
// from an earlier call is. Say the list dates from 5000 and an unknown port is asked for at 5300:
// that refreshes, and a miss is noted at 5300. Asked again at 5900 it returns at once; at 6300 the
// list is old and is fetched anew.
std::optional<SenderProcess> PortProcesses::Find(uint16_t port) {
    const uint64_t now = nowMs_();
    const bool old = !fetched_ || now - fetchedAt_ >= kMaxAgeMs;
    if (old) Refresh(now);
    auto it = pids_.find(port);
    if (it == pids_.end()) {
        auto missed = missed_.find(port);
        if (missed != missed_.end() && now - missed->second < kMaxAgeMs) return std::nullopt;
        if (!old) {
            Refresh(now);
            it = pids_.find(port);
        }
        if (it == pids_.end()) {
            missed_[port] = now;
            return std::nullopt;
        }
    }
    auto program = programs_.find(it->second);
    if (program == programs_.end())
        program = programs_.emplace(it->second, ProgramOf(it->second)).first;
    return SenderProcess{it->second, program->second};
}

void PortProcesses::Refresh(uint64_t now) {
    // Marked as fetched before the answer is known, so a router that fails is not asked again for
    // every message from a port already in the list.
    fetched_ = true;
    fetchedAt_ = now;
    // A router that cannot be asked leaves the last list; its ports are the likeliest still.
    if (std::optional<PortList> list = fetch_()) {
        pids_ = std::move(*list);
        // Pids are reused by the system, so the names go with the list they were read for.
        programs_.clear();
    }
}

PortProcesses::Fetch RouterPortList(std::function<std::string()> socketPath) {
    // Shared, because std::function copies its callable: copies then use the one connection.
    auto client = std::make_shared<oxqel::router::RouterClient>();
    return
        [client, socketPath = std::move(socketPath)]() -> std::optional<PortProcesses::PortList> {
            namespace wire = oxqel::wire;
            std::vector<uint8_t> answer;
            // A connection kept from before may be to a router that has gone since: one more try on
            // a fresh one.
            for (int attempt = 0;; ++attempt) {
                const bool kept = client->Connected();
                if (!kept && client->Connect(socketPath()) != 0) return std::nullopt;
                const uint32_t status = client->Request(
                    wire::kIoCtlPorts, nullptr, 0, &answer,
                    static_cast<uint32_t>(wire::kMaxAnswerBody - wire::kAnswerPrefixSize),
                    kRequestTimeoutMs);
                if (status == 0) break;
                client->Close();
                // Only a kept connection earns the second try; a failure on a fresh one ends the
                // fetch.
                if (!kept || attempt > 0) return std::nullopt;
            }
            const std::optional<std::vector<wire::PortEntry>> entries =
                wire::ReadPortList(answer.data(), answer.size());
            if (!entries) return std::nullopt;
            PortProcesses::PortList list;
            for (const wire::PortEntry& e : *entries) list[e.port] = e.pid;
            return list;
        };
}

std::string ProgramOf(uint32_t pid) {
    if (pid == 0) return {};
    const std::string proc = "/proc/" + std::to_string(pid);
    char path[4096];
    // readlink writes no terminating zero, so the returned length bounds the text.
    const ssize_t n = ::readlink((proc + "/exe").c_str(), path, sizeof path - 1);
    if (n > 0) {
        std::string program(path, static_cast<size_t>(n));
        // Linux adds this suffix to the link once the running file was removed or replaced:
        // "/usr/bin/plc (deleted)" gives "plc".
        if (const std::string deleted = " (deleted)";
            program.size() > deleted.size() &&
            program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0) {
            program.resize(program.size() - deleted.size());
        }
        return program.substr(program.rfind('/') + 1);
    }
    std::string name;
    std::getline(std::ifstream(proc + "/comm"), name);
    return name;
}

}  // namespace oxqel::logger
