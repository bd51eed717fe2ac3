// Watching for something for a bounded time before sleeping for it: on a machine where waking a
// sleeping thread costs tens of microseconds, a thread that expects news within a few of them
// looks again and again instead. Each step is the processor's pause instruction, and now and
// then the processor is given away: the thread that brings the news may be waiting for this
// very processor.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace oxqel {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A bounded spin: Next pauses (or yields every yieldEvery steps) and says whether the time is
// not yet over. The clock is read every checkEvery steps, as reading it costs more than a pause.
class SpinWait {
public:
    explicit SpinWait(std::chrono::nanoseconds budget, unsigned yieldEvery = 16,
                      unsigned checkEvery = 64)
        : end_(std::chrono::steady_clock::now() + budget),
          yieldEvery_(yieldEvery),
          checkEvery_(checkEvery) {}

    bool Next() {
        ++steps_;
        if (steps_ % yieldEvery_ == 0) {
            std::this_thread::yield();
        } else {
            CpuRelax();
        }
        return steps_ % checkEvery_ != 0 || !Over();
    }
    bool Over() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
    unsigned yieldEvery_;
    unsigned checkEvery_;
    unsigned steps_ = 0;
};

// Calls ready() until it returns true or budgetUs have passed; true when it did. A budget of 0
// asks once.
template <typename Ready>
bool SpinUntil(uint32_t budgetUs, Ready&& ready, unsigned yieldEvery = 16,
               unsigned checkEvery = 64) {
    if (ready()) return true;
    if (budgetUs == 0) return false;
    SpinWait spin(std::chrono::microseconds(budgetUs), yieldEvery, checkEvery);
    while (spin.Next()) {
        if (ready()) return true;
    }
    return ready();
}

}  // namespace oxqel
