#include "platform/event.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/system_error.h"

namespace oxqel {
namespace {

// Reads the counter back to zero; false when it was zero already.
bool Drain(int fd) {
    eventfd_t value = 0;
    return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

uint32_t* Word(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while word holds expected, at most ms; returns at once when it does not.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected,
            ms == kWaitInfinite ? nullptr : &ts, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void Ring(int fd) {
    const eventfd_t one = 1;
    // Fails only when the counter is at its maximum, and then it polls readable anyway.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace

// The event's own sleep on its descriptor, for a clock moved by hand.
class Event::Sleeper final : public Waitable {
public:
    explicit Sleeper(Event& event) : event_(event) {}
    int WaitFd() const override { return event_.WaitFd(); }
    bool Acquire() override { return event_.Acquire(); }

private:
    Event& event_;
};

Event::Event(EventReset reset, bool signalled) : reset_(reset), signalled_(signalled ? 1 : 0) {}

Event::~Event() {
    if (const int fd = fd_.load(); fd >= 0) close(fd);
}

bool Event::TakeSignal() {
    if (reset_ == EventReset::kManual) return signalled_.load() != 0;
    uint32_t one = 1;
    return signalled_.compare_exchange_strong(one, 0);
}

// A thread that registered as a sleeper before the store is seen below, and one that registers
// after it sees the signal before it sleeps; a descriptor made after the store is written by
// WaitFd.
bool Event::Set() {
    if (signalled_.exchange(1) == 1) return true;  // whoever waits has been woken or will look
    if (const int fd = fd_.load(); fd >= 0) Ring(fd);
    if (wordSleepers_.load() != 0)
        FutexWake(signalled_, reset_ == EventReset::kManual ? INT_MAX : 1);
    return true;
}

bool Event::Reset() {
    signalled_.store(0);
    if (const int fd = fd_.load(); fd >= 0) (void)Drain(fd);
    return true;
}

bool Event::TryWait() { return TakeSignal(); }

WaitResult Event::Wait(uint32_t timeoutMs, uint32_t* systemError) {
    if (TakeSignal()) return WaitResult::kFirst;
    if (timeoutMs == 0) return WaitResult::kTimeout;
    // A clock moved by hand can only wake a wait that polls.
    if (!DefaultClock().RunsByItself()) return SleepOnFd(timeoutMs, systemError);
    return SleepOnWord(timeoutMs);
}

// Each wake-up looks for the signal before it looks at the time: a Set wakes one sleeper (every
// sleeper for a manual-reset event), which then takes the signal, unless a thread that did not
// sleep took it first.
WaitResult Event::SleepOnWord(uint32_t timeoutMs) {
    Clock& clock = DefaultClock();
    const bool finite = timeoutMs != kWaitInfinite;
    const uint64_t deadline = finite ? clock.MonotonicMs() + timeoutMs : 0;
    wordSleepers_.fetch_add(1);
    WaitResult result = WaitResult::kFirst;
    while (!TakeSignal()) {
        uint32_t ms = kWaitInfinite;
        if (finite) {
            const uint64_t now = clock.MonotonicMs();
            if (now >= deadline) {
                result = WaitResult::kTimeout;
                break;
            }
            ms = static_cast<uint32_t>(deadline - now);
        }
        FutexWait(signalled_, 0, ms);
    }
    wordSleepers_.fetch_sub(1);
    return result;
}

WaitResult Event::SleepOnFd(uint32_t timeoutMs, uint32_t* systemError) {
    Sleeper sleeper(*this);
    return WaitForOne(sleeper, timeoutMs, systemError);
}

int Event::WaitFd() const {
    int fd = fd_.load();
    if (fd >= 0) return fd;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) {
        createError_.store(LastSystemError(), std::memory_order_relaxed);
        return -1;
    }
    if (!fd_.compare_exchange_strong(fd, made)) {
        close(made);  // another thread made it first
        return fd;
    }
    // From now on every Set writes the descriptor; a signal set before is written here.
    if (signalled_.load() != 0) Ring(made);
    return made;
}

bool Event::Acquire() {
    const int fd = fd_.load();
    if (reset_ == EventReset::kAuto) {
        // Several waiters may have polled the same signal; the one that takes it from the word
        // wins, the others find it gone and wait again.
        if (fd >= 0) (void)Drain(fd);
        return TakeSignal();
    }
    if (signalled_.load() != 0) return true;
    // A stale wake-up: drained, unless a Set came meanwhile, whose ring is put back for the others.
    if (fd >= 0) (void)Drain(fd);
    if (signalled_.load() == 0) return false;
    if (fd >= 0) Ring(fd);
    return true;
}

}  // namespace oxqel
