#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/system_error.h"
#include "platform/event.h"

namespace oxqel {
namespace {

// Registers a wake-up with a clock that moves by hand, for the life of one wait.
class MoveListener {
public:
    explicit MoveListener(Clock& clock) : clock_(clock), wake_(EventReset::kAuto) {
        if (wake_.Valid()) clock_.AddMoveListener(wake_);
    }
    ~MoveListener() {
        if (wake_.Valid()) clock_.RemoveMoveListener(wake_);
    }
    Event& wake() { return wake_; }

private:
    Clock& clock_;
    Event wake_;
};

WaitResult Fail(uint32_t error, uint32_t* systemError) {
    if (systemError) *systemError = error;
    return WaitResult::kFailed;
}

WaitResult WaitAny(Waitable* const* objects, int count, uint32_t timeoutMs, uint32_t* systemError) {
    for (int i = 0; i < count; ++i) {
        if (objects[i]->WaitFd() < 0) return Fail(EBADF, systemError);
    }
    Clock& clock = DefaultClock();
    const bool finite = timeoutMs != kWaitInfinite;
    const uint64_t deadline = finite ? clock.MonotonicMs() + timeoutMs : 0;
    // A clock moved by hand: block until it moves, then look at the deadline again.
    std::optional<MoveListener> listener;
    if (finite && !clock.RunsByItself()) {
        listener.emplace(clock);
        if (!listener->wake().Valid()) return Fail(listener->wake().CreateError(), systemError);
    }

    pollfd fds[3];
    for (;;) {
        int n = 0;
        for (; n < count; ++n) fds[n] = {objects[n]->WaitFd(), POLLIN, 0};
        if (listener) fds[n++] = {listener->wake().WaitFd(), POLLIN, 0};

        int blockMs = -1;
        if (finite) {
            const uint64_t now = clock.MonotonicMs();
            const uint64_t remaining = now >= deadline ? 0 : deadline - now;
            if (remaining == 0)
                blockMs = 0;
            else if (!listener)
                blockMs = static_cast<int>(std::min<uint64_t>(remaining, INT_MAX));
        }

        if (poll(fds, static_cast<nfds_t>(n), blockMs) < 0) {
            const uint32_t error = LastSystemError();
            if (error == EINTR) continue;
            return Fail(error, systemError);
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents & POLLNVAL) return Fail(EBADF, systemError);
            // An auto-reset object that another waiter took first sends us back to waiting.
            if (fds[i].revents != 0 && objects[i]->Acquire()) {
                return i == 0 ? WaitResult::kFirst : WaitResult::kSecond;
            }
        }
        if (listener && fds[count].revents != 0) (void)listener->wake().Acquire();
        if (finite && clock.MonotonicMs() >= deadline) return WaitResult::kTimeout;
    }
}

}  // namespace

WaitResult WaitForOne(Waitable& object, uint32_t timeoutMs, uint32_t* systemError) {
    Waitable* objects[] = {&object};
    return WaitAny(objects, 1, timeoutMs, systemError);
}

WaitResult WaitForEither(Waitable& first, Waitable& second, uint32_t timeoutMs,
                         uint32_t* systemError) {
    Waitable* objects[] = {&first, &second};
    return WaitAny(objects, 2, timeoutMs, systemError);
}

}  // namespace oxqel
