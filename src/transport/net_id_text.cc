#include "oxqel/internal/net_id_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace oxqel {

std::string NetIdText(const uint8_t* octets) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u.%u.%u", octets[0], octets[1], octets[2],
                  octets[3], octets[4], octets[5]);
    return text;
}

std::string NetIdText(const RovNetId_& id) { return NetIdText(id.octets); }

std::optional<RovNetId_> ParseNetId(std::string_view text) {
    RovNetId_ id{};
    for (int i = 0; i < 6; ++i) {
        const size_t dot = text.find('.');
        if ((i < 5) != (dot != std::string_view::npos)) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        unsigned octet = 0;
        const char* end = part.data() + part.size();
        const auto [next, error] = std::from_chars(part.data(), end, octet);
        if (part.empty() || error != std::errc() || next != end || octet > 255) return std::nullopt;
        id.octets[i] = static_cast<uint8_t>(octet);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return id;
}

}  // namespace oxqel
