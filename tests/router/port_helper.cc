// A port in a process of its own, for the cross-process port tests:
//   port_helper echo PORT     answers every message to it with the same payload
//   port_helper stall PORT    takes one message and then blocks its receive thread
//   port_helper connect PORT  connects, even without a net id it could read, and ends there
// It writes "ready <port>" to its standard output once registered, and "failed <error>" when
// the port could not connect; echo and stall run until they are killed.
#include <oxqel/router.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class EchoPort : public CRovR3Port {
public:
    EchoPort(unsigned short port, bool stall) : CRovR3Port(port, 0, "port-helper"), stall_(stall) {
        RovConnect(0xFFFF, 4096, 80);
    }

    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & (ROVSTATE_SYSTEMCMD | ROVSTATE_RESPONSE)) return;
        if (stall_) pause();  // blocks the receive thread for good
        RovSwitchTarget(cmd);
        RovSend(cmd);
    }

private:
    bool stall_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool connectOnly = argc == 3 && std::strcmp(argv[1], "connect") == 0;
    if (argc != 3 ||
        (std::strcmp(argv[1], "echo") != 0 && std::strcmp(argv[1], "stall") != 0 && !connectOnly)) {
        std::fprintf(stderr, "usage: port_helper echo|stall|connect PORT\n");
        return 2;
    }
    EchoPort port(static_cast<unsigned short>(std::atoi(argv[2])),
                  std::strcmp(argv[1], "stall") == 0);
    if (!port.RovPortConnected()) {
        std::printf("failed %u\n", port.RovGetLastError());
        return 1;
    }
    std::printf("ready %u\n", port.RovGetPort());
    std::fflush(stdout);
    if (connectOnly) return 0;
    for (;;) pause();
}
