// A plain blocking client of the router's socket, for oxrouter ctl, tests and benchmarks: sends
// requests and messages as frames and takes frames off the stream in order. Frames that arrive
// while a request waits for its answer are kept for Next. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace oxqel::router {

class RouterClient {
public:
    RouterClient() = default;
    ~RouterClient();
    RouterClient(const RouterClient&) = delete;
    RouterClient& operator=(const RouterClient&) = delete;

    // 0 or the errno number of the failed connect.
    uint32_t Connect(const std::string& socketPath);
    void Close();
    bool Connected() const { return fd_ >= 0; }

    // Sends a request and waits for its answer. Returns the answer's status, ETIMEDOUT without
    // an answer in time, ECONNRESET when the router closed the connection.
    uint32_t Request(uint32_t code, const void* in, uint32_t inSize, std::vector<uint8_t>* out,
                     uint32_t outCapacity, int timeoutMs = 5000);

    // Sends one message (32 + its length bytes) as a frame.
    bool Send(const void* message, uint32_t size);
    // Sends bytes as they are, framing included or not.
    bool SendRaw(const void* bytes, size_t size);

    struct Item {
        enum Kind { kMessage, kStatus, kTimeout, kClosed } kind = kTimeout;
        std::vector<uint8_t> message;  // kMessage: the whole message
        uint16_t port = 0;             // kStatus
        uint16_t status = 0;
    };
    // The next message or status frame, waiting at most timeoutMs.
    Item Next(int timeoutMs);

private:
    enum class Got { kFrame, kTimeout, kClosed };
    // Takes the next frame off the stream into *kind and *body.
    Got NextFrame(int deadlineMs, uint32_t* kind, std::vector<uint8_t>* body);

    int fd_ = -1;
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
    uint32_t nextTag_ = 1;
    std::deque<Item> kept_;
};

}  // namespace oxqel::router
