// What the daemon holds of the bytes its connections sent. Each connection's buffer starts
// small (an idle port's shares its pages with others) and doubles to the standard 64 KiB as
// reads fill it; a frame larger than the buffer grows it only as the frame's bytes arrive (at
// most doubling each time the buffer is full, never beyond the frame), and the growth beyond the
// standard size comes from one budget shared by every connection. A connection whose frame would
// pass the budget is not given more: the daemon closes it. Nothing is zero-filled, and no growth
// throws: a failed allocation is reported like an exhausted budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxqel::router {

inline constexpr size_t kFirstInput = 1024;
inline constexpr size_t kStandardInput = 64 * 1024;

// The bytes all buffers together hold beyond their standard size, against a limit. held lives
// where the state request reads it.
class InputBudget {
public:
    InputBudget(uint64_t limit, uint64_t& held) : limit_(limit), held_(held) {}
    InputBudget(const InputBudget&) = delete;
    InputBudget& operator=(const InputBudget&) = delete;

    bool Take(size_t n) {
        if (n > limit_ - held_) return false;
        held_ += n;
        return true;
    }
    void Give(size_t n) { held_ -= n; }

private:
    const uint64_t limit_;
    uint64_t& held_;
};

class InputBuffer {
public:
    explicit InputBuffer(InputBudget& budget) : budget_(budget) {}
    ~InputBuffer();
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // The first buffer; false without memory.
    [[nodiscard]] bool Allocate();
    // A read filled the buffer: more may be waiting, so it doubles up to the standard size
    // (kept as it is without memory).
    void Filled();

    uint8_t* Data() { return data_.get(); }
    size_t Used() const { return used_; }
    size_t Room() const { return capacity_ - used_; }
    size_t Capacity() const { return capacity_; }
    void Received(size_t n) { used_ += n; }

    enum class Grow { kOk, kOverBudget, kNoMemory };
    // Room for more of the frame of span bytes that starts the buffer, once the buffer is full.
    [[nodiscard]] Grow MakeRoom(size_t span);
    // Drops the first n bytes (whole frames) and moves the rest to the front; the buffer goes
    // back to its standard size when the rest fits in it.
    void Consume(size_t n);

private:
    // Moves the used bytes into a new block of capacity bytes; false without memory.
    bool MoveTo(size_t capacity);

    InputBudget& budget_;
    std::unique_ptr<uint8_t[]> data_;  // frames start at 8-aligned offsets
    size_t capacity_ = 0;
    size_t used_ = 0;
};

}  // namespace oxqel::router
