#include "bridge.h"

#include <chrono>
#include <set>

#include "bridge_log.h"
#include "topics.h"

namespace oxqel::bridge {

namespace {

// Messages taken from the queue at once.
constexpr size_t kBatch = 256;
// How often the status tells new counts of dropped or lost values, at most.
constexpr auto kStatusEvery = std::chrono::seconds(1);

}  // namespace

Bridge::Bridge(BridgeConfig config, std::string password)
    : config_(std::move(config)),
      statusTopic_(BridgeStatusTopic(config_.prefix, config_.broker.clientId)),
      queue_(config_.queueLimit) {
    LinkCallbacks callbacks;
    callbacks.connected = [this] { OnConnected(); };
    callbacks.disconnected = [this] { queue_.SetBrokerAway(true); };
    callbacks.message = [this](std::string_view topic, std::string_view payload, int,
                               bool retained) { OnMessage(topic, payload, retained); };
    link_ = std::make_unique<BrokerLink>(config_.broker, std::move(password), statusTopic_,
                                         BridgeOfflinePayload(), std::move(callbacks));
    link_->SetSubscriptions(SetSubscriptions(config_));
    statusSlot_ = queue_.Add(statusTopic_, 1, true);
    for (const TargetConfig& t : config_.targets) {
        targets_.push_back(std::make_unique<TargetBridge>(t, config_, queue_, *link_, counters_));
    }
}

Bridge::~Bridge() { Stop(); }

std::vector<std::string> Bridge::SetSubscriptions(const BridgeConfig& config) {
    const TopicForm form(config.topicForm);
    std::set<std::string> topics;
    for (const TargetConfig& t : config.targets) {
        if (t.writable.empty()) continue;
        std::string node = "+";
        if (!t.name.empty()) {
            node = t.name;
        } else if (t.address.netId) {
            node = t.target.substr(0, t.target.rfind(':'));
        }
        topics.insert(form.Base(config.prefix, node, t.address.port) + "/+/set");
    }
    return {topics.begin(), topics.end()};
}

bool Bridge::Start(std::string* why) {
    // The targets know their topics before the first message from the broker can come.
    for (auto& t : targets_) t->Start();
    if (!link_->Start(why)) {
        for (auto& t : targets_) t->Stop();
        return false;
    }
    publisher_ = std::thread([this] { PublishLoop(); });
    return true;
}

void Bridge::Stop() {
    if (!publisher_.joinable()) return;
    for (auto& t : targets_) t->Stop();
    // What the targets said last goes out first, if the broker is there to take it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (link_->Connected() && queue_.Queued() > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopping_ = true;
    queue_.Wake();
    publisher_.join();
    link_->Stop(statusTopic_, BridgeOfflinePayload(), 2000);
}

BridgeCounters Bridge::Counters() const {
    BridgeCounters c;
    c.published = published_.load();
    c.queued = queue_.Queued();
    c.dropped = queue_.Dropped();
    c.lost = counters_.lost.load();
    return c;
}

void Bridge::OnConnected() {
    queue_.SetBrokerAway(false);
    queue_.Set(statusSlot_, BridgeOnlinePayload(Counters(), NowStamp()), true);
    queue_.StartSweep();
}

void Bridge::OnMessage(std::string_view topic, std::string_view payload, bool retained) {
    for (auto& t : targets_) {
        std::string_view level;
        if (t->Owns(topic, &level)) {
            t->Write(topic, level, payload, retained);
            return;
        }
    }
    // Under another bridge's targets, or of a target not known yet: not this bridge's to answer.
}

void Bridge::PublishLoop() {
    std::vector<PublishQueue::Message> batch;
    batch.reserve(kBatch);
    uint64_t toldDropped = 0, toldLost = 0;
    auto toldAt = std::chrono::steady_clock::now();
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        if (now - toldAt >= kStatusEvery) {
            const BridgeCounters c = Counters();
            if (c.dropped != toldDropped || c.lost != toldLost) {
                queue_.Set(statusSlot_, BridgeOnlinePayload(c, NowStamp()), true);
                toldDropped = c.dropped;
                toldLost = c.lost;
            }
            toldAt = now;
        }
        if (!link_->WaitReady(200)) continue;
        queue_.Wait(std::chrono::milliseconds(200));
        if (!link_->Connected()) continue;  // what waits stays in its place in the queue
        batch.clear();
        queue_.Take(&batch, kBatch);
        for (const PublishQueue::Message& m : batch) {
            // A message the link cannot take now goes out with the sweep of the next connection.
            if (!link_->Publish(*m.topic, m.payload, m.qos, m.retain)) break;
            published_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

}  // namespace oxqel::bridge
