// Time as the library reads it: calendar time in 100-nanosecond units since 1 January 1601 UTC
// (the unit of every time stamp on the wire) and monotonic milliseconds for time-outs.
//
// Everything reads time through the process-wide default clock, so that unit tests can install
// a ManualClock and move time by hand. Waits with a time-out measure it on the default clock too:
// under a manual clock they end only when the clock is advanced past their deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace oxqel {

class Event;

// The Unix epoch, 1970-01-01 00:00:00 UTC, in 100 ns units since 1601-01-01 00:00:00 UTC.
inline constexpr int64_t kUnixEpoch100ns = 116444736000000000;

constexpr int64_t UnixTo100ns(int64_t seconds, int64_t nanoseconds) {
    return kUnixEpoch100ns + seconds * 10000000 + nanoseconds / 100;
}

class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Current calendar time, UTC, in 100 ns units since 1601.
    virtual int64_t Now100ns() const = 0;
    // Milliseconds that never go back; only differences are meaningful.
    virtual uint64_t MonotonicMs() const = 0;

    // A clock that runs by itself lets waits block in the system until their deadline. One that
    // moves only when told returns false, and sets every event registered below whenever it
    // moves, so that waiting threads look at their deadline again.
    virtual bool RunsByItself() const { return true; }
    virtual void AddMoveListener(Event&) {}
    virtual void RemoveMoveListener(Event&) {}

protected:
    // Not destroyed through this interface; a trivial destructor lets the system clock outlive
    // every thread that may still read it at exit.
    ~Clock() = default;
};

// The system's clocks: CLOCK_REALTIME and CLOCK_MONOTONIC.
class SystemClock final : public Clock {
public:
    constexpr SystemClock() = default;
    int64_t Now100ns() const override;
    uint64_t MonotonicMs() const override;
};

// A clock for tests: stands still until Advance moves both of its readings. Safe for use from
// several threads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t start100ns = kUnixEpoch100ns, uint64_t startMs = 0)
        : now100ns_(start100ns), nowMs_(startMs) {}

    int64_t Now100ns() const override;
    uint64_t MonotonicMs() const override;
    bool RunsByItself() const override { return false; }
    void AddMoveListener(Event& wake) override;
    void RemoveMoveListener(Event& wake) override;

    // Moves time forward and wakes the waits measured on this clock.
    void Advance(uint64_t ms);
    // Number of waits with a time-out currently measured on this clock; lets a test know that a
    // thread has begun its wait before it moves time.
    size_t WaiterCount() const;

private:
    mutable std::mutex mutex_;
    int64_t now100ns_;               // guarded by mutex_
    uint64_t nowMs_;                 // guarded by mutex_
    std::vector<Event*> listeners_;  // guarded by mutex_
};

// The clock everything reads; the system clock unless a test installed another.
Clock& DefaultClock();
// Installs clock as the default (null restores the system clock). The clock must outlive every
// wait that began while it was installed.
void SetDefaultClock(Clock* clock);

// Installs a clock for the life of a scope and then restores the previous one.
class ScopedDefaultClock {
public:
    explicit ScopedDefaultClock(Clock& clock);
    ~ScopedDefaultClock();
    ScopedDefaultClock(const ScopedDefaultClock&) = delete;
    ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace oxqel
