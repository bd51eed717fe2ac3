// The messages the router could not deliver to the logger's port for want of room, as the
// router counts them since the port registered. The logger reads the count now and then, not
// per message: once a second at most while messages come, once they stop (at the next wake of
// the main loop a second after the last look), every ten seconds when none come (the bound on
// all mailboxes can refuse a port that receives nothing), and at the end. What the count grew
// by since the last look becomes a line of the logger's own, so nothing is lost without a word.
// Safe for use from several threads: the receive thread and the main loop both ask.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace oxqel::logger {

class LostMessages {
public:
    // The router's count for the port now; nullopt when it cannot be asked.
    using Fetch = std::function<std::optional<uint64_t>()>;

    // nowMs: milliseconds that never go back. The port has just registered: its count is 0.
    LostMessages(Fetch fetch, std::function<uint64_t()> nowMs);

    // Each returns the messages lost since the count was last told (0 when none, or when it
    // was not read this time).
    // A message arrived (the receive thread).
    uint64_t Arrived();
    // The main loop woke.
    uint64_t Woke();
    // Reads the count whatever the time (at the end).
    uint64_t Now();
    // The router went away: the port's next registration counts from 0 again.
    void Restart();

    static constexpr uint64_t kBusyMs = 1000;   // between looks while messages come
    static constexpr uint64_t kIdleMs = 10000;  // between looks when none came

private:
    uint64_t Look(uint64_t now);

    Fetch fetch_;
    std::function<uint64_t()> nowMs_;
    std::mutex mutex_;
    uint64_t lookedAt_;     // guarded by mutex_, as are the two below
    uint64_t told_ = 0;     // the router's count as last told
    bool arrived_ = false;  // a message came since the last look
};

// The count of port on the router this process reaches.
LostMessages::Fetch RouterLostCount(uint16_t port);

}  // namespace oxqel::logger
