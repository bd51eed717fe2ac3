// Writing records and news as text lines or JSON objects.
#include "log_line.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "oxqel/internal/local_time.h"
#include "oxqel/internal/log_kind.h"

namespace oxlogger {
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

// The length of the UTF-8 sequence at text[i] and its code point; 0 for bytes that are none.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || extra > text.size() - i - 1) return 0;
    uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        v = v << 6 | (cc & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (v < kLeast[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return extra + 1;
}

// Characters a terminal or viewer acts on: the C1 controls, the marks, embeddings, overrides
// and isolates that turn the direction of text, and the line and paragraph separators.
bool ActsOnTheView(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x61C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// What is written as an escape: in text, every control and byte that is no UTF-8 (and in a
// name its brackets); in a JSON document, whose writer escapes the C0 controls and replaces
// bytes that are no UTF-8, the characters that act on the view alone.
enum class Escape { kText, kName, kJson };

std::string EscapedText(std::string_view text, Escape mode) {
    std::string out;
    out.reserve(text.size());
    char hex[16];
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = DecodeUtf8(text, i, &cp);
        if (mode != Escape::kJson &&
            (n == 0 || cp < 0x20 || cp == 0x7F || (mode == Escape::kName && (cp == '[' || cp == ']')))) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else out += (std::snprintf(hex, sizeof hex, "\\x%02x", c), hex);
            ++i;
            continue;
        }
        if (n != 0 && ActsOnTheView(cp)) out += (std::snprintf(hex, sizeof hex, "\\u%04x", cp), hex);
        else out.append(text, i, n == 0 ? 1 : n);
        i += n == 0 ? 1 : n;
    }
    return out;
}

// "net id:port", and for a port of this router ", pid N program".
std::string SenderText(const LogRecord& r) {
    std::string text = r.source;
    if (!r.local) return text;
    if (!r.process) return text + ", pid unknown";
    text += ", pid " + std::to_string(r.process->pid);
    if (!r.process->program.empty()) text += " " + EscapedText(r.process->program, Escape::kName);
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

// Invalid UTF-8 in a sender's text is replaced, never a reason to lose the line; what would act
// on a terminal showing the line is escaped as well.
std::string Dump(const Json& j) {
    return EscapedText(j.dump(-1, ' ', false, Json::error_handler_t::replace), Escape::kJson);
}

}  // namespace

std::string Escaped(std::string_view text) { return EscapedText(text, Escape::kText); }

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
        return oxqel::LocalTimeStampText(now) + " [oxlogger] malformed log message from " + SenderText(r) + " (" +
               std::to_string(r.length) + " bytes): " + Escaped(r.problem);
    }
    std::string line = oxqel::LocalTimeStampText(r.timeStamp) + " [" + EscapedText(r.device, Escape::kName) + " from " +
                       SenderText(r) + "] " + oxqel::LogKindName(oxqel::LogKindOf(r.flags)) + ": " + Escaped(r.text);
    if (!r.argBytes.empty()) line += " [" + r.argBytes + "]";
    return line;
}

std::string NewsLine(std::string_view news, LineFormat format, int64_t now) {
    if (format == LineFormat::kJson) return Dump(Json{{"time", oxqel::IsoTimeStampText(now)}, {"logger", news}});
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

}  // namespace oxlogger
