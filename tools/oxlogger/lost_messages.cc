// Reading the router's count of the messages it refused to the logger's port.
#include "lost_messages.h"

#include "oxqel/internal/port_lost.h"

namespace oxqel::logger {

LostMessages::LostMessages(Fetch fetch, std::function<uint64_t()> nowMs)
    : fetch_(std::move(fetch)), nowMs_(std::move(nowMs)), lookedAt_(nowMs_()) {}

uint64_t LostMessages::Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_ = true;
    const uint64_t now = nowMs_();
    return now - lookedAt_ >= kBusyMs ? Look(now) : 0;
}

uint64_t LostMessages::Woke() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = nowMs_();
    return now - lookedAt_ >= (arrived_ ? kBusyMs : kIdleMs) ? Look(now) : 0;
}

uint64_t LostMessages::Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Look(nowMs_());
}

void LostMessages::Restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    told_ = 0;
}

uint64_t LostMessages::Look(uint64_t now) {
    lookedAt_ = now;
    arrived_ = false;
    const std::optional<uint64_t> count = fetch_();
    if (!count) return 0;  // no router to ask: the count stays as told
    // A count below the one told was started afresh by a registration the logger did not see.
    const uint64_t grown = *count >= told_ ? *count - told_ : *count;
    told_ = *count;
    return grown;
}

LostMessages::Fetch RouterLostCount(uint16_t port) {
    return [port]() -> std::optional<uint64_t> {
        uint64_t lost = 0;
        if (oxqel::RouterLostMessages(port, &lost) != 0) return std::nullopt;
        return lost;
    };
}

}  // namespace oxqel::logger
