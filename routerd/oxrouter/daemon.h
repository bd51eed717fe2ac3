// The oxrouter daemon: serves one router engine on the Unix socket OxRouter in the device
// folder, from one thread. Each connection is a link; frames are read in large chunks and every
// frame in a chunk is handled before the next wait, and the frames queued for a link go out with
// one write at the end of each round. A link whose client does not read what it is sent is not
// read either, once its backlog passes a limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "os.h"

namespace oxqel::router {

struct DaemonOptions {
    std::string deviceFolder;
    uint32_t mailboxMessages = 1024;
    uint64_t mailboxBytes = 64u << 20;
};

class Daemon {
public:
    explicit Daemon(const DaemonOptions& options);
    ~Daemon();

    // Prepares the folder and the socket; on failure *why says why.
    bool Open(RovNetId_ netId, std::string* why);
    // Serves until SIGTERM or SIGINT, then tells every port the router is removed and returns.
    void Run();

private:
    class SocketLink;

    void AcceptAll();
    void ReadFrom(SocketLink& link);
    // Handles the whole frames received, until the link's outgoing bytes pass the limit.
    void HandleReceived(SocketLink& link);
    bool HandleFrame(SocketLink& link, const wire::FrameHeader& header, const uint8_t* body);
    // Writes what the link has queued; resumes reading it once the backlog is below the limit.
    void Flush(SocketLink& link);
    void SendQueued(SocketLink& link);
    // Brings the poller's watch of the link in line with its paused and write-armed state.
    void Repoll(SocketLink& link);
    void CloseLink(SocketLink& link);
    void FlushDirty();
    void ReapClosed();
    void FlushBeforeExit();

    DaemonOptions options_;
    std::string socketPath_;
    std::unique_ptr<Engine> engine_;
    os::Poller poller_;
    int listener_ = -1;
    int signals_ = -1;
    std::vector<SocketLink*> links_;
    std::vector<SocketLink*> dirty_;
    std::vector<uint8_t> answer_;
    bool anyClosed_ = false;
};

}  // namespace oxqel::router
