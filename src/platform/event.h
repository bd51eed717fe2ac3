// Events on eventfd: signalled while the counter is non-zero, so an event can be waited for
// beside a socket (platform/wait.h). Set, Reset and Wait are safe from any thread.
#pragma once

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
    [[nodiscard]] WaitResult Wait(uint32_t timeoutMs, uint32_t* systemError = nullptr) {
        return WaitForOne(*this, timeoutMs, systemError);
    }

    int WaitFd() const override { return fd_; }
    bool Acquire() override;

private:
    const EventReset reset_;
    int fd_;
    uint32_t createError_ = 0;
};

}  // namespace oxqel
