// Writing records and news as text lines or JSON objects.
#include "log_line.h"

#include <oxqel/log_string.h>

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"

namespace oxlogger {
namespace {

using Json = nlohmann::ordered_json;

std::string LocalTime(int64_t time) {
    CQelLogString text;
    text.TimeToString(time);
    return text.GetString();
}

std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

Json ArgumentJson(const LogArgument& a) {
    using Kind = oxqel::LogArgValue::Kind;
    switch (a.kind) {
        case Kind::kInt32:
        case Kind::kInt64:
            // Unsigned conversions show the value as unsigned.
            if (a.entry == 'u' || a.entry == 'x' || a.entry == 'X' || a.entry == 'o' || a.entry == 'p' ||
                a.entry == 'P') {
                return static_cast<uint64_t>(static_cast<uint32_t>(a.integer));
            }
            return a.integer;
        case Kind::kDouble:
            return a.real;
        case Kind::kString:
            return a.bytes;
        case Kind::kBlob:
            return Json{{"blob", HexBytes(a.bytes)}};
    }
    return nullptr;
}

// Invalid UTF-8 in a sender's text is replaced, never a reason to lose the line.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string IsoUtc(int64_t time) {
    int64_t sinceUnix = 0;
    if (__builtin_sub_overflow(time, oxqel::kUnixEpoch100ns, &sinceUnix)) return "";
    int64_t seconds = sinceUnix / 10000000;
    int64_t rest = sinceUnix % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    const auto t = static_cast<time_t>(seconds);
    tm utc{};
    char text[64] = "";
    if (gmtime_r(&t, &utc)) {
        char date[40];
        strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
        std::snprintf(text, sizeof text, "%s.%03dZ", date, static_cast<int>(rest / 10000));
    }
    return text;
}

std::string RecordLine(const LogRecord& r, LineFormat format, int64_t now) {
    if (format == LineFormat::kJson) {
        Json j;
        if (!r.problem.empty()) {
            j = {{"time", IsoUtc(now)}, {"source", r.source}, {"length", r.length}, {"malformed", r.problem}};
            return Dump(j);
        }
        j = {{"time", IsoUtc(r.timeStamp)}, {"timeStamp", r.timeStamp}, {"source", r.source},
             {"device", r.device},          {"flags", r.flags},         {"id", r.id},
             {"text", r.text}};
        if (r.argBytes.empty()) {
            Json args = Json::array();
            for (const LogArgument& a : r.args) args.push_back(ArgumentJson(a));
            j["args"] = std::move(args);
        } else {
            j["argBytes"] = r.argBytes;
        }
        return Dump(j);
    }
    if (!r.problem.empty()) {
        return LocalTime(now) + " [oxlogger] malformed log message from " + r.source + " (" +
               std::to_string(r.length) + " bytes): " + Escaped(r.problem);
    }
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%02" PRIx32, r.flags);
    std::string line = LocalTime(r.timeStamp) + " [" + Escaped(r.device) + "] " + flags + ": " + Escaped(r.text);
    if (!r.argBytes.empty()) line += " [" + r.argBytes + "]";
    return line;
}

std::string NewsLine(std::string_view news, LineFormat format, int64_t now) {
    if (format == LineFormat::kJson) return Dump(Json{{"time", IsoUtc(now)}, {"logger", news}});
    return LocalTime(now) + " [oxlogger] " + Escaped(news);
}

}  // namespace oxlogger

