// A client of the end-to-end tests that dies with its watch registered:
//   qel_client_process <server port>
// registers a cyclic watch on the server's MAIN.COUNTER by handle, prints "ready <own port>" once the first
// item has reached its callback, and then waits to be killed.
#include <oxqel/config.h>
#include <oxqel/sync.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_process_protocol.h"

namespace {

namespace proc = oxqel::test::serverproc;

std::atomic<bool> arrived{false};

void OnItem(RovAddr_*, QelNotificationHeader*, uint32_t) { arrived = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qel_client_process <server port>\n");
        return 2;
    }
    CQelSync client(0, 1, "dying");
    if (!client.RovPortConnected()) return 1;
    RovAddr_ server(client.RovGetNetId(), static_cast<unsigned short>(std::atoi(argv[1])));
    static const char kName[] = "MAIN.COUNTER";
    uint32_t counter = 0;
    if (client.QelSyncReadWriteReq(server, 0xF003, 0, 4, &counter, sizeof kName, kName) != 0) {
        std::fprintf(stderr, "qel_client_process: no handle for %s\n", kName);
        return 1;
    }
    QelNotificationAttrib attrib{};
    attrib.dataLength = 4;
    attrib.transMode = QELTRANS_SERVERCYCLE;
    attrib.cycleTime = proc::kCycle;
    uint32_t handle = 0;
    const int32_t r = client.QelSyncAddDeviceNotificationReq(server, 0xF005, counter, &attrib,
                                                             OnItem, 0, &handle);
    if (r != 0) {
        std::fprintf(stderr, "qel_client_process: the watch was refused (0x%x)\n", r);
        return 1;
    }
    while (!arrived.load()) usleep(1000);
    std::printf("ready %u\n", client.RovGetPort());
    std::fflush(stdout);
    for (;;) pause();
}
