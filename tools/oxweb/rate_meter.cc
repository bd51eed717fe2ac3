/*
 * Counts events in a ring of one-second slots under a mutex and averages the finished seconds. A
 * slot is cleared when a new second first claims it, so no timer is needed.
 */
#include "rate_meter.h"

namespace oxqel::web {

int64_t RateMeter::Second(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void RateMeter::Add(uint64_t count) {
    const int64_t now = Second(Clock::now());
    const size_t slot = static_cast<size_t>(now % (kSeconds + 1));
    std::lock_guard lock(mutex_);
    if (seconds_[slot] != now) {
        seconds_[slot] = now;
        counts_[slot] = 0;
    }
    counts_[slot] += count;
}

double RateMeter::PerSecond() const {
    const int64_t now = Second(Clock::now());
    uint64_t sum = 0;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < counts_.size(); ++i) {
        // The running second is still filling and is left out: at second 100 the sum covers 90 to
        // 99. The tags also keep out slots left over from before a quiet spell.
        if (seconds_[i] < now && seconds_[i] >= now - kSeconds) sum += counts_[i];
    }
    return static_cast<double>(sum) / kSeconds;
}

}  // namespace oxqel::web
