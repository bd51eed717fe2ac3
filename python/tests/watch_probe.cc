// watch_probe SERVERPORT CLIENTPORT...: asks the server on SERVERPORT of this node, for each
// client port of this node, whether its watch lists still hold a registration of that client
// (index group 0xF090), and prints "CLIENTPORT 1" or "CLIENTPORT 0"; exit code 1 when a question
// failed. The Python tests use it to see that a watch's notifications were deleted.
#include <oxqel/oxqel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: watch_probe SERVERPORT CLIENTPORT...\n");
        return 2;
    }
    CQelSync port;
    if (!port.RovPortConnected()) {
        std::fprintf(stderr, "watch_probe: no port on the router\n");
        return 1;
    }
    RovAddr_ server(port.RovGetNetId(), static_cast<unsigned short>(std::atoi(argv[1])));
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        RovAddr_ client(port.RovGetNetId(), static_cast<unsigned short>(std::atoi(argv[i])));
        uint8_t question[sizeof client];
        std::memcpy(question, &client, sizeof question);
        uint8_t answer[4] = {};
        const int32_t r = port.QelSyncReadWriteReq(server, kQelIgClientRegistered, 0, sizeof answer, answer,
                                                   sizeof question, question);
        if (r != 0) {
            std::fprintf(stderr, "watch_probe: %s\n", QelGetResultText(r).GetString());
            failed = 1;
            continue;
        }
        std::printf("%s %d\n", argv[i], answer[0] != 0 ? 1 : 0);
    }
    return failed;
}
