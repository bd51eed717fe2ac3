// A recursive mutex with timed lock: the thread that holds it may lock it again and must unlock
// it as often. Taking and releasing a free mutex is one atomic operation each, with no system
// call; a contended one waits on an event, so its time-out is measured on the default clock
// (platform/clock.h). Before it sleeps, a contended lock watches the mutex for up to 100
// microseconds, as holders keep it only briefly.
#pragma once

#include <atomic>
#include <cstdint>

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
    // Takes the free mutex for self; false when another thread holds it.
    bool TryTake(uintptr_t self) {
        uintptr_t none = 0;
        // Sequentially consistent also when it fails: a waiter's look at the mutex must be
        // ordered after its registration in waiters_.
        return owner_.compare_exchange_strong(none, self);
    }
    bool LockContended(uintptr_t self, uint32_t timeoutMs);

    std::atomic<uintptr_t> owner_{0};   // a token of the holding thread, 0 when free
    uint32_t depth_ = 0;                // touched only by the holder
    std::atomic<uint32_t> waiters_{0};  // threads asleep, or about to sleep, on released_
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
