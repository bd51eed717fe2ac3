#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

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

}  // namespace

Event::Event(EventReset reset, bool signalled)
    : reset_(reset), fd_(eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) createError_ = LastSystemError();
}

Event::~Event() {
    if (fd_ >= 0) close(fd_);
}

bool Event::Set() {
    if (fd_ < 0) return false;
    SanitizerRelease(this);
    const eventfd_t one = 1;
    // Fails only when the counter is at its maximum, and then the event is signalled anyway.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
    return true;
}

bool Event::Reset() {
    if (fd_ < 0) return false;
    (void)Drain(fd_);
    return true;
}

bool Event::Acquire() {
    // Several waiters may have polled the same signal; the one whose read empties the counter
    // wins, the others find it empty and wait again.
    if (reset_ == EventReset::kAuto && !Drain(fd_)) return false;
    SanitizerAcquire(this);
    return true;
}

}  // namespace oxqel
