// The least a blocking client can cost on one router hop, for the sync benchmarks: a client end
// of the relay that sends read requests of 4 bytes (a 12-byte payload) and takes their answers.
//   Read      any number of calling threads at once, each with a slot of its own: the client's
//             receive thread reads the socket and hands each answer to the caller waiting for
//             it (a futex per slot), as a careful blocking client would.
//   ReadDirect one caller that reads the socket itself, sleeping until it is readable: the
//             floor of a blocking client without a hand-off between threads.
//   ReadBusy  one caller that busy-polls the socket itself: the floor of a low-latency client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxqel::bench {

class RelayReadClient {
public:
    static constexpr uint32_t kSlots = 64;

    RelayReadClient();
    ~RelayReadClient();
    RelayReadClient(const RelayReadClient&) = delete;
    RelayReadClient& operator=(const RelayReadClient&) = delete;

    // Joins pair on the relay at socketPath; with receiveThread, starts the thread for Read.
    bool Connect(const std::string& socketPath, uint32_t pair, bool receiveThread = true);
    // Sends a read request and waits (at most 5 s) for its answer, whose last 4 bytes land in
    // out. Callers at the same time use different slots (below kSlots).
    bool Read(uint32_t slot, uint8_t* out);
    bool Read(uint8_t* out) { return Read(0, out); }
    // The same, on a client connected without a receive thread, polling without sleeping.
    bool ReadBusy(uint8_t* out);
    // The same, sleeping in the caller until the socket is readable.
    bool ReadDirect(uint8_t* out);

private:
    struct alignas(64) Slot {
        std::atomic<uint32_t> answered{0};  // the futex word
        std::atomic<uint32_t> waitingId{0};
        uint32_t sequence = 0;
        uint8_t answer[4] = {};
    };

    void ReceiveLoop();
    bool ReadOnCaller(uint8_t* out, bool busy);
    // Takes the whole answer frames in buf_; calls take(invokeId, answerData) for each.
    template <typename Take>
    bool TakeAnswers(Take&& take);

    int fd_ = -1;
    std::mutex sendLock_;
    std::vector<uint8_t> request_;  // the request frame, filled per send under sendLock_
    std::unique_ptr<Slot[]> slots_;
    std::thread receiver_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
    size_t used_ = 0;
};

}  // namespace oxqel::bench
