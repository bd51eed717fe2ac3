#include "platform/event.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/system_error.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace oxqel {
namespace {

// A wait that only polls a manual-reset event reads nothing from it, so the thread sanitizer
// would not see that Set happens before the released wait; tell it.
void SanitizerRelease([[maybe_unused]] void* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
}

void SanitizerAcquire([[maybe_unused]] void* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#endif
}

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

void FutexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Ring(int fd) {
    const eventfd_t one = 1;
    // Fails only when the counter is at its maximum, and then it polls readable anyway.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace

// The event's own sleep: polls the descriptor without handing it out, so Sets made while
// nobody sleeps stay in memory.
class Event::Sleeper final : public Waitable {
public:
    explicit Sleeper(Event& event) : event_(event) {}
    int WaitFd() const override { return event_.fd_; }
    bool Acquire() override {
        (void)Drain(event_.fd_);
        return event_.TakeSignal();
    }

private:
    Event& event_;
};

Event::Event(EventReset reset, bool signalled)
    : reset_(reset),
      fd_(eventfd(signalled && reset == EventReset::kManual ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)),
      signalled_(signalled && reset == EventReset::kAuto ? 1 : 0) {
    if (fd_ < 0) createError_ = LastSystemError();
}

Event::~Event() {
    if (fd_ >= 0) close(fd_);
}

bool Event::TakeSignal() {
    uint32_t one = 1;
    return signalled_.compare_exchange_strong(one, 0);
}

bool Event::Set() {
    if (fd_ < 0) return false;
    if (reset_ == EventReset::kManual) {
        SanitizerRelease(this);
        Ring(fd_);
        return true;
    }
    // A signal already there has woken (or will be found by) whoever waits. Otherwise a thread
    // that registered as a sleeper before this store is seen below, and one that registers after
    // it sees the signal before it sleeps.
    if (signalled_.exchange(1) == 1) return true;
    if (fdSleepers_.load() != 0 || exposed_.load()) Ring(fd_);
    if (wordSleepers_.load() != 0) FutexWakeOne(signalled_);
    return true;
}

bool Event::Reset() {
    if (fd_ < 0) return false;
    if (reset_ == EventReset::kAuto) signalled_.store(0);
    (void)Drain(fd_);
    return true;
}

bool Event::TryWait() {
    if (fd_ < 0) return false;
    if (reset_ == EventReset::kAuto) return TakeSignal();
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    SanitizerAcquire(this);
    return true;
}

WaitResult Event::Wait(uint32_t timeoutMs, uint32_t* systemError) {
    if (reset_ == EventReset::kManual || fd_ < 0) return WaitForOne(*this, timeoutMs, systemError);
    if (TakeSignal()) return WaitResult::kFirst;
    if (timeoutMs == 0) return WaitResult::kTimeout;
    // A clock moved by hand can only wake a wait that polls.
    if (!DefaultClock().RunsByItself()) return SleepOnFd(timeoutMs, systemError);
    return SleepOnWord(timeoutMs);
}

// Each wake-up looks for the signal before it looks at the time: a Set wakes one sleeper, which
// then takes the signal, unless a thread that did not sleep took it first.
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
    fdSleepers_.fetch_add(1);
    WaitResult result = WaitResult::kFirst;
    if (!TakeSignal()) {
        Sleeper sleeper(*this);
        result = WaitForOne(sleeper, timeoutMs, systemError);
    }
    fdSleepers_.fetch_sub(1);
    return result;
}

int Event::WaitFd() const {
    // From now on every Set writes the descriptor; a signal set before is written here.
    if (reset_ == EventReset::kAuto && fd_ >= 0 && !exposed_.exchange(true) &&
        signalled_.load() != 0) {
        Ring(fd_);
    }
    return fd_;
}

bool Event::Acquire() {
    if (reset_ == EventReset::kManual) {
        SanitizerAcquire(this);
        return true;
    }
    // Several waiters may have polled the same signal; the one that takes it from the word
    // wins, the others find it gone and wait again.
    (void)Drain(fd_);
    return TakeSignal();
}

}  // namespace oxqel
