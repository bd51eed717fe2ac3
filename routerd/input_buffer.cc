/*
 * Holds a link's input in one block that grows on demand, charging only the part above
 * kStandardInput to a budget. Filled doubles the block up to that size, MakeRoom goes beyond it
 * for a larger frame, and Consume drops handled bytes and shrinks the block again.
 */
#include "input_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace oxqel::router {

namespace {
// What a buffer of capacity bytes takes from the budget.
size_t Budgeted(size_t capacity) {
    return capacity > kStandardInput ? capacity - kStandardInput : 0;
}
}  // namespace

InputBuffer::~InputBuffer() { budget_.Give(Budgeted(capacity_)); }

bool InputBuffer::Allocate() { return MoveTo(kFirstInput); }

void InputBuffer::Filled() {
    if (capacity_ < kStandardInput) (void)MoveTo(std::min(capacity_ * 2, kStandardInput));
}

// The old block is replaced only once the new one exists, so a failure loses nothing; capacity
// must be at least used_.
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
    const size_t taken = Budgeted(wanted) - Budgeted(capacity_);
    if (!budget_.Take(taken)) return Grow::kOverBudget;
    if (!MoveTo(wanted)) {
        // The budget was charged before the allocation, so a failed one has to give it back.
        budget_.Give(taken);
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
        if (MoveTo(kStandardInput))
            budget_.Give(before - kStandardInput);  // else keep the large one
    }
}

}  // namespace oxqel::router
