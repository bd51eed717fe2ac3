/*
 * Builds small pieces of JSON as text: string literals, an error object and UTC time stamps. The
 * Append forms write to the end of a caller's string and the others wrap them. A string is either
 * copied unchanged between quotes or, at the first character that might need an escape, handed
 * whole to nlohmann's serializer.
 */
#include "json_text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace oxqel::web {

namespace {
// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpoch100ns = 116444736000000000LL;
}  // namespace

std::string JsonText(const nlohmann::ordered_json& document) {
    // The default error handler, strict, would throw on bytes that are not UTF-8. The indent of -1
    // keeps the text on one line.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AppendJsonString(std::string* out, std::string_view text) {
    // Names and types are plain ASCII nearly always: those need no escapes.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Nothing has been appended yet when this test hits, so the serializer can write the whole
        // literal, quotes included.
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            *out += JsonText(nlohmann::ordered_json(std::string(text)));
            return;
        }
    }
    *out += '"';
    *out += text;
    *out += '"';
}

std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(&out, text);
    return out;
}

std::string ErrorDocument(const Status& status) {
    return "{\"code\":" + std::to_string(status.code()) +
           ",\"text\":" + JsonString(status.message()) + "}";
}

void AppendIsoTime(std::string* out, int64_t stamp100ns) {
    const int64_t unix100ns = stamp100ns - kUnixEpoch100ns;
    int64_t seconds = unix100ns / 10000000;
    int64_t rest = unix100ns % 10000000;
    // Division truncates toward zero, so a stamp before 1970 leaves a negative rest: one unit
    // before the epoch gives second 0 and rest -1, which become second -1 and rest 9999999, that
    // is 23:59:59.999.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    // The date and time to the second, made once per second per thread.
    thread_local int64_t cachedSecond = INT64_MIN;
    thread_local char cached[72];
    if (seconds != cachedSecond) {
        const time_t t = static_cast<time_t>(seconds);
        struct tm parts {};
        gmtime_r(&t, &parts);
        std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        cachedSecond = seconds;
    }
    // Truncated, not rounded: a rest of 2509999 gives 250.
    const int millis = static_cast<int>(rest / 10000);
    const char fraction[] = {'.', static_cast<char>('0' + millis / 100),
                             static_cast<char>('0' + millis / 10 % 10),
                             static_cast<char>('0' + millis % 10), 'Z'};
    *out += cached;
    // The array has no closing zero, so it is appended by its length.
    out->append(fraction, sizeof fraction);
}

std::string IsoTime(int64_t stamp100ns) {
    std::string out;
    AppendIsoTime(&out, stamp100ns);
    return out;
}

}  // namespace oxqel::web
