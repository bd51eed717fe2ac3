// Events on eventfd: signalled while the counter is non-zero, so an event can be waited for
// beside a socket (platform/wait.h). Set, Reset and Wait are safe from any thread.
//
// An auto-reset event keeps its signal in a word of memory: a Set whose waiter is not asleep
// (it is spinning, or has not begun to wait) costs no system call, TryWait takes a signal
// without one, and Wait sleeps on the word itself (a futex). The descriptor is written only once
// someone has asked for it (WaitFd), or while a wait measured on a clock moved by hand sleeps
// on it, so it polls readable whenever the event is signalled; it may also poll readable for a
// signal already taken, and a wait that meets such a stale wake-up drains it and waits on.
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

    // False when the system could not create the descriptor; CreateError tells why.
    bool Valid() const { return fd_ >= 0; }
    uint32_t CreateError() const { return createError_; }

    // Both return false only for an event that is not Valid.
    bool Set();
    bool Reset();
    [[nodiscard]] WaitResult Wait(uint32_t timeoutMs, uint32_t* systemError = nullptr);
    // Whether the event is signalled now, taking an auto-reset signal; never blocks. No system
    // call for an auto-reset event.
    bool TryWait();

    int WaitFd() const override;
    bool Acquire() override;

private:
    class Sleeper;

    // Takes the auto-reset signal from the word; false when there is none.
    bool TakeSignal();
    WaitResult SleepOnWord(uint32_t timeoutMs);
    WaitResult SleepOnFd(uint32_t timeoutMs, uint32_t* systemError);

    const EventReset reset_;
    int fd_;
    uint32_t createError_ = 0;
    // Auto-reset only: the signal (the futex word), the threads asleep on it and on the
    // descriptor in Wait, and whether the descriptor was handed out (then every Set writes it).
    std::atomic<uint32_t> signalled_{0};
    std::atomic<uint32_t> wordSleepers_{0};
    std::atomic<uint32_t> fdSleepers_{0};
    mutable std::atomic<bool> exposed_{false};
};

}  // namespace oxqel
