// The gate every delivery of a received message passes on a port: held while the port's handlers
// run, so that the port's destructor can wait for a delivery that outlasts the port's stop (a
// handler that takes longer than the port waits for its receive thread), unless the destructor
// runs on that very thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace oxqel {

class DeliveryGate {
public:
    // Held for one delivery. The receive thread records itself as the one that delivers; a
    // caller standing in for it (router/handed_over.h) does not, as it is not that thread.
    [[nodiscard]] std::lock_guard<std::mutex> Enter(bool receiveThread = true) {
        if (receiveThread) receiver_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return std::lock_guard<std::mutex>(delivering_);
    }

    // Waits until no delivery runs, unless the caller is the thread that delivers.
    void AwaitDeliveries() {
        if (receiver_.load() != std::this_thread::get_id())
            std::lock_guard<std::mutex> wait(delivering_);
    }

private:
    std::mutex delivering_;
    std::atomic<std::thread::id> receiver_{};
};

}  // namespace oxqel
