// The echo end over oxrouter's socket without a port object, for the daemon's hop alone.
#pragma once

#include <cstdint>
#include <string>

namespace oxqel::bench {

// Registers port on the router at socketPath and answers every message until the end.
int RunRouterRawEcho(const std::string& socketPath, uint16_t port);

}  // namespace oxqel::bench
