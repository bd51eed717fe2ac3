/*
 * Keeps the newest message of each topic in a slot and decides in which order the slots go out.
 * Set stores a message and either queues its slot or, when the queue is full, marks it unsent;
 * Take empties the queue first and then walks the slots in a pass that picks up the rest. One
 * mutex guards all the changing state, and passes are numbered so that a topic is not sent twice
 * in one.
 */
#include "publish_queue.h"

namespace oxqel::bridge {

uint32_t PublishQueue::Add(std::string topic, int qos, bool retain) {
    std::lock_guard<std::mutex> lock(lock_);
    Slot& s = slots_.emplace_back();
    s.topic = std::move(topic);
    s.qos = qos;
    s.retain = retain;
    // The id is the slot's index, which holds because slots are only ever appended.
    return static_cast<uint32_t>(slots_.size() - 1);
}

void PublishQueue::Set(uint32_t id, std::string payload, bool urgent) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        Slot& s = slots_[id];
        s.payload = std::move(payload);
        // A waiting topic keeps its place and merely gets the newer text; the publisher was
        // already told of it.
        if (s.queued) return;
        if (away_ && order_.size() >= limit_ && !urgent) {
            ++dropped_;
            s.unsent = true;
            // Asked before dropsSincePass_ is set, because that flag alone makes HasWork true.
            first = !HasWork();
            dropsSincePass_ = true;
        } else {
            s.queued = true;
            first = order_.empty();
            if (urgent) {
                order_.push_front(id);
            } else {
                order_.push_back(id);
            }
        }
    }
    if (first) work_.notify_one();
}

size_t PublishQueue::Take(std::vector<Message>* out, size_t max) {
    std::lock_guard<std::mutex> lock(lock_);
    size_t n = 0;
    while (n < max && !order_.empty()) {
        Slot& s = slots_[order_.front()];
        order_.pop_front();
        s.queued = false;
        s.unsent = false;
        s.sentInPass = passes_;
        // The payload is copied, not moved, since a later sweep needs it again.
        out->push_back({&s.topic, s.payload, s.qos, s.retain});
        ++n;
    }
    while (n < max) {
        if (pass_ >= slots_.size()) {
            // A topic sent in this pass whose next change was dropped is skipped until the pass
            // ends; this flag then starts another pass that finds it.
            if (!dropsSincePass_) break;
            // A pass over the topics whose change found the queue full.
            pass_ = 0;
            sweep_ = false;
            dropsSincePass_ = false;
            ++passes_;
        }
        Slot& s = slots_[pass_++];
        // A queued topic goes in its turn; one sent since the pass began has gone already.
        if (s.queued || s.payload.empty() || s.sentInPass == passes_ || !(sweep_ || s.unsent))
            continue;
        s.unsent = false;
        s.sentInPass = passes_;
        out->push_back({&s.topic, s.payload, s.qos, s.retain});
        ++n;
    }
    return n;
}

void PublishQueue::StartSweep() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        pass_ = 0;
        sweep_ = true;
        // May be cleared because the sweep visits every slot, the unsent ones included.
        dropsSincePass_ = false;
        ++passes_;
    }
    work_.notify_one();
}

void PublishQueue::SetBrokerAway(bool away) {
    std::lock_guard<std::mutex> lock(lock_);
    away_ = away;
}

void PublishQueue::Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    // woken_ keeps a Wake that came before this wait from being lost.
    work_.wait_for(lock, limit, [&] { return HasWork() || woken_; });
    woken_ = false;
}

void PublishQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        woken_ = true;
    }
    work_.notify_all();
}

size_t PublishQueue::Queued() const {
    std::lock_guard<std::mutex> lock(lock_);
    return order_.size();
}

uint64_t PublishQueue::Dropped() const {
    std::lock_guard<std::mutex> lock(lock_);
    return dropped_;
}

}  // namespace oxqel::bridge
