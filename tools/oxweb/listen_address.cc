/*
 * Splits a listening address into host and port and accepts only what inet_pton reads as a numeric
 * address, so no name is looked up. Brackets choose IPv6; without them the text is read as IPv4. A
 * malformed part gives nullopt, and a port left out keeps the struct's default.
 */
#include "listen_address.h"

#include <arpa/inet.h>

namespace oxqel::web {

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress out;
    std::string_view port;
    bool v6 = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.address = std::string(text.substr(1, close - 1));
        v6 = true;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        // The first colon splits, so an IPv6 address without brackets, such as ::1, leaves an
        // empty host that inet_pton refuses.
        const size_t colon = text.find(':');
        out.address = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (out.address == "localhost" && !v6) out.address = "127.0.0.1";
    unsigned char bytes[16];
    if (inet_pton(v6 ? AF_INET6 : AF_INET, out.address.c_str(), bytes) != 1) return std::nullopt;
    if (!port.empty()) {
        // Five digits give 99999 at most, so value cannot overflow before the range check.
        if (port.size() > 5) return std::nullopt;
        uint32_t value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value > 65535) return std::nullopt;
        out.port = static_cast<uint16_t>(value);
    }
    return out;
}

}  // namespace oxqel::web
