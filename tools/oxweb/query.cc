/*
 * Takes a request target apart: what stands before the first question mark is the path, the rest
 * is cut into key and value pairs. Decoding comes after the cutting, so an escaped & or = can
 * stand inside a value. One broken piece refuses the whole target. Name lists are split by a
 * separate scan that counts brackets.
 */
#include "query.h"

#include <charconv>

namespace oxqel::web {

namespace {

// Percent escapes decoded, and '+' as a space where plusIsSpace (the query's form encoding).
std::optional<std::string> Decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two digits must follow: in "%4" i + 2 equals the size of 2, so it is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            unsigned byte = 0;
            const char* digits = text.data() + i + 1;
            // from_chars stops at the first character that is no hex digit, so its end must be
            // compared: "%4G" stops after the 4.
            if (std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2)
                return std::nullopt;
            c = static_cast<char>(byte);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        // Tested after decoding, so it catches %00 as well as a raw zero byte.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

const std::string* RequestTarget::Param(std::string_view key) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : params) {
        // No break here: a later duplicate replaces an earlier one.
        if (k == key) found = &v;
    }
    return found;
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    const size_t question = target.find('?');
    RequestTarget out;
    // In a path '+' is an ordinary character, hence false. Without a question mark substr takes
    // the whole target.
    std::optional<std::string> path = Decode(target.substr(0, question), false);
    if (!path) return std::nullopt;
    out.path = std::move(*path);
    if (question == std::string_view::npos) return out;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::optional<std::string> key = Decode(pair.substr(0, eq), true);
        // Only the first = splits, so "a=b=c" gives the value "b=c"; a key without = gets an empty
        // value.
        std::optional<std::string> value =
            Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!key || !value) return std::nullopt;
        out.params.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
}

std::vector<std::string> SplitNames(std::string_view list) {
    std::vector<std::string> names;
    int depth = 0;
    size_t start = 0;
    // Goes one step past the end, where a made-up comma closes the last name.
    for (size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (c == '[') ++depth;
        // A stray closing bracket must not take the depth below zero, or a later opening one would
        // no longer protect its commas.
        if (c == ']' && depth > 0) --depth;
        // At the end the name is taken even with a bracket still open: "A[1,B" comes back as one
        // name.
        if (c != ',' || (depth > 0 && i < list.size())) continue;
        const std::string_view name = Trimmed(list.substr(start, i - start));
        if (!name.empty()) names.emplace_back(name);
        start = i + 1;
    }
    return names;
}

}  // namespace oxqel::web
