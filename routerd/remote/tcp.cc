#include "tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace oxqel::link::tcp {

namespace {

uint32_t Errno() { return static_cast<uint32_t>(errno); }

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

Endpoint FromSockaddr(const sockaddr_storage& address) {
    Endpoint e;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(e.ip, &in.sin_addr, 4);
        e.port = ntohs(in.sin_port);
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        e.port = ntohs(in6.sin6_port);
        if (std::memcmp(&in6.sin6_addr, kMappedPrefix, 12) == 0) {
            std::memcpy(e.ip, reinterpret_cast<const uint8_t*>(&in6.sin6_addr) + 12, 4);
        } else {
            e.v6 = true;
            std::memcpy(e.ip, &in6.sin6_addr, 16);
        }
    }
    return e;
}

socklen_t ToSockaddr(const Endpoint& e, sockaddr_storage* address) {
    std::memset(address, 0, sizeof *address);
    if (!e.v6) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        in->sin_family = AF_INET;
        in->sin_port = htons(e.port);
        std::memcpy(&in->sin_addr, e.ip, 4);
        return sizeof *in;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(e.port);
    std::memcpy(&in6->sin6_addr, e.ip, 16);
    return sizeof *in6;
}

void SetNoDelay(int fd) {
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool Lookup(const std::string& host, uint16_t port, int flags, std::vector<Endpoint>* endpoints,
            std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        if (why) *why = host + ": " + gai_strerror(rc);
        return false;
    }
    endpoints->clear();
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        Endpoint e = FromSockaddr(address);
        e.port = port;
        bool seen = false;
        for (const Endpoint& other : *endpoints) seen = seen || (other.SameIp(e));
        if (!seen) endpoints->push_back(e);
    }
    freeaddrinfo(found);
    if (endpoints->empty()) {
        if (why) *why = host + ": no IPv4 or IPv6 address";
        return false;
    }
    return true;
}

}  // namespace

bool Endpoint::SameIp(const Endpoint& other) const {
    return v6 == other.v6 && std::memcmp(ip, other.ip, v6 ? 16 : 4) == 0;
}

std::string Endpoint::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, ip, text, sizeof text);
    return v6 ? "[" + std::string(text) + "]:" + std::to_string(port)
              : std::string(text) + ":" + std::to_string(port);
}

bool Resolve(const std::string& host, uint16_t port, std::vector<Endpoint>* endpoints,
             std::string* why) {
    return Lookup(host, port, AI_ADDRCONFIG, endpoints, why) ||
           Lookup(host, port, 0, endpoints,
                  why);  // loopback names on a machine without other addresses
}

bool ParseAddress(const std::string& host, uint16_t port, Endpoint* endpoint) {
    std::vector<Endpoint> found;
    if (!Lookup(host, port, AI_NUMERICHOST, &found, nullptr)) return false;
    *endpoint = found.front();
    return true;
}

int Listen(const Endpoint& endpoint, uint32_t* error) {
    sockaddr_storage address;
    const socklen_t size = ToSockaddr(endpoint, &address);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = Errno(), -1;
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, SOMAXCONN) != 0) {
        *error = Errno();
        close(fd);
        return -1;
    }
    return fd;
}

int Accept(int listener, Endpoint* peer, uint32_t* error) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return *error = Errno(), -1;
    *peer = FromSockaddr(address);
    SetNoDelay(fd);
    return fd;
}

int Connect(const Endpoint& endpoint, uint32_t* error) {
    sockaddr_storage address;
    const socklen_t size = ToSockaddr(endpoint, &address);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = Errno(), -1;
    SetNoDelay(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 && errno != EINPROGRESS) {
        *error = Errno();
        close(fd);
        return -1;
    }
    return fd;
}

uint32_t ConnectResult(int fd) {
    int result = 0;
    socklen_t size = sizeof result;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) return Errno();
    return static_cast<uint32_t>(result);
}

bool LocalEndpoint(int fd, Endpoint* endpoint) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    *endpoint = FromSockaddr(address);
    return true;
}

void WaitWritable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLOUT, 0};
    (void)poll(&pfd, 1, timeoutMs);
}

std::string FileStamp(const std::string& path) {
    std::string stamp;
    for (const std::string& file : {path, path + "-wal"}) {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) {
            stamp += "-;";
            continue;
        }
        char text[96];
        std::snprintf(text, sizeof text, "%llu.%ld.%lld.%llu;",
                      static_cast<unsigned long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                      static_cast<long long>(st.st_size),
                      static_cast<unsigned long long>(st.st_ino));
        stamp += text;
    }
    return stamp;
}

void LogLine(bool toSystemLog, const std::string& line) {
    if (toSystemLog) {
        syslog(LOG_NOTICE, "%s", line.c_str());
    } else {
        std::fprintf(stderr, "oxrouter: %s\n", line.c_str());
        std::fflush(stderr);
    }
}

int PeekByte(int fd) {
    uint8_t byte = 0;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1 ? byte : -1;
}

int OpenTimer(int periodMs) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return -1;
    itimerspec spec{};
    spec.it_interval.tv_sec = periodMs / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000;
    spec.it_value = spec.it_interval;
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void DrainTimer(int fd) {
    uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) < 0) {
    }
}

int OpenWakeEvent() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void Wake(int fd) {
    const uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
    }
}

void DrainWake(int fd) { DrainTimer(fd); }

}  // namespace oxqel::link::tcp
