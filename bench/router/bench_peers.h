// The other ends of the router benchmarks: a minimal relay of our own that forwards frames
// between pairs of Unix-socket connections with epoll (the physical limit of one router hop),
// a raw echo for it, and child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::bench {

// Frames of the benchmarks: the router's framing around a message of kPayload bytes.
inline constexpr uint32_t kPayload = 44;

// Runs the relay on socketPath until it is killed. Each connection first sends 4 bytes: its
// pair number times 2, plus 1 for the echo end; the two ends of a pair are then joined.
int RunRelay(const std::string& socketPath);
// Connects to the relay as the echo end of pair and answers every frame until the end.
int RunRawEcho(const std::string& socketPath, uint32_t pair);

// The echo end over oxrouter's socket without a port object: registers port on the router at
// socketPath and answers every message until the end.
int RunRouterRawEcho(const std::string& socketPath, uint16_t port);

// The client end of a relay pair.
class RawClient {
public:
    ~RawClient();
    bool Connect(const std::string& socketPath, uint32_t pair);
    // One frame out and its answer back, in nanoseconds.
    bool RoundTrips(uint32_t count, std::vector<uint64_t>* nanoseconds);
    // count frames with window of them outstanding; true when every answer came back.
    bool Stream(uint32_t count, uint32_t window);

private:
    bool SendFrame(uint32_t invokeId);
    // Receives and returns the number of whole answer frames now in the buffer.
    int ReceiveAnswers();

    int fd_ = -1;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
    size_t used_ = 0;
};

class Child {
public:
    ~Child();
    bool Start(const std::string& program, const std::vector<std::string>& args);
    void Kill();

private:
    int pid_ = -1;
};

uint64_t NowNs();
bool WaitUntilAccepting(const std::string& socketPath, int timeoutMs);

}  // namespace oxqel::bench
