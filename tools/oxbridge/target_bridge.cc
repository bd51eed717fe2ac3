/*
 * Connects one target with the broker in both directions, on two threads of its own. The
 * supervisor opens the client, expands the configured names and starts the watches; their events
 * pass through OnEvent, Publish and Offer into the publish queue. Set messages go the other way:
 * Owns recognizes the topic, Write checks and queues the request, and the writer thread carries it
 * out and answers over the link. lock_ guards the base topic, the status, the client pointer and
 * the variable table, writeLock_ the waiting writes.
 */
#include "target_bridge.h"

#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/texts.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_set>

#include "bridge_log.h"
#include "broker_link.h"
#include "oxqel/internal/net_id_text.h"
#include "payloads.h"

namespace oxqel::bridge {

namespace {

// Each failed attempt doubles the pause: 0.5, 1, 2, 4, 8 and then 10 seconds, until every group
// due has been dealt with and it starts at 0.5 again.
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kLastRetry = std::chrono::seconds(10);

// Codes that say the server (or the way to it) is not there now, rather than refusing a name.
bool Unreachable(uint32_t code) {
    // Decides between trying again and giving up on a name: for these codes Expand and WatchGroup
    // return false and the supervisor pauses, while other errors are logged and passed over.
    return code == kRovErrTargetPortNotFound || code == kRovErrTargetMachineNotFound ||
           code == kRovErrNotConnected || code == kRovErrMailboxFull ||
           code == kRovErrRouterNotActivated || code == kRovErrPortDisabled ||
           code == kRovErrSystemError || code == kRovErrNoLinkToNode || code == kQelErrTimeout;
}

// Makes the keys by which names are compared without regard to case. The cast to unsigned char is
// needed because toupper is undefined for negative values.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TargetBridge::TargetBridge(const TargetConfig& config, const BridgeConfig& bridge,
                           PublishQueue& queue, BrokerLink& link, TargetCounters& counters)
    : config_(config),
      prefix_(bridge.prefix),
      form_(bridge.topicForm),
      queue_(queue),
      link_(link),
      counters_(counters) {
    // Each Group points at its entry in config_, so that list must stay unchanged for the life of
    // this object.
    for (const VariableGroup& g : config_.groups)
        groups_.push_back(Group{&g, {}, nullptr, nullptr, false});
}

TargetBridge::~TargetBridge() { Stop(); }

std::string TargetBridge::What() const {
    return "target " +
           (config_.name.empty() ? config_.target : config_.name + " (" + config_.target + ")");
}

void TargetBridge::Start() {
    // The topics are known before the target answers when its node is named; for this node, the
    // store says its net id as the client takes it.
    if (!config_.name.empty()) {
        KnowBase(config_.name);
    } else if (config_.address.netId) {
        KnowBase(NetIdText(*config_.address.netId));
    } else if (RovNetId_ own{}; OrxRegReadLocalMachineId(own)) {
        KnowBase(NetIdText(own));
    }
    supervisor_ = std::thread([this] { Supervise(); });
    writer_ = std::thread([this] { WriteLoop(); });
}

// The order matters. Once the supervisor is joined, nobody starts a watch or replaces client_;
// then the writer finishes the write it is in, and only then are the watches ended. A second call,
// as from the destructor, finds no joinable thread and no client and does no harm.
void TargetBridge::Stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
    {
        std::lock_guard<std::mutex> lock(writeLock_);
        writesEnd_ = true;
    }
    writeWake_.notify_all();
    if (writer_.joinable()) writer_.join();
    std::shared_ptr<Client> client;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Taken out under the lock, but the watches end without it, since OnEvent takes the same
        // lock.
        client = std::move(client_);
    }
    // Deleting the notifications of a server that is gone waits for nobody for long.
    if (client) (void)client->SetTimeout(500);
    for (Group& g : groups_) g.watch.reset();
}

