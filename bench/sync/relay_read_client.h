// The least a blocking client with a receive thread can cost on one router hop: a client end of
// the relay whose own thread reads the socket and hands each answer to the waiting caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxqel::bench {

class RelayReadClient {
public:
    RelayReadClient();
    ~RelayReadClient();
    RelayReadClient(const RelayReadClient&) = delete;
    RelayReadClient& operator=(const RelayReadClient&) = delete;

    // Joins pair on the relay at socketPath and starts the receive thread.
    bool Connect(const std::string& socketPath, uint32_t pair);
    // Sends a read request of 4 bytes (a 12-byte payload) and waits for its answer, whose
    // last 4 bytes land in out. One caller at a time.
    bool Read(uint8_t* out);

private:
    void ReceiveLoop();

    int fd_ = -1;
    std::vector<uint8_t> request_;
    std::thread receiver_;
    std::mutex mutex_;
    std::condition_variable answered_;
    uint32_t nextId_ = 0;
    uint32_t waitingId_ = 0;
    bool done_ = false;
    uint8_t answer_[4] = {};
};

}  // namespace oxqel::bench
