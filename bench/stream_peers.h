// The ends and the baseline of the stream benchmarks:
//   RunRoutingRelay   the least a router does for a stream: a minimal epoll relay that speaks
//                     enough of oxrouter's socket protocol for the same ends to use it (the net
//                     id request, port registration) and hands each message frame to the
//                     connection that registered its target port, without further checks;
//                     what one round received goes out with one write per connection;
//   BatchingSender    a raw socket end that registers a port and keeps window frames in flight,
//                     writing everything it may send now in one write;
//   RunBatchingEcho   a raw socket end that registers a port and answers every frame of a read
//                     in one write.
// Library ports (CRovR3Port) use the relay as they use oxrouter: it serves the socket OxRouter in
// the device folder they are given.
#pragma once

#include <oxqel/transport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::bench {

// Serves socketPath until killed; answers the net id request with netId.
int RunRoutingRelay(const std::string& socketPath, const RovNetId_& netId);
// Registers port on the router (or relay) at socketPath and answers every message.
int RunBatchingEcho(const std::string& socketPath, uint16_t port);

class BatchingSender {
public:
    BatchingSender() = default;
    ~BatchingSender();
    BatchingSender(const BatchingSender&) = delete;
    BatchingSender& operator=(const BatchingSender&) = delete;

    // Registers ownPort; frames of payload bytes go to target.
    bool Connect(const std::string& socketPath, uint16_t ownPort, const RovAddr_& target,
                 uint32_t payload);
    // count frames, window of them outstanding; true when every answer came back.
    bool Stream(uint32_t count, uint32_t window);

private:
    bool Send(uint32_t frames);

    int fd_ = -1;
    std::vector<uint8_t> frames_;  // window frames back to back
    size_t span_ = 0;              // bytes of one frame
    std::vector<uint8_t> in_ = std::vector<uint8_t>(256 * 1024);
    size_t used_ = 0;
};

// Registers a port through a request on a fresh connection to socketPath: the socket, or -1.
int RegisterRawPort(const std::string& socketPath, uint16_t port);

}  // namespace oxqel::bench
