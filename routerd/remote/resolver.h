// Looks up host names away from the router's thread, so that a slow name server never holds up
// local routing. Answers come back in the order asked; Fd turns readable when one is ready.
// Ask and Take are called from one thread (the router's); the look-ups run on the resolver's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcp.h"

namespace oxqel::link {

class Resolver {
public:
    struct Answer {
        uint64_t ticket = 0;
        std::vector<tcp::Endpoint> endpoints;  // empty when the look-up failed
        std::string why;                       // then what went wrong
    };

    Resolver() = default;
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Opens the wake-up descriptor; the thread starts with the first question. False on failure.
    bool Open();
    int Fd() const { return wake_; }
    // Asks for host's addresses with port; the answer carries ticket. False without memory or
    // thread.
    bool Ask(uint64_t ticket, const std::string& host, uint16_t port);
    // The answers ready now.
    std::vector<Answer> Take();

private:
    struct Question {
        uint64_t ticket;
        std::string host;
        uint16_t port;
    };
    void Run();

    int wake_ = -1;
    std::mutex mutex_;
    std::condition_variable asked_;
    std::deque<Question> questions_;
    std::vector<Answer> answers_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace oxqel::link
