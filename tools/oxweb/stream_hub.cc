/*
 * Turns the samples and state changes of a target's watches into server-sent events and hands them
 * to the subscribed streams' queues. Subscribe finds a feed by its key or opens a watch for it;
 * from then on the watch's callback formats each event once and pushes it to the feed's queues,
 * until Unsubscribe takes off the last queue or Stop ends them all. Locks are taken in the order
 * hub mutex_, feed mutex, queue mutex. The callback must not take the hub's mutex_, since
 * Subscribe holds it while a watch is registered.
 */
#include "stream_hub.h"

#include <utility>

#include "json_text.h"

namespace oxqel::web {

namespace {

const char* CauseText(WatchEvent::Cause cause) {
    switch (cause) {
        case WatchEvent::Cause::kServer:
            return "server";
        case WatchEvent::Cause::kRouter:
            return "router";
        case WatchEvent::Cause::kNone:
            break;
    }
    return "none";
}

// Two streams share a watch only when these texts are equal, so the same names in another order
// make another feed. With cycleMs 100 and maxDelayMs 0 on port 851, the key of MAIN.A is
// "local:851", "change 100 0" and "MAIN.A", joined by line breaks.
std::string FeedKey(const std::string& target, const std::vector<std::string>& names,
                    const WatchOptions& o) {
    std::string key = target + '\n' +
                      (o.mode == WatchOptions::Mode::kCycle ? "cycle " : "change ") +
                      std::to_string(o.cycleMs) + ' ' + std::to_string(o.maxDelayMs);
    for (const std::string& name : names) key += '\n' + name;
    return key;
}

}  // namespace

void SetValueEvent(std::string* event, std::string_view name, int64_t timeStamp,
                   const Value& value) {
    // assign keeps the string's capacity, so a name's buffer in FeedState::last is reused from
    // sample to sample.
    event->assign("event: value\ndata: {\"name\":");
    AppendJsonString(event, name);
    *event += ",\"time\":\"";
    AppendIsoTime(event, timeStamp);
    *event += "\",\"value\":";
    *event += value.ToJson();
    *event += "}\n\n";
}

std::string StateEvent(bool gone, WatchEvent::Cause cause) {
    return std::string("event: ") + (gone ? "gone" : "back") + "\ndata: {\"cause\":\"" +
           CauseText(cause) + "\"}\n\n";
}

std::string EndedEvent(std::string_view name, const Status& status) {
    return "event: ended\ndata: {\"name\":" + JsonString(name) +
           ",\"error\":" + ErrorDocument(status) + "}\n\n";
}

std::string LostEvent(uint64_t count) {
    return "event: lost\ndata: {\"count\":" + std::to_string(count) + "}\n\n";
}

// What the watch's callback shares with the hub: the streams and the last event of each name.
struct FeedState {
    std::mutex mutex;
    std::vector<std::shared_ptr<StreamQueue>> queues;
    std::vector<std::string> last;  // per name
    std::string gone;               // the gone event while the server is away
};

struct StreamHub::Feed {
    std::string key;
    std::shared_ptr<FeedState> state = std::make_shared<FeedState>();
    std::shared_ptr<Client> client;  // held while the watch lives
    std::unique_ptr<Watch> watch;
};

Result<StreamHub::Subscription> StreamHub::Subscribe(const std::string& target,
                                                     const std::vector<std::string>& names,
                                                     const WatchOptions& options,
                                                     std::shared_ptr<StreamQueue> queue) {
    Result<std::string> targetKey = TargetClients::Key(target);
    if (!targetKey.ok()) return targetKey.status();
    const std::string key = FeedKey(*targetKey, names, options);
    std::lock_guard lock(mutex_);
    auto found = feeds_.find(key);
    if (found != feeds_.end()) {
        const std::shared_ptr<Feed>& feed = found->second;
        // Replaying and joining under one hold of the feed's lock leaves no gap: the callback runs
        // either before, and its event is in last, or after, and the queue is on the list. A name
        // without an event yet holds an empty string, which adds no bytes.
        std::lock_guard feedLock(feed->state->mutex);
        for (const std::string& event : feed->state->last) queue->Push(event);
        if (!feed->state->gone.empty()) queue->Push(feed->state->gone);
        feed->state->queues.push_back(queue);
        return Subscription{feed, std::move(queue)};
    }

    // mutex_ stays held from here until the feed is in feeds_, so a second stream with the same
    // key waits and then joins instead of opening another watch.
    Result<std::shared_ptr<Client>> client = clients_.Get(target);
    if (!client.ok()) return client.status();
    auto feed = std::make_shared<Feed>();
    feed->key = key;
    // This reference also keeps the client's use count above 1, which stops TargetClients from
    // evicting it while the watch lives.
    feed->client = *client;
    feed->state->last.resize(names.size());
    feed->state->queues.push_back(queue);
    WebCounters& counters = counters_;
    std::shared_ptr<FeedState> state = feed->state;
    // Captures the state and not the feed: the feed owns the watch, and a callback owning the feed
    // would keep both alive forever.
    auto callback = [state, &counters](const WatchEvent& e) {
        std::string event;
        std::lock_guard feedLock(state->mutex);
        switch (e.kind) {
            case WatchEvent::Kind::kValue:
                counters.notifications.fetch_add(1, std::memory_order_relaxed);
                counters.notificationRate.Add();
                if (e.index >= state->last.size()) return;
                SetValueEvent(&state->last[e.index], e.name, e.timeStamp, e.value);
                for (const auto& q : state->queues) q->Push(state->last[e.index]);
                return;
            case WatchEvent::Kind::kGone:
                // Kept apart from last so that a late stream gets the names' events and then
                // "gone"; kBack clears it again.
                event = state->gone = StateEvent(true, e.cause);
                break;
            case WatchEvent::Kind::kBack:
                state->gone.clear();
                event = StateEvent(false, e.cause);
                break;
            case WatchEvent::Kind::kEnded:
                // Stored as the name's last event, so a stream that joins later also learns that
                // the name has ended.
                if (e.index < state->last.size())
                    state->last[e.index] = EndedEvent(e.name, e.status);
                event = EndedEvent(e.name, e.status);
                break;
            case WatchEvent::Kind::kLost:
                event = LostEvent(e.count);
                break;
        }
        for (const auto& q : state->queues) q->Push(event);
    };
    Result<std::unique_ptr<Watch>> watch = (*client)->Watch(names, options, std::move(callback));
    if (!watch.ok()) return watch.status();
    feed->watch = std::move(*watch);
    counters_.watches.fetch_add(1);
    {
        // The watch can succeed while single names fail. The callback may already be running, so
        // last is changed under the feed's lock; a failed name gets its ended event here.
        std::lock_guard feedLock(state->mutex);
        const std::vector<Status>& results = feed->watch->Results();
        for (size_t i = 0; i < results.size() && i < names.size(); ++i) {
            if (results[i].ok()) continue;
            state->last[i] = EndedEvent(names[i], results[i]);
            queue->Push(state->last[i]);
        }
    }
    feeds_.emplace(key, feed);
    return Subscription{feed, std::move(queue)};
}

void StreamHub::Unsubscribe(const Subscription& subscription) {
    std::unique_ptr<Watch> watch;  // deleted outside the locks: its callbacks take the feed's
    {
        std::lock_guard lock(mutex_);
        std::lock_guard feedLock(subscription.feed->state->mutex);
        auto& queues = subscription.feed->state->queues;
        std::erase(queues, subscription.queue);
        if (!queues.empty()) return;
        // After Stop the key may be missing from feeds_ or belong to a newer feed, which must keep
        // its watch; hence the comparison of the feed itself.
        auto found = feeds_.find(subscription.feed->key);
        if (found == feeds_.end() || found->second != subscription.feed) return;
        watch = std::move(subscription.feed->watch);
        feeds_.erase(found);
    }
    if (watch) counters_.watches.fetch_sub(1);
}

void StreamHub::Stop() {
    // Swapping the map out lets the watches be deleted without holding mutex_. Each one is moved
    // out of its feed and dies at the end of its turn in the loop, after the feed's lock is
    // released.
    std::map<std::string, std::shared_ptr<Feed>> feeds;
    {
        std::lock_guard lock(mutex_);
        feeds.swap(feeds_);
    }
    for (auto& [key, feed] : feeds) {
        std::unique_ptr<Watch> watch = std::move(feed->watch);
        {
            std::lock_guard feedLock(feed->state->mutex);
            for (const auto& q : feed->state->queues) q->Finish();
            feed->state->queues.clear();
        }
        if (watch) counters_.watches.fetch_sub(1);
    }
}

}  // namespace oxqel::web
