// The physical limit of one router hop, shared by the benchmarks that compare against it: a
// minimal relay of our own that forwards frames between pairs of Unix-socket connections with
// epoll, a raw echo for it, a raw client, and child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::bench {

// Bytes behind the message header in the router benchmarks' frames.
inline constexpr uint32_t kPayload = 44;

// Runs the relay on socketPath until it is killed. Each connection first sends 4 bytes: its
// pair number times 2, plus 1 for the echo end; the two ends of a pair are then joined, and
// when one end goes, the other waits for the next of its pair. With busy, it polls without
// sleeping while traffic came within the last millisecond.
int RunRelay(const std::string& socketPath, bool busy = false);
// Connects to the relay as the echo end of pair and answers every message frame, whatever its
// size, with a frame of the same size: addresses swapped, the answer flag set. With busy, it
// polls its socket without sleeping while traffic came within the last millisecond.
int RunRawEcho(const std::string& socketPath, uint32_t pair, bool busy = false);

// Connects to the relay as the client end of pair; -1 on failure.
int ConnectRelayClient(const std::string& socketPath, uint32_t pair);

// One message frame: the router's framing around a header and payload bytes (left zero), with
// the header's length and invoke id filled in.
std::vector<uint8_t> MessageFrame(uint32_t payload, uint32_t invokeId);

// The client end of a relay pair, sending and receiving on the calling thread.
class RawClient {
public:
    explicit RawClient(uint32_t payload = kPayload);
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

    std::vector<uint8_t> frame_;  // the frame sent, its invoke id set per send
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
