// A client of the end-to-end tests that dies with its watches registered:
//   qel_client_process <server port>
// registers a cyclic watch on the server's MAIN.COUNTER by handle, prints "ready <own port>" once
// the first item has reached its callback, and then waits to be killed;
//   qel_client_process <server port> --on-change NAME COUNT
// registers COUNT on-change watches on NAME by handle, prints "ready <own port>" once the server
// has taken them all, and then waits to be killed.
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <oxqel/watch.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server_process_protocol.h"

namespace {

namespace proc = oxqel::test::serverproc;

std::atomic<bool> arrived{false};

void OnItem(RovAddr_*, QelNotificationHeader*, uint32_t) { arrived = true; }

uint32_t HandleOf(CQelSync& client, RovAddr_& server, const std::string& name) {
    uint32_t handle = 0;
    const int32_t r =
        client.QelSyncReadWriteReq(server, oxqel::kQelIgSymHandleByName, 0, 4, &handle,
                                   static_cast<uint32_t>(name.size() + 1), name.c_str());
    if (r != 0)
        std::fprintf(stderr, "qel_client_process: no handle for %s (0x%x)\n", name.c_str(), r);
    return r == 0 ? handle : 0;
}

// Registrations beyond what the blocking client keeps go out without waiting, a window at a
// time, so that the server's mailbox is never full; each window ends with a blocking request,
// answered after every registration before it.
int RegisterOnChange(CQelSync& client, RovAddr_& server, uint32_t handle, uint32_t count) {
    // Seventy clients at once stay well within the 1024 messages of the server's mailbox.
    constexpr uint32_t kWindow = 8;
    constexpr uint32_t kOwnIds = 0xA0000000;  // never one the blocking client waits for
    QelNotificationAttrib attrib{};
    attrib.dataLength = 4;
    attrib.transMode = QELTRANS_SERVERONCHANGE;
    attrib.cycleTime = proc::kCycle;
    for (uint32_t i = 0; i < count; ++i) {
        if (client.QelAddDeviceNotificationReq(server, kOwnIds + i, oxqel::kQelIgSymValueByHandle,
                                               handle, attrib) != 0) {
            std::fprintf(stderr, "qel_client_process: registration %u was not sent\n", i);
            return 1;
        }
        if ((i + 1) % kWindow != 0 && i + 1 != count) continue;
        uint16_t state = 0, deviceState = 0;
        if (client.QelSyncReadStateReq(server, &state, &deviceState) != 0) {
            std::fprintf(stderr, "qel_client_process: the server does not answer\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool onChange = argc == 5 && std::strcmp(argv[2], "--on-change") == 0;
    if (argc != 2 && !onChange) {
        std::fprintf(stderr, "usage: qel_client_process <server port> [--on-change NAME COUNT]\n");
        return 2;
    }
    CQelSync client(0, 1, "dying");
    if (!client.RovPortConnected()) return 1;
    // A server under a sanitizer with many clients at once answers slowly.
    (void)client.QelSyncSetTimeout(30000);
    RovAddr_ server(client.RovGetNetId(), static_cast<unsigned short>(std::atoi(argv[1])));
    if (onChange) {
        const uint32_t handle = HandleOf(client, server, argv[3]);
        if (handle == 0) return 1;
        if (RegisterOnChange(client, server, handle,
                             static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10))) != 0) {
            return 1;
        }
    } else {
        const uint32_t counter = HandleOf(client, server, "MAIN.COUNTER");
        if (counter == 0) return 1;
        QelNotificationAttrib attrib{};
        attrib.dataLength = 4;
        attrib.transMode = QELTRANS_SERVERCYCLE;
        attrib.cycleTime = proc::kCycle;
        uint32_t handle = 0;
        const int32_t r = client.QelSyncAddDeviceNotificationReq(
            server, oxqel::kQelIgSymValueByHandle, counter, &attrib, OnItem, 0, &handle);
        if (r != 0) {
            std::fprintf(stderr, "qel_client_process: the watch was refused (0x%x)\n", r);
            return 1;
        }
        while (!arrived.load()) usleep(1000);
    }
    std::printf("ready %u\n", client.RovGetPort());
    std::fflush(stdout);
    for (;;) pause();
}
