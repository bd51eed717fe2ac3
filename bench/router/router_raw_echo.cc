/*
 * Registers one port over a router connection, then turns each message around in its own buffer
 * and sends it back, until the connection closes (0) or a step fails (1).
 */
#include "router_raw_echo.h"

#include <oxqel/byte_order.h>
#include <oxqel/transport.h>

#include <cstring>
#include <vector>

#include "client.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::bench {

int RunRouterRawEcho(const std::string& socketPath, uint16_t port) {
    router::RouterClient client;
    if (client.Connect(socketPath) != 0) return 1;
    uint8_t record[52] = {};
    le::Store32(record, 1);
    le::Store16(record + 4, port);
    le::Store32(record + 8, 1);
    le::Store32(record + 12, 4);
    std::vector<uint8_t> out;
    if (client.Request(wire::kIoRegisterPort, record, sizeof record, &out, 4) != 0) return 1;
    for (;;) {
        router::RouterClient::Item item = client.Next(600000);
        if (item.kind == router::RouterClient::Item::kClosed) return 0;
        // Anything but a message or a close is passed over and the wait starts again.
        if (item.kind != router::RouterClient::Item::kMessage) continue;
        uint8_t* head = item.message.data();
        uint8_t addr[8];
        // The first 8 bytes are kept aside because the move overwrites them; the two halves then
        // change places.
        std::memcpy(addr, head, 8);
        std::memmove(head, head + 8, 8);
        std::memcpy(head + 8, addr, 8);
        le::Store16(head + 18, le::Load16(head + 18) | ROVSTATE_RESPONSE);
        if (!client.Send(head, static_cast<uint32_t>(item.message.size()))) return 1;
    }
}

}  // namespace oxqel::bench