// Fixes the base topic once; later calls return true and leave it as it is. False means the topic
// is not usable, and then neither the status nor the variables get a slot.
bool TargetBridge::KnowBase(const std::string& node) {
    const std::string base = form_.Base(prefix_, node, config_.address.port);
    std::lock_guard<std::mutex> lock(lock_);
    if (!base_.empty()) return true;
    if (std::string p = TopicProblem(base, "the topic " + base); !p.empty()) {
        Say(What() + ": " + p + "; nothing is published for it");
        return false;
    }
    base_ = base;
    statusSlot_ = queue_.Add(base_ + "/" + std::string(kStatusLevel), 1, true);
    // A status set before the base was known, such as "router gone", had no topic to go to and is
    // sent now.
    if (!status_.empty()) queue_.Set(statusSlot_, StatusPayload(status_, NowStamp()), true);
    return true;
}

// Takes lock_ itself, so a caller must not hold it. Repeating the current status neither publishes
// nor logs anything.
void TargetBridge::SetStatus(const std::string& status) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (status == status_) return;
        status_ = status;
        if (!base_.empty()) queue_.Set(statusSlot_, StatusPayload(status, NowStamp()), true);
    }
    Say(What() + ": " + status);
}

void TargetBridge::Pause(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    // Only stopping cuts the pause short; a wish to expand again stays in expandAgain_ until the
    // loop comes round.
    wake_.wait_for(lock, limit, [&] { return stopping_; });
}

bool TargetBridge::Connect() {
    ClientOptions options;
    options.target = config_.target;
    options.name = "oxbridge";
    auto opened = Client::Open(options);
    if (!opened.ok()) {
        const std::string problem = "no router: " + opened.status().message();
        // Said once for as long as the reason stays the same, so retries do not fill the log.
        if (problem != lastProblem_) Say(What() + ": " + problem);
        lastProblem_ = problem;
        SetStatus("router gone");
        return false;
    }
    std::shared_ptr<Client> client(std::move(*opened));
    // An unnamed target takes the net id of the opened client as its node. The client is stored
    // only after the base is known, because VariableFor builds its topics from it.
    if (!KnowBase(config_.name.empty() ? NetIdText(client->TargetAddress().netId) : config_.name))
        return false;
    std::lock_guard<std::mutex> lock(lock_);
    client_ = std::move(client);
    return true;
}

void TargetBridge::Supervise() {
    auto retry = kFirstRetry;
    bool down = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (stopping_) return;
        }
        // Read without the lock: this thread alone sets client_, and Stop takes it away only after
        // joining this thread.
        if (!client_ && !Connect()) {
            Pause(retry);
            retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
            continue;
        }
        bool again = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Cleared before the groups are worked through, so that a server coming back meanwhile
            // sets it anew and the wait at the end of the loop returns at once.
            again = std::exchange(expandAgain_, false);
        }
        bool reached = true;
        for (Group& g : groups_) {
            // Due are groups not yet tried and, after the server came back, those with patterns,
            // whose matches may differ now, and those left without a watch. WatchGroup stands
            // before reached in the expression so that a failure in one group does not skip the
            // ones after it.
            if (!g.tried || (again && !g.config->patterns.empty()) || (again && !g.watch))
                reached = WatchGroup(g) && reached;
        }
        if (!reached) {
            down = true;
            SetStatus("server gone");
            Pause(retry);
            retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
            continue;
        }
        retry = kFirstRetry;
        // Only after an outage seen by this loop; otherwise it could overwrite a "server gone"
        // that an event has just set.
        if (down) SetStatus("online");
        down = false;
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [&] { return stopping_ || expandAgain_; });
    }
}

bool TargetBridge::Expand(const Group& g, std::vector<std::string>* names) {
    names->clear();
    std::unordered_set<std::string> keys;
    const auto add = [&](const std::string& name) {
        if (keys.insert(Upper(name)).second) names->push_back(name);
    };
    for (const std::string& name : g.config->names) add(name);
    for (const std::string& pattern : g.config->patterns) {
        auto symbols = client_->Symbols(pattern);
        if (!symbols.ok()) {
            if (Unreachable(symbols.code())) return false;
            Say(What() + ": the symbols matching " + pattern + ": " + symbols.status().message());
            continue;
        }
        for (const SymbolInfo& s : *symbols) add(s.name);
    }
    return true;
}

