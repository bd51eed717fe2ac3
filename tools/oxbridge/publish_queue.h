// What waits to go to the broker: one slot per topic with its newest message, and the queue of
// changed topics in the order they changed, newest message per topic. While the broker is away
// the queue holds at most `limit` topics: a change of another topic is then counted as dropped:
// it loses its place in the order, and the topic's newest message goes out with the pass over the
// topics that follows the queue instead.
// On every connection the broker is given the newest message of every topic again (a sweep),
// since a broker that restarted may have lost its retained messages, and a message handed over
// just before the connection broke may be lost.
//
// Safe for concurrent use: any thread sets messages; one thread (the publisher) takes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace oxqel::bridge {

class PublishQueue {
public:
    explicit PublishQueue(size_t limit) : limit_(limit) {}

    // A topic to publish to; its id for Set.
    uint32_t Add(std::string topic, int qos, bool retain);
    // The newest message of a topic. urgent: goes out before every other and takes a place in the
    // queue even when it is full (status messages, few and small).
    void Set(uint32_t id, std::string payload, bool urgent = false);

    struct Message {
        const std::string* topic;  // lives as long as the queue
        std::string payload;
        int qos;
        bool retain;
    };
    // Appends at most max messages to send to out: the queued topics in the order they changed,
    // then those of a pass: every topic in a sweep, else the topics whose change was dropped.
    // Returns how many.
    size_t Take(std::vector<Message>* out, size_t max);
    // Every topic's newest message goes out again, after the changes waiting.
    void StartSweep();
    // Whether the broker is away (as it is at the start): the bound holds while it is.
    void SetBrokerAway(bool away);
    // Waits until there is something to take, Wake is called, or the time passed.
    void Wait(std::chrono::milliseconds limit);
    void Wake();

    size_t Queued() const;
    uint64_t Dropped() const;

private:
    struct Slot {
        std::string topic;
        std::string payload;  // the newest message; empty: none yet
        int qos = 0;
        bool retain = true;
        bool queued = false;
        bool unsent = false;      // its change was dropped: the newest message waits for a pass
        uint64_t sentInPass = 0;  // a topic goes out once in a pass, also when it changed meanwhile
    };
    bool HasWork() const { return !order_.empty() || pass_ < slots_.size() || dropsSincePass_; }

    const size_t limit_;
    mutable std::mutex lock_;
    std::condition_variable work_;
    std::deque<Slot> slots_;       // never shrinks: ids and topics stay valid
    std::deque<uint32_t> order_;   // the queued slots, oldest change first
    size_t pass_ = SIZE_MAX;       // next slot of the pass over the topics; past the end: none
    bool sweep_ = false;           // the pass takes every topic, not only the unsent ones
    uint64_t passes_ = 0;          // the number of the pass going on
    bool dropsSincePass_ = false;  // a change was dropped since the pass began
    bool away_ = true;
    uint64_t dropped_ = 0;
    bool woken_ = false;
};

}  // namespace oxqel::bridge
