/*
 * Hands bytes from a producer to a connection under one mutex. woken_ limits wake to one call per
 * batch: WakeLocked sets it, Take and SetWake clear it.
 */
#include "stream_queue.h"

#include <utility>

namespace oxqel::web {

// May return with the lock released, so it has to be the caller's last step. The copy keeps the
// function alive if Close empties wake_ meanwhile.
void StreamQueue::WakeLocked(std::unique_lock<std::mutex>& lock) {
    if (woken_ || !wake_) return;
    woken_ = true;
    std::function<void()> wake = wake_;
    lock.unlock();
    wake();
}

void StreamQueue::Push(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    if (finished_ || closed_) return;
    // With a limit of 10 and 8 bytes waiting, 2 more fit; 3 more finish the stream and drop the 8.
    if (pending_.size() + bytes.size() > limit_) {
        overflowed_ = finished_ = true;
        pending_.clear();
    } else {
        pending_.append(bytes);
    }
    WakeLocked(lock);
}

void StreamQueue::Finish() {
    std::unique_lock lock(mutex_);
    if (finished_ || closed_) return;
    finished_ = true;
    WakeLocked(lock);
}

void StreamQueue::SetWake(std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    wake_ = std::move(wake);
    woken_ = false;
    if (!pending_.empty() || finished_) WakeLocked(lock);
}

bool StreamQueue::Take(std::string* out) {
    std::lock_guard lock(mutex_);
    out->clear();
    out->swap(pending_);
    woken_ = false;
    return !out->empty() || !finished_;
}

bool StreamQueue::Overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

void StreamQueue::Close() {
    std::function<void()> wake;
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    wake.swap(wake_);  // destroyed after the lock is let go
}

}  // namespace oxqel::web
