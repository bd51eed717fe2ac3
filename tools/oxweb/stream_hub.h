// The watches behind the event streams. Streams that ask for the same names of the same target
// in the same way share one watch; its samples are formatted once as server-sent events and
// handed to each stream's queue. A stream that joins late first gets the last event of each
// name (and "gone" while the server is away), so it never waits for a value to change.
//
// Subscribe and Unsubscribe block (a watch is registered and deleted at the server): call them
// off the connections' thread.
#pragma once

#include <oxqel/client.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream_queue.h"
#include "target_clients.h"
#include "web_counters.h"

namespace oxqel::web {

class StreamHub {
public:
    StreamHub(TargetClients& clients, WebCounters& counters)
        : clients_(clients), counters_(counters) {}
    ~StreamHub() { Stop(); }

    struct Feed;
    struct Subscription {
        std::shared_ptr<Feed> feed;
        std::shared_ptr<StreamQueue> queue;
    };
    // Adds queue to the watch of these names, made when it is the first. Fails with the
    // watch's status when no name could be watched (the first name's), or the client's.
    Result<Subscription> Subscribe(const std::string& target, const std::vector<std::string>& names,
                                   const WatchOptions& options, std::shared_ptr<StreamQueue> queue);
    // Takes the queue off its feed; the last one deletes the watch.
    void Unsubscribe(const Subscription& subscription);
    // Finishes every stream and deletes every watch.
    void Stop();

private:
    TargetClients& clients_;
    WebCounters& counters_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Feed>> feeds_;
};

// The events of a stream, each ending in a blank line. A value's replaces what *event held (its
// room is kept: a name's event is made anew with every sample).
void SetValueEvent(std::string* event, std::string_view name, int64_t timeStamp,
                   const Value& value);
std::string StateEvent(bool gone, WatchEvent::Cause cause);
std::string EndedEvent(std::string_view name, const Status& status);
std::string LostEvent(uint64_t count);

}  // namespace oxqel::web
