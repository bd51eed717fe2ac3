// A recursive mutex with timed lock: the thread that holds it may lock it again and must unlock
// it as often. An uncontended lock costs no system call; a contended one waits on an event, so
// its time-out is measured on the default clock (platform/clock.h). Before it sleeps, a contended
// lock watches the mutex for up to 100 microseconds, as holders keep it only briefly.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/event.h"
#include "platform/wait.h"

namespace oxqel {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Returns whether the mutex was obtained within timeoutMs (kWaitInfinite: for ever).
    [[nodiscard]] bool Lock(uint32_t timeoutMs);
    // Returns false, changing nothing, when the calling thread does not hold the mutex.
    bool Unlock();

private:
    bool TryTake(std::thread::id self);  // with state_ held

    std::mutex state_;
    std::thread::id owner_;  // guarded by state_
    std::atomic<uint32_t> depth_{0};  // changed under state_; read without it while spinning
    uint32_t waiters_ = 0;   // guarded by state_
    Event released_{EventReset::kAuto};
};

// Holds a Mutex for the life of a scope, if it was obtained in time.
class MutexLock {
public:
    MutexLock(Mutex& mutex, uint32_t timeoutMs) : mutex_(mutex), owns_(mutex.Lock(timeoutMs)) {}
    ~MutexLock() { Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    explicit operator bool() const { return owns_; }
    // Releases early; the destructor then does nothing.
    void Unlock() {
        if (owns_) (void)mutex_.Unlock();
        owns_ = false;
    }

private:
    Mutex& mutex_;
    bool owns_;
};

}  // namespace oxqel
