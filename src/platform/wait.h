// Waiting for one or two objects with a time-out. Every waitable object exposes a descriptor
// that polls readable while it is signalled, so a wait can watch an event beside a socket.
// Time-outs are measured on the default clock (platform/clock.h).
#pragma once

#include <cstdint>

namespace oxqel {

// A time-out that never expires.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

// How a wait ended: which object was signalled (kFirst for a single object), the time-out, or a
// failure of the wait itself.
enum class WaitResult { kFirst, kSecond, kTimeout, kFailed };

class Waitable {
public:
    virtual ~Waitable() = default;
    // Polls readable while the object is signalled; negative when the object is unusable.
    virtual int WaitFd() const = 0;
    // Called when the descriptor polled ready: takes the signal if waits consume it and returns
    // whether this wait got it (false when another waiter was first).
    virtual bool Acquire() = 0;
};

// A descriptor owned elsewhere (a socket, a pipe), signalled while it is readable; a closed or
// failed connection counts as readable. Nothing is consumed by the wait.
class ReadableFd final : public Waitable {
public:
    explicit ReadableFd(int fd) : fd_(fd) {}
    int WaitFd() const override { return fd_; }
    bool Acquire() override { return true; }

private:
    int fd_;
};

// Waits until object is signalled or timeoutMs have passed. On kFailed, *systemError (when
// given) receives the system's error number.
[[nodiscard]] WaitResult WaitForOne(Waitable& object, uint32_t timeoutMs,
                                    uint32_t* systemError = nullptr);

// Waits until either object is signalled; reports the first when both are, and then consumes
// only the first one's signal.
[[nodiscard]] WaitResult WaitForEither(Waitable& first, Waitable& second, uint32_t timeoutMs,
                                       uint32_t* systemError = nullptr);

}  // namespace oxqel
