// The router's list of registered ports, the answer of kIoCtlPorts (docs/router-protocol.md): a
// 32-bit count, then 56 bytes per port in port order: port u16, 2 zero bytes, type i32, flags
// u32, pid u32, queued messages u32, the registration's argument u16, 2 zero bytes, and the
// name in 32 bytes. Written by the router; read here, for oxrouter ctl, oxqel, oxweb and the
// logger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::wire {

struct PortEntry {
    uint16_t port = 0;
    int32_t type = 0;
    uint32_t flags = 0;
    uint32_t pid = 0;     // of the process that registered it
    uint32_t queued = 0;  // messages waiting in its mailbox
    uint16_t arg = 0;     // the port argument it registered with
    std::string name;     // up to its first zero byte, at most 32 bytes
};

// The entries of a port list answer, or nullopt when it is shorter than its count says.
std::optional<std::vector<PortEntry>> ReadPortList(const uint8_t* data, size_t size);

}  // namespace oxqel::wire
