// Events per second over the last ten whole seconds, for a gauge: Add from any thread, read
// when scraped.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace oxqel::web {

class RateMeter {
public:
    void Add(uint64_t count = 1);
    double PerSecond() const;

private:
    static constexpr int64_t kSeconds = 10;
    using Clock = std::chrono::steady_clock;
    static int64_t Second(Clock::time_point t);

    mutable std::mutex mutex_;
    // Counts of the seconds now - kSeconds .. now, each tagged with its second.
    std::array<uint64_t, kSeconds + 1> counts_{};
    std::array<int64_t, kSeconds + 1> seconds_{};
};

}  // namespace oxqel::web
