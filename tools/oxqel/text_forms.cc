#include "text_forms.h"

#include <oxqel/texts.h>
#include <strings.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace oxqel::cli {

namespace {

template <typename T>
std::optional<T> ParseWhole(std::string_view text, int base) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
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

std::string HexNumber(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string AddrText(const RovAddr_& addr) {
    return NetIdText(addr.netId) + ":" + std::to_string(addr.port);
}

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

std::string LocalTimeText(int64_t stamp100ns) {
    return TimeText(stamp100ns, true, "%Y-%m-%d %H:%M:%S", "");
}

std::string UtcTimeText(int64_t stamp100ns) {
    return TimeText(stamp100ns, false, "%Y-%m-%dT%H:%M:%S", "Z");
}

}  // namespace oxqel::cli
