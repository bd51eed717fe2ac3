/*
 * Runs a real mosquitto and tells when it can be used. The kernel picks a port, a configuration is
 * generated around it with the caller's extra lines at the end, and plain TCP connects are tried
 * until the listeners accept. The port stays with the object, so clients find a restarted broker
 * at the same address.
 */
#include "broker_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/wait_until.h"

namespace oxqel::bridge::test {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A user id without a passwd entry gives root.
std::string UserName() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

}  // namespace

int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    int port = 0;
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back; if either
    // fails the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

bool TcpAccepting(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in a = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

bool Broker::Start(const std::string& extra, int waitPort) {
    // Written anew by each Start, so a restart has to pass its extra lines again.
    const std::string config = folder_ + "/mosquitto.conf";
    // As this user: a broker started as root would read its files as another.
    std::ofstream(config) << "user " << UserName() << "\n"
                          << "persistence false\n"
                          << "log_dest file " << folder_ << "/mosquitto.log\n"
                          << "per_listener_settings true\n"
                          << "listener " << port_ << " 127.0.0.1\n"
                          << "allow_anonymous true\n"
                          << extra;
    const std::string out = folder_ + "/mosquitto.out";
    if (!process_.Start("/usr/sbin/mosquitto", {"-c", config}, out, out)) return false;
    return oxqel::test::WaitUntil(
        [&] { return TcpAccepting(port_) && (waitPort == 0 || TcpAccepting(waitPort)); });
}

void Broker::Kill() {
    process_.Signal(SIGKILL);
    // Waiting for the end lets a later Start bind the port again.
    process_.Wait(static_cast<int>(oxqel::test::kGenerousMs));
}

}  // namespace oxqel::bridge::test
