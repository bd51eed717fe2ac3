#include "input_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace oxqel::router {

InputBuffer::~InputBuffer() {
    if (capacity_ > kStandardInput) budget_.Give(capacity_ - kStandardInput);
}

bool InputBuffer::Allocate() { return MoveTo(kStandardInput); }

bool InputBuffer::MoveTo(size_t capacity) {
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[capacity]);
    if (!fresh) return false;
    if (used_) std::memcpy(fresh.get(), data_.get(), used_);
    data_ = std::move(fresh);
    capacity_ = capacity;
    return true;
}

InputBuffer::Grow InputBuffer::MakeRoom(size_t span) {
    if (Room() > 0 || capacity_ >= span) return Grow::kOk;
    const size_t wanted = std::min(span, capacity_ * 2);
    if (!budget_.Take(wanted - capacity_)) return Grow::kOverBudget;
    const size_t before = capacity_;
    if (!MoveTo(wanted)) {
        budget_.Give(wanted - before);
        return Grow::kNoMemory;
    }
    return Grow::kOk;
}

void InputBuffer::Consume(size_t n) {
    const size_t rest = used_ - n;
    if (n > 0 && rest > 0) std::memmove(data_.get(), data_.get() + n, rest);
    used_ = rest;
    if (capacity_ > kStandardInput && rest <= kStandardInput) {
        const size_t before = capacity_;
        if (MoveTo(kStandardInput)) budget_.Give(before - kStandardInput);  // else keep the large one
    }
}

}  // namespace oxqel::router
