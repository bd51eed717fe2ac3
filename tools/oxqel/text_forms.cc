#include "text_forms.h"

#include <oxqel/texts.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <strings.h>

namespace oxqel::tool {

namespace {

template <typename T>
std::optional<T> ParseWhole(std::string_view text, int base) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr int kStates = 17;  // INVALID (0) to RECONFIG (16)

// Splits a time stamp into Unix seconds and milliseconds; times before 1970 read as 1970.
void UnixParts(int64_t stamp100ns, time_t* seconds, int* millis) {
    constexpr int64_t kUnixEpoch100ns = 116444736000000000;
    int64_t since = stamp100ns - kUnixEpoch100ns;
    if (since < 0) since = 0;
    *seconds = static_cast<time_t>(since / 10000000);
    *millis = static_cast<int>(since % 10000000 / 10000);
}

}  // namespace

std::optional<uint32_t> ParseU32(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseWhole<uint32_t>(text.substr(2), 16);
    }
    return ParseWhole<uint32_t>(text, 10);
}

std::optional<RovNetId_> ParseNetId(std::string_view text) {
    RovNetId_ id{};
    for (int i = 0; i < 6; ++i) {
        const size_t dot = text.find('.');
        if ((i < 5) != (dot != std::string_view::npos)) return std::nullopt;
        auto octet = ParseWhole<uint32_t>(text.substr(0, dot), 10);
        if (!octet || *octet > 255) return std::nullopt;
        id.octets[i] = static_cast<uint8_t>(*octet);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return id;
}

std::optional<RovAddr_> ParseTarget(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto id = ParseNetId(text.substr(0, colon));
    auto port = ParseWhole<uint32_t>(text.substr(colon + 1), 10);
    if (!id || !port || *port == 0 || *port > 65535) return std::nullopt;
    return RovAddr_(*id, static_cast<unsigned short>(*port));
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

std::optional<uint16_t> ParseState(std::string_view text) {
    for (int s = 0; s < kStates; ++s) {
        const char* name = QelGetStateTextA(static_cast<nQelState>(s));
        if (name && text.size() == std::char_traits<char>::length(name) &&
            strncasecmp(text.data(), name, text.size()) == 0) {
            return static_cast<uint16_t>(s);
        }
    }
    auto number = ParseU32(text);
    if (!number || *number > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*number);
}

std::string HexBytes(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

std::string HexNumber(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string NetIdText(const RovNetId_& id) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u.%u.%u", id.octets[0], id.octets[1], id.octets[2],
                  id.octets[3], id.octets[4], id.octets[5]);
    return text;
}

std::string AddrText(const RovAddr_& addr) { return NetIdText(addr.netId) + ":" + std::to_string(addr.port); }

std::string StateName(uint16_t state) {
    const char* name = state < kStates ? QelGetStateTextA(static_cast<nQelState>(state)) : nullptr;
    return name ? name : "INVALID";
}

// A time stamp as broken-down time in local time or UTC, formatted to the second, then the
// milliseconds and suffix.
std::string TimeText(int64_t stamp100ns, bool local, const char* format, const char* suffix) {
    time_t seconds;
    int millis;
    UnixParts(stamp100ns, &seconds, &millis);
    struct tm parts {};
    if (local) {
        localtime_r(&seconds, &parts);
    } else {
        gmtime_r(&seconds, &parts);
    }
    char text[64];
    const size_t n = std::strftime(text, sizeof text, format, &parts);
    std::snprintf(text + n, sizeof text - n, ".%03d%s", millis, suffix);
    return text;
}

std::string LocalTimeText(int64_t stamp100ns) { return TimeText(stamp100ns, true, "%Y-%m-%d %H:%M:%S", ""); }

std::string UtcTimeText(int64_t stamp100ns) { return TimeText(stamp100ns, false, "%Y-%m-%dT%H:%M:%S", "Z"); }

}  // namespace oxqel::tool
