// The links' system seam: TCP sockets, addresses and name resolution, a periodic timer and a
// wake-up event for the links' poller. Failures return false or -1 and leave the errno number
// in *error, or a text in *why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::link::tcp {

// An IPv4 or IPv6 address and a port. An IPv4 address seen through an IPv6 socket is kept as
// the IPv4 address, so that one address compares equal however it arrived.
struct Endpoint {
    bool v6 = false;
    uint8_t ip[16] = {};  // 4 bytes for IPv4
    uint16_t port = 0;

    bool SameIp(const Endpoint& other) const;
    // "a.b.c.d:port" or "[v6]:port".
    std::string Text() const;
};

// The addresses of host (a name or an address) with port; false with *why when there are none.
// Blocks while a name is looked up.
bool Resolve(const std::string& host, uint16_t port, std::vector<Endpoint>* endpoints,
             std::string* why);
// host as an address without a look-up; false when it is a name.
bool ParseAddress(const std::string& host, uint16_t port, Endpoint* endpoint);

// A non-blocking listening socket on endpoint (address reuse on).
int Listen(const Endpoint& endpoint, uint32_t* error);
// A non-blocking accepted connection and its peer's address, or -1 (EAGAIN: none waiting).
int Accept(int listener, Endpoint* peer, uint32_t* error);
// Starts a non-blocking connect; the socket turns writable when it is done (ConnectResult).
int Connect(const Endpoint& endpoint, uint32_t* error);
// 0 once a connect succeeded, else its errno number.
uint32_t ConnectResult(int fd);
// The address and port a connected or listening socket is bound to.
bool LocalEndpoint(int fd, Endpoint* endpoint);

// Waits at most timeoutMs until fd can take more bytes.
void WaitWritable(int fd, int timeoutMs);
// The first byte waiting on fd, left there: -1 when none has come yet or the socket failed.
int PeekByte(int fd);

// A text that changes whenever the file at path or its write-ahead log beside it changes.
std::string FileStamp(const std::string& path);
// Writes a line to standard error, or to the system log once the daemon has detached.
void LogLine(bool toSystemLog, const std::string& line);

// A descriptor that turns readable every periodMs; DrainTimer consumes the expirations.
int OpenTimer(int periodMs);
void DrainTimer(int fd);
// A descriptor another thread makes readable with Wake; DrainWake consumes the wake-ups.
int OpenWakeEvent();
void Wake(int fd);
void DrainWake(int fd);

}  // namespace oxqel::link::tcp