// Returns false only when the server cannot be reached. True means there is nothing to retry now,
// which includes a group without usable names and a watch the server refused.
bool TargetBridge::WatchGroup(Group& g) {
    std::vector<std::string> names;
    if (!Expand(g, &names)) return false;
    // The same names in the same order leave the running watch alone.
    if (g.tried && g.watch && names == g.names) return true;
    // Entry i of variables belongs to entry i of watched, which is how an event's index finds its
    // variable, so both lists must grow together. The callback shares ownership, so an old watch
    // keeps its own binding while a new one is being set up.
    auto binding = std::make_shared<Binding>();
    std::vector<std::string> watched;
    for (const std::string& name : names) {
        if (Variable* v = VariableFor(name, g.config)) {
            binding->variables.push_back(v);
            watched.push_back(name);
        }
    }
    g.tried = true;
    g.names = names;
    if (watched.empty()) {
        Say(What() + ": no variable to watch in a group (" + std::to_string(names.size()) +
            " names)");
        g.watch.reset();
        return true;
    }
    auto watch = client_->Watch(watched, g.config->watch,
                                [this, binding](const WatchEvent& e) { OnEvent(*binding, e); });
    if (!watch.ok()) {
        if (Unreachable(watch.code())) {
            // Makes the supervisor take up this group again after its pause.
            g.tried = false;
            return false;
        }
        Say(What() + ": cannot watch " + watched[0] +
            (watched.size() > 1 ? " and the others" : "") + ": " + watch.status().message());
        g.watch.reset();
        return true;
    }
    const std::vector<Status>& results = (*watch)->Results();
    // A watch can succeed as a whole while single names in it fail; those are only logged.
    for (size_t i = 0; i < results.size() && i < watched.size(); ++i) {
        if (!results[i].ok())
            Say(What() + ": " + EscapeText(watched[i]) + ": " + results[i].message());
    }
    g.watch = std::move(*watch);  // the watch before ends here: it sends nothing more
    g.binding = std::move(binding);
    return true;
}

// Finds the variable or creates it with its topic. The first group to use a name owns it, and a
// later group gets null, so two groups never feed one topic. Bindings, leaves and byName_ hold
// plain pointers to the entries of variables_, which therefore must not move or be removed.
TargetBridge::Variable* TargetBridge::VariableFor(const std::string& name,
                                                  const VariableGroup* group) {
    const std::string key = Upper(name);
    std::lock_guard<std::mutex> lock(lock_);
    if (auto it = byName_.find(key); it != byName_.end()) {
        if (it->second->group == group) return it->second;
        Say(What() + ": " + EscapeText(name) +
            " is published by a group before; left out of a later one");
        return nullptr;
    }
    std::string topic = base_ + "/" + EscapeLevel(name);
    if (topic.size() > kMaxTopicBytes) {
        Say(What() + ": the topic of " + EscapeText(name.substr(0, 64)) +
            "... is too long; it is not published");
        return nullptr;
    }
    Variable& v = variables_.emplace_back();
    v.name = name;
    v.group = group;
    v.slot = queue_.Add(std::move(topic), group->qos, group->retain);
    byName_.emplace(key, &v);
    return &v;
}

