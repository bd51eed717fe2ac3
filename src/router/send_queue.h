// The messages of CRovR3Port::RovQueue, framed as the stream to the router carries them, until
// one write takes them all. Safe from any thread: appending and writing hold the queue's lock.
#pragma once

#include <oxqel/transport.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace oxqel {

class SendQueue {
public:
    // A queue this large is written at once, so a long burst neither waits nor holds much memory.
    static constexpr size_t kWriteBytes = 64 * 1024;

    // Appends cmd (32 + its length bytes) as one frame; false without memory for it. *full tells
    // whether the queue has reached kWriteBytes.
    [[nodiscard]] bool Append(const RovCmd* cmd, bool* full);
    // Whether something waits; read without the lock, as a hint for the senders.
    bool Waiting() const { return bytes_.load(std::memory_order_relaxed) != 0; }
    // Hands what waits to write(frames, size) with the lock held and empties the queue, whatever
    // write returns; write's result, or 1 when nothing waited.
    template <typename Write>
    int Flush(Write&& write) {
        std::lock_guard<std::mutex> lock(lock_);
        if (frames_.empty()) return 1;
        const int written = write(frames_.data(), frames_.size());
        frames_.clear();
        bytes_.store(0, std::memory_order_relaxed);
        return written;
    }

private:
    std::mutex lock_;
    std::vector<uint8_t> frames_;  // guarded by lock_
    std::atomic<size_t> bytes_{0};
};

}  // namespace oxqel
