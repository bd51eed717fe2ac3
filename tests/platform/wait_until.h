// Waits in tests for another thread to reach a state: polls the condition until it holds or a
// generous limit passes, so a slow machine never turns into a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace oxqel::test {

template <typename Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A bound for waits that must end, far beyond any real delay.
inline constexpr uint32_t kGenerousMs = 30000;
// A bound for waits that are meant to time out, or to end at once: short, to keep tests quick.
inline constexpr uint32_t kShortMs = 20;

}  // namespace oxqel::test
