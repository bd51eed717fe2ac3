// The baseline of a link: two relay ends joined by one TCP connection, each serving Unix-socket
// connections greeted as the router benchmarks' relay greets them (4 bytes: pair * 2, + 1 for
// the echo end). Bytes from a Unix connection cross the TCP connection in chunks (id u32, size
// u32, bytes) and leave the other end on the connection of the partner id (id ^ 1). So
//   client -> end 1 -> TCP -> end 2 -> echo
// has the shape of client -> router -> link -> router -> device, with nothing but moving bytes.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel::bench {

// Runs one end until it is killed: serves unixPath; with dialPort 0 it listens on 127.0.0.1
// (any free port, written to portFile once it listens), else it dials that port.
int RunChainEnd(const std::string& unixPath, uint16_t dialPort, const std::string& portFile);

}  // namespace oxqel::bench
