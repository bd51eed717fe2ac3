#include "platform/mutex.h"

#include <chrono>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/spin.h"

namespace oxqel {
namespace {

// How long a contended lock keeps looking before it sleeps: a holder usually lets go within a
// few microseconds, and a sleep with its wake-up costs more than that.
constexpr auto kSpinFor = std::chrono::microseconds(100);

// A token per thread that no other living thread has: the address of a thread-local byte.
uintptr_t ThreadToken() {
    thread_local char token;
    return reinterpret_cast<uintptr_t>(&token);
}

}  // namespace

bool Mutex::Lock(uint32_t timeoutMs) {
    const uintptr_t self = ThreadToken();
    if (TryTake(self)) {
        depth_ = 1;
        return true;
    }
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    if (timeoutMs == 0) return false;
    if (!LockContended(self, timeoutMs)) return false;
    depth_ = 1;
    return true;
}

bool Mutex::LockContended(uintptr_t self, uint32_t timeoutMs) {
    // Watch until the mutex looks free or the spin time is over; the time is checked after
    // every miss, so that other threads taking it first cannot keep this one spinning past it.
    SpinWait spin(kSpinFor);
    while (spin.Next()) {
        if (owner_.load(std::memory_order_relaxed) == 0 && TryTake(self)) return true;
    }
    Clock& clock = DefaultClock();
    const bool finite = timeoutMs != kWaitInfinite;
    const uint64_t deadline = finite ? clock.MonotonicMs() + timeoutMs : 0;
    // Registered before the last look, so an Unlock after that look sees a waiter and signals.
    waiters_.fetch_add(1);
    for (;;) {
        if (TryTake(self)) break;
        uint32_t waitMs = kWaitInfinite;
        if (finite) {
            const uint64_t now = clock.MonotonicMs();
            waitMs = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        }
        // Once the time is over the answer is no, even if the mutex came free at that moment:
        // a caller that saw its time-out pass can rely on not holding it.
        if (released_.Wait(waitMs) != WaitResult::kFirst) {
            waiters_.fetch_sub(1);
            return false;
        }
    }
    waiters_.fetch_sub(1);
    return true;
}

bool Mutex::Unlock() {
    if (owner_.load(std::memory_order_relaxed) != ThreadToken() || depth_ == 0) return false;
    if (--depth_ > 0) return true;
    owner_.store(0, std::memory_order_seq_cst);
    // The signal stays until a waiter takes it, so a release is never lost between a waiter's
    // look at the mutex and its wait.
    if (waiters_.load(std::memory_order_seq_cst) != 0) (void)released_.Set();
    return true;
}

}  // namespace oxqel
