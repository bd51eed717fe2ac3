// Writing records and news as text lines or JSON objects.
#include "log_line.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "oxqel/internal/local_time.h"
#include "oxqel/internal/log_kind.h"
#include "oxqel/internal/text_forms.h"

namespace oxqel::logger {
namespace {

using Json = nlohmann::ordered_json;

std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// What is written as an escape: in text, every control and byte that is no UTF-8 (and in a
// name its brackets); in a JSON document, whose writer escapes the C0 controls and replaces
// bytes that are no UTF-8, the characters that act on the view alone.
constexpr oxqel::EscapeRules kTextRules{true, false, false};
constexpr oxqel::EscapeRules kNameRules{true, true, false};
constexpr oxqel::EscapeRules kJsonRules{false, false, false};

// "net id:port", and for a port of this router ", pid N program".
std::string SenderText(const LogRecord& r) {
    std::string text = r.source;
    if (!r.local) return text;
    if (!r.process) return text + ", pid unknown";
    text += ", pid " + std::to_string(r.process->pid);
    if (!r.process->program.empty())
        text += " " + oxqel::EscapeTextBy(r.process->program, kNameRules);
    return text;
}

void AddSender(const LogRecord& r, Json& j) {
    j["source"] = r.source;
    if (!r.local) return;
    if (!r.process) {
        j["pid"] = nullptr;
        return;
    }
    j["pid"] = r.process->pid;
    if (!r.process->program.empty()) j["program"] = r.process->program;
}

Json ArgumentJson(const LogArgument& a) {
    using Kind = oxqel::LogArgValue::Kind;
    switch (a.kind) {
        case Kind::kInt32:
        case Kind::kInt64:
            // Unsigned conversions show the value as unsigned.
            if (a.entry == 'u' || a.entry == 'x' || a.entry == 'X' || a.entry == 'o' ||
                a.entry == 'p' || a.entry == 'P') {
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

// Invalid UTF-8 in a sender's text is replaced, never a reason to lose the line; what would act
// on a terminal showing the line is escaped as well.
std::string Dump(const Json& j) {
    return oxqel::EscapeTextBy(j.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonRules);
}

}  // namespace

std::string Escaped(std::string_view text) { return oxqel::EscapeTextBy(text, kTextRules); }

std::string RecordLine(const LogRecord& r, LineFormat format, int64_t now) {
    if (format == LineFormat::kJson) {
        Json j;
        if (!r.problem.empty()) {
            j["time"] = oxqel::IsoTimeStampText(now);
            AddSender(r, j);
            j["length"] = r.length;
            j["malformed"] = r.problem;
            return Dump(j);
        }
        j["time"] = oxqel::IsoTimeStampText(r.timeStamp);
        j["timeStamp"] = r.timeStamp;
        AddSender(r, j);
        j["device"] = r.device;
        j["kind"] = oxqel::LogKindName(oxqel::LogKindOf(r.flags));
        j["flags"] = r.flags;
        j["id"] = r.id;
        j["text"] = r.text;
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
        return oxqel::LocalTimeStampText(now) + " [oxlogger] malformed log message from " +
               SenderText(r) + " (" + std::to_string(r.length) + " bytes): " + Escaped(r.problem);
    }
    std::string line = oxqel::LocalTimeStampText(r.timeStamp) + " [" +
                       oxqel::EscapeTextBy(r.device, kNameRules) + " from " + SenderText(r) + "] " +
                       oxqel::LogKindName(oxqel::LogKindOf(r.flags)) + ": " + Escaped(r.text);
    if (!r.argBytes.empty()) line += " [" + r.argBytes + "]";
    return line;
}

std::string NewsLine(std::string_view news, LineFormat format, int64_t now) {
    if (format == LineFormat::kJson)
        return Dump(Json{{"time", oxqel::IsoTimeStampText(now)}, {"logger", news}});
    return oxqel::LocalTimeStampText(now) + " [oxlogger] " + Escaped(news);
}

std::string LostLine(uint64_t lost, LineFormat format, int64_t now) {
    const std::string news = std::to_string(lost) + (lost == 1 ? " message" : " messages") +
                             " lost (the router had no room for them)";
    if (format == LineFormat::kJson) {
        return Dump(Json{{"time", oxqel::IsoTimeStampText(now)}, {"logger", news}, {"lost", lost}});
    }
    return NewsLine(news, format, now);
}

}  // namespace oxqel::logger
