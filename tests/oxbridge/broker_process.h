// A mosquitto broker as a child process, for the bridge's tests and benchmark: on a free loopback
// port, with a private configuration (no persistence), as the user that starts it.
#pragma once

#include <string>

#include "routerd/router_fixture.h"

namespace oxqel::bridge::test {

using oxqel::test::ChildProcess;

// A loopback TCP port that was free a moment ago.
int FreeTcpPort();
// Whether something accepts on the loopback port now.
bool TcpAccepting(int port);

// Start writes the configuration (extra lines added: more listeners) into folder and waits
// until the port (and waitPort, when given) accepts; Kill ends the broker at once (SIGKILL, so a
// client sees its connection break); Start again serves the same port.
class Broker {
public:
    explicit Broker(std::string folder) : folder_(std::move(folder)), port_(FreeTcpPort()) {}
    bool Start(const std::string& extra = "", int waitPort = 0);
    void Kill();
    int Port() const { return port_; }
    std::string Log() const { return oxqel::test::ReadFile(folder_ + "/mosquitto.log"); }

private:
    std::string folder_;
    int port_;
    ChildProcess process_;
};

}  // namespace oxqel::bridge::test