// Must not hold lock_ when it calls SetStatus, Publish or MarkStale's callers in turn; the branch
// for a returned server takes the lock only after SetStatus has released it.
void TargetBridge::OnEvent(const Binding& b, const WatchEvent& e) {
    switch (e.kind) {
        case WatchEvent::Kind::kValue:
            if (e.index < b.variables.size()) Publish(*b.variables[e.index], e.value, e.timeStamp);
            return;
        case WatchEvent::Kind::kGone:
            SetStatus(e.cause == WatchEvent::Cause::kRouter ? "router gone" : "server gone");
            for (Variable* v : b.variables) MarkStale(*v);
            return;
        case WatchEvent::Kind::kBack: {
            SetStatus("online");
            // A server that came back may have a table of other names.
            std::lock_guard<std::mutex> lock(lock_);
            expandAgain_ = true;
            wake_.notify_all();
            return;
        }
        case WatchEvent::Kind::kEnded:
            Say(What() + ": " + EscapeText(e.name) + " is watched no more: " + e.status.message());
            if (e.index < b.variables.size()) MarkStale(*b.variables[e.index]);
            return;
        case WatchEvent::Kind::kLost:
            counters_.lost.fetch_add(e.count);
            if (!saidLost_)
                Say(What() +
                    ": samples came faster than they were published; the status counts them as "
                    "lost");
            // Logged once per target; the counter goes on counting every loss.
            saidLost_ = true;
            return;
    }
}

// Sends a value whole, or with split each leaf on a topic of its own. The variables of the leaves
// are remembered with their paths, so the lookup by name is repeated only when the paths change.
void TargetBridge::Publish(Variable& v, const Value& value, int64_t stamp) {
    if (!v.group->split || value.IsPlain()) {
        Offer(v, value.ToJson(), stamp);
        return;
    }
    const std::vector<Value::Leaf> leaves = value.Leaves();
    bool same = v.leafPaths.size() == leaves.size();
    for (size_t i = 0; same && i < leaves.size(); ++i) same = v.leafPaths[i] == leaves[i].path;
    if (!same) {  // the first value, or one of another shape (a new table)
        v.leaves.clear();
        v.leafPaths.clear();
        for (const Value::Leaf& leaf : leaves) {
            // Null is stored too, for a leaf that another group owns or whose topic is too long,
            // so that the indexes keep matching those of the value's leaves.
            v.leaves.push_back(VariableFor(v.name + leaf.path, v.group));
            v.leafPaths.push_back(leaf.path);
        }
    }
    for (size_t i = 0; i < leaves.size(); ++i) {
        if (v.leaves[i]) Offer(*v.leaves[i], leaves[i].value->ToJson(), stamp);
    }
}

void TargetBridge::Offer(Variable& v, std::string json, int64_t stamp) {
    // In on-change mode an equal value is dropped only while the last one sent was good. After 5,
    // a second 5 is not sent; after 5 and then stale, a 5 goes out again and makes the topic good.
    if (v.group->watch.mode == WatchOptions::Mode::kOnChange && v.good && json == v.json) return;
    v.json = std::move(json);
    v.stamp = stamp;
    v.good = true;
    queue_.Set(v.slot, ValuePayload(v.json, UtcIsoTime(stamp), Quality::kGood));
}

void TargetBridge::MarkStale(Variable& v) {
    for (Variable* leaf : v.leaves) {
        // A leaf with an empty path leads back to the variable itself; without the second test
        // this would recurse without end.
        if (leaf && leaf != &v) MarkStale(*leaf);
    }
    // Nothing to mark when no value was ever sent or it is stale already. A variable published
    // only by its leaves has no JSON of its own and stops here.
    if (!v.good || v.json.empty()) return;
    v.good = false;
    // Repeats the last value with its own time stamp, so a reader sees how old it is.
    queue_.Set(v.slot, ValuePayload(v.json, UtcIsoTime(v.stamp), Quality::kStale));
}

// Accepts exactly one level between the base and /set. With base p/n/1 the topic p/n/1/x/set gives
// level x, while p/n/1/a/b/set is refused. The level is a view into topic and is valid only as
// long as that text.
bool TargetBridge::Owns(std::string_view topic, std::string_view* level) const {
    constexpr std::string_view kSet = "/set";
    std::lock_guard<std::mutex> lock(lock_);
    // Also guarantees that the index just behind the base, read next, lies inside the topic.
    if (base_.empty() || topic.size() <= base_.size() + 1 + kSet.size()) return false;
    if (topic.substr(0, base_.size()) != base_ || topic[base_.size()] != '/') return false;
    if (topic.substr(topic.size() - kSet.size()) != kSet) return false;
    const std::string_view middle =
        topic.substr(base_.size() + 1, topic.size() - base_.size() - 1 - kSet.size());
    if (middle.empty() || middle.find('/') != std::string_view::npos) return false;
    *level = middle;
    return true;
}

