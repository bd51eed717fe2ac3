#include "platform/mutex.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace oxqel {
namespace {

// How long a contended lock keeps looking before it sleeps: a holder usually lets go within a
// few microseconds, and a sleep with its wake-up costs more than that.
constexpr auto kSpinFor = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

bool Mutex::TryTake(std::thread::id self) {
    if (depth_ == 0) {
        owner_ = self;
        depth_ = 1;
        return true;
    }
    if (owner_ != self) return false;
    ++depth_;
    return true;
}

bool Mutex::Lock(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard guard(state_);
        if (TryTake(self)) return true;
        if (timeoutMs == 0) return false;
    }
    const auto spinEnd = std::chrono::steady_clock::now() + kSpinFor;
    for (;;) {
        // Watch without the state lock until the mutex looks free or the spin time is over.
        // Now and then give the processor away: the holder may be waiting for this very one,
        // for a woken thread often runs where its waker ran.
        for (unsigned i = 1; depth_.load(std::memory_order_relaxed) != 0; ++i) {
            if (i % 16 == 0) {
                std::this_thread::yield();
            } else {
                CpuRelax();
            }
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= spinEnd) break;
        }
        std::lock_guard guard(state_);
        if (TryTake(self)) return true;
        // Checked after every miss, so that other threads taking it first cannot keep this one
        // spinning past its time.
        if (std::chrono::steady_clock::now() >= spinEnd) {
            ++waiters_;
            break;
        }
    }
    Clock& clock = DefaultClock();
    const bool finite = timeoutMs != kWaitInfinite;
    const uint64_t deadline = finite ? clock.MonotonicMs() + timeoutMs : 0;
    for (;;) {
        uint32_t waitMs = kWaitInfinite;
        if (finite) {
            const uint64_t now = clock.MonotonicMs();
            waitMs = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        }
        const WaitResult result = released_.Wait(waitMs);
        std::lock_guard guard(state_);
        // Once the time is over the answer is no, even if the mutex came free at that moment:
        // a caller that saw its time-out pass can rely on not holding it.
        if (result != WaitResult::kFirst) {
            --waiters_;
            return false;
        }
        // Another thread may have taken the mutex between the release and this wake-up; then
        // wait again for the rest of the time-out.
        if (TryTake(self)) {
            --waiters_;
            return true;
        }
    }
}

bool Mutex::Unlock() {
    std::lock_guard guard(state_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ > 0) return true;
    owner_ = std::thread::id();
    // The signal stays until a waiter takes it, so a release is never lost between a waiter's
    // look at the state and its wait.
    if (waiters_ > 0) released_.Set();
    return true;
}

}  // namespace oxqel
