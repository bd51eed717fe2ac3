// The --listen address: ADDRESS, ADDRESS:PORT or [IPv6]:PORT, the port 8351 when not given and
// any free one for 0; "localhost" stands for 127.0.0.1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxqel::web {

inline constexpr uint16_t kDefaultPort = 8351;

struct ListenAddress {
    std::string address;
    uint16_t port = kDefaultPort;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace oxqel::web
