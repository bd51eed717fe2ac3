/*
 * Reads time from the kernel or from counters moved by hand, and picks which clock callers get. A
 * manual clock's mutex guards both counters and the listener list, so a reader sees a finished
 * step. The process-wide default is an atomic pointer, where null stands for the system clock.
 */
#include "oxqel/internal/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "platform/event.h"

namespace oxqel {
namespace {

constinit SystemClock gSystemClock;
std::atomic<Clock*> gDefaultClock{nullptr};

}  // namespace

int64_t SystemClock::Now100ns() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixTo100ns(ts.tv_sec, ts.tv_nsec);
}

uint64_t SystemClock::MonotonicMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 5 s and 250,999,999 ns give 5250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int64_t ManualClock::Now100ns() const {
    std::lock_guard lock(mutex_);
    return now100ns_;
}

uint64_t ManualClock::MonotonicMs() const {
    std::lock_guard lock(mutex_);
    return nowMs_;
}

void ManualClock::AddMoveListener(Event& wake) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(&wake);
}

void ManualClock::RemoveMoveListener(Event& wake) {
    std::lock_guard lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &wake), listeners_.end());
}

void ManualClock::Advance(uint64_t ms) {
    std::lock_guard lock(mutex_);
    nowMs_ += ms;
    now100ns_ += static_cast<int64_t>(ms) * 10000;
    // Set under the lock, so once RemoveMoveListener returns no Advance still touches that event
    // and its owner may destroy it.
    for (Event* wake : listeners_) wake->Set();
}

size_t ManualClock::WaiterCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

Clock& DefaultClock() {
    Clock* clock = gDefaultClock.load(std::memory_order_acquire);
    return clock ? *clock : gSystemClock;
}

void SetDefaultClock(Clock* clock) { gDefaultClock.store(clock, std::memory_order_release); }

// Nested scopes must end in reverse order, since each restores the pointer it found.
ScopedDefaultClock::ScopedDefaultClock(Clock& clock)
    : previous_(gDefaultClock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedDefaultClock::~ScopedDefaultClock() { SetDefaultClock(previous_); }

}  // namespace oxqel
