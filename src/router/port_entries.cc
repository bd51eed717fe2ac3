#include "oxqel/internal/port_entries.h"

#include <oxqel/byte_order.h>

#include <cstring>

#include "oxqel/internal/router_wire.h"

namespace oxqel::wire {

std::optional<std::vector<PortEntry>> ReadPortList(const uint8_t* data, size_t size) {
    if (size < 4) return std::nullopt;
    const uint32_t count = le::Load32(data);
    if (size < 4 + size_t{count} * kCtlPortEntrySize) return std::nullopt;
    std::vector<PortEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 4 + size_t{i} * kCtlPortEntrySize;
        PortEntry& entry = entries[i];
        entry.port = le::Load16(e);
        entry.type = static_cast<int32_t>(le::Load32(e + 4));
        entry.flags = le::Load32(e + 8);
        entry.pid = le::Load32(e + 12);
        entry.queued = le::Load32(e + 16);
        entry.arg = le::Load16(e + 20);
        const char* name = reinterpret_cast<const char*>(e + 24);
        entry.name.assign(name, strnlen(name, 32));
    }
    return entries;
}

}  // namespace oxqel::wire
