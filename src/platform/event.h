// Events that cost no descriptor until one is asked for: the signal is a word of memory, so a Set
// whose waiter is not asleep costs no system call, TryWait takes a signal without one, and Wait
// sleeps on the word itself (a futex). An eventfd is made only when someone asks for it (WaitFd:
// to wait for the event beside a socket, platform/wait.h), or while a wait measured on a clock
// moved by hand sleeps on it; from then on every Set writes it, so it polls readable whenever
// the event is signalled. It may also poll readable for a signal already taken or reset; a wait
// that meets such a stale wake-up drains it and waits on. Set, Reset and Wait are safe from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wait.h"

namespace oxqel {

enum class EventReset {
    kManual,  // stays signalled until Reset; releases every waiter
    kAuto,    // a wait that is released takes the signal: one waiter per Set
};

class Event final : public Waitable {
public:
    explicit Event(EventReset reset, bool signalled = false);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // False once the system could not make the descriptor asked for; CreateError tells why.
    bool Valid() const { return createError_.load(std::memory_order_relaxed) == 0; }
    uint32_t CreateError() const { return createError_.load(std::memory_order_relaxed); }

    // Both return true.
    bool Set();
    bool Reset();
    [[nodiscard]] WaitResult Wait(uint32_t timeoutMs, uint32_t* systemError = nullptr);
    // Whether the event is signalled now, taking an auto-reset signal; never blocks, never makes
    // a system call.
    bool TryWait();

    // Makes the descriptor at the first call; -1 when the system could not.
    int WaitFd() const override;
    bool Acquire() override;

private:
    class Sleeper;

    // Takes the auto-reset signal, or sees the manual one; false when there is none.
    bool TakeSignal();
    WaitResult SleepOnWord(uint32_t timeoutMs);
    WaitResult SleepOnFd(uint32_t timeoutMs, uint32_t* systemError);

    const EventReset reset_;
    mutable std::atomic<int> fd_{-1};
    mutable std::atomic<uint32_t> createError_{0};
    // The signal (the futex word) and the threads asleep on it in Wait.
    std::atomic<uint32_t> signalled_;
    std::atomic<uint32_t> wordSleepers_{0};
};

}  // namespace oxqel
