// A raw client of a router's socket for the link benchmark's throughput: a port of its own, and
// frames streamed to a target with a window of them outstanding, as the relay's raw client does.
#pragma once

#include <oxqel/transport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::bench {

class RouterStreamClient {
public:
    RouterStreamClient() = default;
    ~RouterStreamClient();
    RouterStreamClient(const RouterStreamClient&) = delete;
    RouterStreamClient& operator=(const RouterStreamClient&) = delete;

    // Connects to the router at socketPath, registers a port of node and aims at target.
    bool Connect(const std::string& socketPath, const RovNetId_& node, const RovAddr_& target,
                 uint32_t payload);
    // count messages with window of them outstanding; true when every answer came back without
    // an error.
    bool Stream(uint32_t count, uint32_t window);

private:
    bool Send();
    // Receives; returns the answers now whole in the buffer, -1 on failure.
    int Answers();

    int fd_ = -1;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(256 * 1024);
    size_t used_ = 0;
    uint32_t nextId_ = 0;
};

}  // namespace oxqel::bench
