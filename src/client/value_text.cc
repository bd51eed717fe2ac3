// The text and JSON forms of a value, and the listing patterns.
#include <fnmatch.h>
#include <oxqel/value.h>

#include <algorithm>
#include <cctype>

#include "oxqel/internal/text_forms.h"

namespace oxqel {

namespace {

// Appends each of items between open and close, separated by separator.
template <typename Items, typename Each>
void AppendList(std::string& out, char open, const char* separator, char close, const Items& items,
                Each each) {
    // The callback appends to the same string itself, so nothing is collected in between. The
    // separator goes before each item but the first, and an empty list gives just the two
    // brackets.
    out += open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += separator;
        first = false;
        each(item);
    }
    out += close;
}

// Writes for a program to read, on one line and without blanks. Lists and structures call back
// into this function for their items.
void AppendJson(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::kNone:
            out += "null";
            return;
        case Value::Kind::kBool:
            out += v.AsBool() ? "true" : "false";
            return;
        case Value::Kind::kInt:
            out += std::to_string(v.AsInt());
            return;
        case Value::Kind::kUInt:
            out += std::to_string(v.AsUInt());
            return;
        case Value::Kind::kReal: {
            const std::string text = RealText(v.AsReal(), v.Width());
            // JSON has no notation for infinity or NaN, so these become null to keep the document
            // valid.
            if (text == "nan" || text == "inf" || text == "-inf") {
                out += "null";
                return;
            }
            out += text;
            // A real stays a real for the reader: 25.0, not 25.
            if (text.find_first_of(".e") == std::string::npos) out += ".0";
            return;
        }
        case Value::Kind::kString:
            AppendJsonString(out, v.AsString());
            return;
        case Value::Kind::kAddress: {
            // The longest text is 16 hex digits with 0x, two quotes and the closing zero, 21
            // characters in all. The quotes are needed because JSON has no hex numbers.
            char text[24];
            std::snprintf(text, sizeof text, "\"0x%llx\"",
                          static_cast<unsigned long long>(v.AsAddress()));
            out += text;
            return;
        }
        case Value::Kind::kBytes:
            // Wrapped in an object, so that a reader can tell raw bytes from a string that happens
            // to look like hex.
            out += "{\"bytes\":";
            AppendJsonString(out, HexBytes(v.AsBytes().data(), v.AsBytes().size()));
            out += "}";
            return;
        case Value::Kind::kArray:
            AppendList(out, '[', ",", ']', v.Elements(),
                       [&](const Value& e) { AppendJson(out, e); });
            return;
        case Value::Kind::kStruct:
            AppendList(out, '{', ",", '}', v.Members(), [&](const Value::Member& m) {
                AppendJsonString(out, m.name);
                out += ":";
                AppendJson(out, m.value);
            });
            return;
    }
}

// Writes for a person to read, so it differs from the JSON form where that helps: infinity and NaN
// keep their names, and missing values are put into words.
void AppendText(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::kNone:
            out += "(no value)";
            return;
        case Value::Kind::kBool:
            out += v.AsBool() ? "TRUE" : "FALSE";
            return;
        case Value::Kind::kInt:
            out += std::to_string(v.AsInt());
            return;
        case Value::Kind::kUInt:
            out += std::to_string(v.AsUInt());
            return;
        case Value::Kind::kReal:
            out += RealText(v.AsReal(), v.Width());
            return;
        case Value::Kind::kString: {
            // The quote tells the two text types apart: single for a narrow string, double for a
            // wide one.
            const char quote = v.IsWide() ? '"' : '\'';
            out += quote;
            out += EscapeText(v.AsString());
            out += quote;
            return;
        }
        case Value::Kind::kAddress: {
            char text[24];
            std::snprintf(text, sizeof text, "0x%llx",
                          static_cast<unsigned long long>(v.AsAddress()));
            out += text;
            return;
        }
        case Value::Kind::kBytes:
            // Empty bytes would otherwise print as nothing at all and look like a missing line.
            out += v.AsBytes().empty() ? "(no data)"
                                       : HexBytes(v.AsBytes().data(), v.AsBytes().size());
            return;
        case Value::Kind::kArray:
            AppendList(out, '[', ", ", ']', v.Elements(),
                       [&](const Value& e) { AppendText(out, e); });
            return;
        case Value::Kind::kStruct:
            AppendList(out, '{', ", ", '}', v.Members(), [&](const Value::Member& m) {
                out += EscapeText(m.name);
                out += ": ";
                AppendText(out, m.value);
            });
            return;
    }
}

}  // namespace

std::string Value::ToJson() const {
    std::string out;
    AppendJson(out, *this);
    return out;
}

std::string Value::ToText() const {
    std::string out;
    AppendText(out, *this);
    return out;
}

bool NameMatchesWhole(std::string_view pattern, std::string_view name) {
    // fnmatch works on C strings and would stop at an embedded zero, comparing just the front
    // part. Such names match nothing instead.
    if (pattern.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // The copies supply the closing zero that a string_view lacks. Without the path flag a star
    // also runs across slashes, and dots are ordinary characters, so "main.*" matches "MAIN.a.b".
    // An error from fnmatch counts as no match.
    return fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_CASEFOLD) == 0;
}

bool NameMatches(std::string_view pattern, std::string_view name) {
    // An empty pattern lets each name through, unlike in NameMatchesWhole, where it would match
    // just the empty name.
    if (pattern.empty()) return true;
    // With a wildcard the pattern must match the name from end to end: "temp*" does not match
    // "MAIN.temp1", but "*temp*" does. Without one it may appear anywhere, so plain "temp" matches
    // it too.
    if (pattern.find_first_of("*?[") != std::string_view::npos)
        return NameMatchesWhole(pattern, name);
    // Both sides are folded to upper case character by character. The cast matters because toupper
    // is undefined for negative values, which a char above 127 can have.
    return std::search(name.begin(), name.end(), pattern.begin(), pattern.end(),
                       [](char a, char b) {
                           return std::toupper(static_cast<unsigned char>(a)) ==
                                  std::toupper(static_cast<unsigned char>(b));
                       }) != name.end();
}

}  // namespace oxqel
