// The oxrouter daemon: serves one router engine on the Unix socket OxRouter in the device
// folder, from one thread. Each connection is a link; frames are read in large chunks and every
// frame in a chunk is handled before the next wait, and the frames queued for a link go out with
// one write at the end of each round. A link whose client does not read what it is sent is not
// read either, once its backlog passes a limit. Input beyond each link's standard buffer comes
// from one budget for all links (input_buffer.h). Running out of memory costs the link being
// served, never the daemon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "input_buffer.h"
#include "os.h"
#include "oxqel/internal/registry_store.h"
#include "remote_links.h"

namespace oxqel::router {

struct DaemonOptions {
    std::string deviceFolder;
    uint32_t mailboxMessages = 1024;
    uint64_t mailboxBytes = 64u << 20;
    uint64_t mailboxesBytes = 256u
                              << 20;   // what all mailboxes together may hold beyond 64 KiB each
    uint64_t inputBytes = 256u << 20;  // what all links together may hold beyond 64 KiB each
    std::string storeFile;             // the store of the routes and link settings
    link::LinkOptions links;
    // The low-latency mode: after a round that had work, the loop asks for more for this many
    // microseconds before it sleeps; 0 is off.
    uint32_t spinUs = 0;
};

class Daemon {
public:
    explicit Daemon(const DaemonOptions& options);
    ~Daemon();

    // Prepares the folder and the socket; on failure *why says why.
    bool Open(RovNetId_ netId, std::string* why);
    // Serves until SIGTERM, SIGINT or a shutdown request, then tells every port the router is
    // removed and returns.
    void Run();
    const std::string& SocketPath() const { return socketPath_; }
    // Chooses where the log goes once detached: the system log, or, where nothing takes
    // messages on its socket, the file oxrouter.log in the device folder. Returns what to tell
    // the user before standard error is gone ("" for the system log).
    std::string ChooseDetachedLog();
    // From now on the log goes where ChooseDetachedLog chose: standard error is gone.
    void Detached() { detached_ = true; }

private:
    class SocketLink;

    // The next events: after a round with work, in the low-latency mode, polled for the spin
    // time before the loop sleeps.
    int WaitForEvents(os::Poller::Ready* ready, int max, bool busy);
    void AcceptAll();
    // At the descriptor limit: the spare descriptor makes room to accept one waiting connection
    // and close it, so that its client hears at once instead of waiting in the backlog. False
    // when none was waiting.
    bool RefuseConnection();
    // Without a spare the listener is not watched until a link closes, so that a listener that
    // stays ready cannot keep the daemon busy.
    void ResumeAccepting();
    // Runs one piece of work for link; an allocation that fails in it closes that link.
    template <typename F>
    void Guarded(SocketLink& link, F&& work);
    void ReadFrom(SocketLink& link);
    // Handles the whole frames received, until the link's outgoing bytes pass the limit.
    void HandleReceived(SocketLink& link);
    bool HandleFrame(SocketLink& link, const wire::FrameHeader& header, const uint8_t* body);
    // Writes what the link has queued; resumes reading it once the backlog is below the limit.
    void Flush(SocketLink& link);
    void SendQueued(SocketLink& link);
    // The rest of a frame sent in part is gone: written, or its link closed.
    void DropTail(SocketLink& link);
    // Brings the poller's watch of the link in line with its paused and write-armed state.
    void Repoll(SocketLink& link);
    // Not read for a while: its message was refused because all mailboxes together are full.
    void Throttle(SocketLink& link);
    void ResumeThrottled();
    void CloseLink(SocketLink& link);
    void MarkDirty(SocketLink& link);
    void FlushDirty();
    // Local connections and links to other nodes, until neither has anything queued.
    void FlushAll();
    void ReapClosed();
    void Log(const std::string& line);
    void FlushBeforeExit();

    DaemonOptions options_;
    std::string socketPath_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<InputBudget> budget_;
    std::unique_ptr<RegistryStore> store_;
    std::unique_ptr<link::RemoteLinks> remote_;
    bool detached_ = false;
    int logFile_ = -1;  // the detached log without a system log
    os::Poller poller_;
    int listener_ = -1;
    int signals_ = -1;
    int spare_ = -1;
    uint64_t descriptorLimit_ = 0;
    bool acceptPaused_ = false;
    uint32_t refusedInRow_ = 0;  // connections refused since the last one accepted
    std::vector<SocketLink*> links_;
    std::vector<SocketLink*> dirty_;
    std::vector<SocketLink*> throttled_;
    std::vector<uint8_t> answer_;
    bool anyClosed_ = false;
};

}  // namespace oxqel::router
