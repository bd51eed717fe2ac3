/*
 * Builds the JSON texts the bridge sends by plain concatenation, without a JSON library object in
 * between. Free text passes through AppendJsonString for quoting, while value JSON, numbers and
 * time stamps go in as they are. Time stamps count 100-ns units, and UtcIsoTime turns them into
 * text with integer arithmetic only. The functions share no state.
 */
#include "payloads.h"

#include <cstdio>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/text_forms.h"

namespace oxqel::bridge {

namespace {

// Calendar date of a day count since 1970-01-01 (days from civil, in reverse), without the
// C library's time zone machinery: the bridge stamps every message it sends.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year.
    // Day 0 of 1970 becomes 719468: era 4, year 369 of the era, day 306 of that year, mp 10, which
    // gives 1 January 1970.
    days += 719468;
    // C++ division rounds toward zero; the subtraction makes it round down for negative day
    // counts.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

std::string UtcIsoTime(int64_t stamp100ns) {
    int64_t since = stamp100ns - kUnixEpoch100ns;
    // Keeps the divisions and remainders below free of negative numbers, which the unsigned casts
    // would turn into huge ones.
    if (since < 0) since = 0;
    const int64_t seconds = since / 10000000;
    // Cuts off rather than rounds: 2509999 units past the second give 250 ms, so a stamp never
    // reads later than it is.
    const auto millis = static_cast<unsigned>(since % 10000000 / 10000);
    const int64_t days = seconds / 86400;
    const auto inDay = static_cast<unsigned>(seconds % 86400);
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                                static_cast<long long>(year), month, day, inDay / 3600,
                                inDay / 60 % 60, inDay % 60, millis);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

int64_t NowStamp() { return DefaultClock().Now100ns(); }

std::string ValuePayload(std::string_view valueJson, std::string_view ts, Quality quality) {
    std::string out;
    // The fixed text around value and stamp takes at most 36 characters, so the string grows
    // without a second allocation.
    out.reserve(valueJson.size() + ts.size() + 48);
    out += "{\"value\":";
    out += valueJson;
    out += ",\"ts\":\"";
    out += ts;
    out += quality == Quality::kGood ? "\",\"quality\":\"good\"}" : "\",\"quality\":\"stale\"}";
    return out;
}

std::string StatusPayload(std::string_view status, int64_t stamp100ns) {
    std::string out = "{\"status\":";
    AppendJsonString(out, status);
    out += ",\"ts\":\"" + UtcIsoTime(stamp100ns) + "\"}";
    return out;
}

std::string BridgeOnlinePayload(const BridgeCounters& c, int64_t stamp100ns) {
    return "{\"status\":\"online\",\"ts\":\"" + UtcIsoTime(stamp100ns) +
           "\",\"published\":" + std::to_string(c.published) +
           ",\"queued\":" + std::to_string(c.queued) + ",\"dropped\":" + std::to_string(c.dropped) +
           ",\"lost\":" + std::to_string(c.lost) + "}";
}

// Carries no time stamp: a last will is given to the broker when connecting, so a time in it would
// not be that of the loss.
std::string BridgeOfflinePayload() { return "{\"status\":\"offline\"}"; }

std::string WriteResultPayload(uint32_t code, std::string_view text, std::string_view detail) {
    std::string out = "{\"code\":" + std::to_string(code) + ",\"text\":";
    AppendJsonString(out, text);
    if (!detail.empty()) {
        out += ",\"detail\":";
        AppendJsonString(out, detail);
    }
    out += "}";
    return out;
}

}  // namespace oxqel::bridge
