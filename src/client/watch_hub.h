// The watches of one client: their registrations at the server, the thread that runs their
// callbacks, and the thread that keeps them alive through a server's or the router's restart.
//
// Notification streams arrive on the port's receive thread and are queued whole; the dispatch
// thread finds each item's watch by its notification handle, decodes it and calls the callback.
// The supervision thread notices the router going (the port loses it) and the server going (while
// nothing arrives it asks, through a port of its own with a short time-out, whether the server
// still holds this client's registrations), tells every watch, and registers them again once the
// server answers. It also takes again what the server ended (an item of no bytes) and renews
// every registration when the server's symbol version changes (a notification of its own).
#pragma once

#include <oxqel/client.h>
#include <oxqel/sync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/name_cache.h"
#include "client/type_table.h"

namespace oxqel {

// What a Watch holds; shared by the watch, the hub's registrations and deliveries in flight
// (none of which keeps the client's inside: only the Watch and the Client do).
struct Watch::State {
    std::vector<std::string> names;
    std::vector<Status> results;
    WatchOptions options;
    WatchCallback callback;

    // Guarded by the hub's lock: what each name is registered as now.
    struct Name {
        std::shared_ptr<const NameInfo> info;
        std::shared_ptr<const TypeTable> types;
        uint32_t notification = 0;  // 0: not registered
        bool ended = false;         // kEnded was told: watched no more
        bool serverEnded = false;   // the server sent an item of no bytes: it ended the watch
    };
    std::vector<Name> watched;

    // A callback never runs after the watch stopped: the dispatch thread calls it under this.
    std::mutex callLock;
    std::condition_variable callDone;
    bool calling = false;
    bool stopped = false;
};

class WatchHub {
public:
    explicit WatchHub(ClientCore& core);
    ~WatchHub();
    WatchHub(const WatchHub&) = delete;
    WatchHub& operator=(const WatchHub&) = delete;

    // A notification stream from the port's receive thread.
    void Received(const RovAddr_& from, const uint8_t* stream, uint32_t length);
    // Registers every name of the watch; its results tell how each went.
    void Start(const std::shared_ptr<Watch::State>& state);
    // Ends the watch: once this returns no callback of it runs, except one that called this.
    void Stop(Watch::State& state);

private:
    enum class Phase { kUp, kRouterGone, kServerGone };
    struct Delivery {
        std::vector<uint8_t> stream;          // a notification stream, or
        std::shared_ptr<Watch::State> watch;  // an event for this watch
        WatchEvent event;
    };
    struct Slot {
        std::shared_ptr<Watch::State> watch;  // null: the symbol version's own notification
        size_t index = 0;
    };

    void DispatchLoop();
    void Dispatch(Delivery& d);
    void Call(Watch::State& watch, const WatchEvent& event);
    void SuperviseLoop();
    // Asks whether the server still holds this client's registrations: 1 yes, 0 no, nullopt for
    // a server that did not answer (or does not serve the question: then it answered).
    std::optional<int> Probe(bool* answered);
    // Registers the names of the watches again: all of them (force), or those the server ended
    // whose handle changed. False when the server could not be reached.
    bool Renew(bool force);
    // Registers the given names of a watch; names that cannot be watched end when tell is set.
    bool Register(const std::shared_ptr<Watch::State>& watch, const std::vector<size_t>& which,
                  bool tell);
    void RegisterVersionWatch();
    void Tell(WatchEvent::Kind kind, WatchEvent::Cause cause);
    void Post(Delivery d);

    ClientCore& core_;
    std::unique_ptr<CQelSync> probe_;

    std::mutex lock_;
    std::condition_variable wake_;       // the supervision thread
    std::condition_variable delivered_;  // the dispatch thread
    std::deque<Delivery> queue_;
    size_t queuedBytes_ = 0;
    uint64_t lost_ = 0;
    std::unordered_map<uint32_t, Slot> byNotification_;
    std::vector<std::weak_ptr<Watch::State>> watches_;
    uint32_t versionNotification_ = 0;
    std::optional<uint8_t> version_;
    bool renewEnded_ = false;  // some name was ended by the server
    bool renewAll_ = false;    // the symbol version changed
    std::chrono::steady_clock::time_point lastArrival_;
    bool stopping_ = false;

    std::atomic<std::thread::id> dispatcher_{};
    std::shared_ptr<std::atomic<bool>> alive_;
    std::thread dispatch_;
    std::thread supervise_;
};

}  // namespace oxqel
