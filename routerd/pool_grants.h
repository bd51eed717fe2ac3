// Pool grants of the router's port 1. The router lives in another process than the watch server
// that asks for pool memory, so it grants a size under a number and the server allocates the
// memory itself; the grant ends when the server gives the number back or its port goes away.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace oxqel::router {

inline constexpr uint32_t kMaxGrantsPerPort = 8;

class PoolGrants {
public:
    // A new grant number (never 0) for port; 0 when there is no memory to record it.
    uint32_t Grant(uint16_t port);
    // Ends the grant number of port; false when port holds no such grant.
    bool Release(uint16_t port, uint32_t number);
    // Ends every grant of port.
    void DropPort(uint16_t port);

private:
    std::unordered_map<uint32_t, uint16_t> owner_;
    uint32_t next_ = 1;
};

}  // namespace oxqel::router