// With an empty writable list nothing may be written.
bool TargetBridge::MayWrite(std::string_view name) const {
    return std::any_of(config_.writable.begin(), config_.writable.end(),
                       [&](const std::string& pattern) { return NameMatchesWhole(pattern, name); });
}

// Only checks and queues; the slow call to the target is left to the writer thread, so the caller
// does not wait for it. Each refusal is answered at once on the topic's /result, except for an
// empty payload, which gets no answer.
void TargetBridge::Write(std::string_view topic, std::string_view level, std::string_view payload,
                         bool retained) {
    if (payload.empty()) return;  // what clears a retained message is no write
    const std::string resultTopic = std::string(topic) + "/result";
    if (retained) {
        Answer(resultTopic,
               Status(kQelErrInvalidParamAtServiceCall,
                      "a retained set message is not taken: it would be written again on every "
                      "connection"),
               std::string(level));
        return;
    }
    std::optional<std::string> name = UnescapeLevel(level);
    if (!name) {
        Answer(resultTopic,
               Status(kQelErrInvalidParamAtServiceCall,
                      "the name in the topic has a '%' without two hex digits after it"),
               std::string(level));
        return;
    }
    // The pattern is tested against the unescaped name, the same text that is later handed to the
    // client, so an escaped spelling cannot pass as another name.
    if (!MayWrite(*name)) {
        Answer(resultTopic,
               Status(kQelErrAccessDenied,
                      EscapeText(*name) + " may not be written: it matches no writable pattern of "
                                          "the target (nothing was written)"),
               *name);
        return;
    }
    if (payload.size() > kMaxWriteBytes) {
        Answer(resultTopic,
               Status(kQelErrInvalidParamAtServiceCall,
                      "the value is longer than 1 MiB (nothing was written)"),
               *name);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(writeLock_);
        // Bounds the memory held for a target that answers slowly. The refusal is sent below,
        // after the lock is released.
        if (writes_.size() < kMaxWaitingWrites) {
            writes_.push_back({*name, std::string(payload), resultTopic});
            writeWake_.notify_one();
            return;
        }
    }
    Answer(resultTopic,
           Status(kQelErrDeviceBusy, "too many writes are waiting (nothing was written)"), *name);
}

// Carries out the writes one at a time in the order they came, so of two writes to one variable
// the later one is done last.
void TargetBridge::WriteLoop() {
    for (;;) {
        PendingWrite w;
        {
            std::unique_lock<std::mutex> lock(writeLock_);
            writeWake_.wait(lock, [&] { return writesEnd_ || !writes_.empty(); });
            // Ending goes before waiting writes: those still in the queue are neither written nor
            // answered.
            if (writesEnd_) return;
            w = std::move(writes_.front());
            writes_.pop_front();
        }
        Result<Value> value = Value::FromJson(w.payload);
        if (!value.ok()) {
            Answer(w.resultTopic, value.status(), w.name);
            continue;
        }
        std::shared_ptr<Client> client;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The copy keeps the client alive during the write without holding lock_, which would
            // block status changes and Stop for as long as the target takes.
            client = client_;
        }
        Answer(w.resultTopic,
               client ? client->Write(w.name, *value)
                      : Status(kRovErrNotConnected, "the target's router is not there"),
               w.name);
    }
}

// Goes straight to the link rather than through the queue, because each result counts and the
// queue keeps only the newest message per topic. It is not retained, and without a broker
// connection the result remains only in the log.
void TargetBridge::Answer(const std::string& topic, const Status& status, const std::string& name) {
    const std::string text = QelGetResultText(status.code()).GetString();
    (void)link_.Publish(topic, WriteResultPayload(status.code(), text, status.detail()), 1, false);
    Say(What() + ": write " + EscapeText(name) + ": " + (status.ok() ? "done" : status.message()));
}

}  // namespace oxqel::bridge
