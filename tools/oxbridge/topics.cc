#include "topics.h"

#include <cstdint>

namespace oxqel::bridge {

namespace {

// The length of the UTF-8 sequence at text[i] (shortest form, no surrogates, at most U+10FFFF),
// 0 when the bytes there are not one.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t c = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Control(uint8_t b) { return b < 0x20 || b == 0x7F; }

// Why the literal text of a topic is not one: wildcards, zero bytes, bytes that are not UTF-8.
std::string CharacterProblem(std::string_view text, std::string_view what) {
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '+' || c == '#') return std::string(what) + " holds the wildcard '" + c + "'";
        if (Control(static_cast<uint8_t>(c)))
            return std::string(what) + " holds a control character";
        const size_t n = Utf8Length(text, i);
        if (n == 0) return std::string(what) + " is not UTF-8";
        i += n;
    }
    return {};
}

}  // namespace

std::string EscapeLevel(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    const auto escape = [&](uint8_t b) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    };
    for (size_t i = 0; i < name.size();) {
        const auto b = static_cast<uint8_t>(name[i]);
        if (b == '/' || b == '+' || b == '#' || b == '%' || Control(b) || (i == 0 && b == '$')) {
            escape(b);
            ++i;
            continue;
        }
        const size_t n = Utf8Length(name, i);
        if (n == 0) {
            escape(b);
            ++i;
            continue;
        }
        out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

std::optional<std::string> UnescapeLevel(std::string_view level) {
    std::string out;
    out.reserve(level.size());
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] != '%') {
            out += level[i];
            continue;
        }
        if (i + 2 >= level.size()) return std::nullopt;
        const int high = HexValue(level[i + 1]), low = HexValue(level[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string TopicProblem(std::string_view text, std::string_view what) {
    if (text.empty()) return std::string(what) + " is empty";
    if (text.front() == '/' || text.back() == '/' || text.find("//") != std::string_view::npos) {
        return std::string(what) +
               " has an empty level (a '/' at its start or end, or two together)";
    }
    if (text.front() == '$' || text.find("/$") != std::string_view::npos) {
        return std::string(what) +
               " has a level starting with '$' (kept for the broker and the bridge)";
    }
    return CharacterProblem(text, what);
}

std::string LevelProblem(std::string_view text, std::string_view what) {
    if (text.find('/') != std::string_view::npos)
        return std::string(what) + " holds a '/' (it is one level)";
    return TopicProblem(text, what);
}

std::string TopicForm::Problem(std::string_view form) {
    constexpr std::string_view kName = "/{name}";
    if (form.size() <= kName.size() || form.substr(form.size() - kName.size()) != kName) {
        return "the topic form must end with /{name}, after something: "
               "\"{prefix}/{node}/{port}/{name}\"";
    }
    const std::string_view head = form.substr(0, form.size() - kName.size());
    std::string literal;
    bool seen[3] = {};
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '}') return "the topic form has a '}' without its '{'";
        if (head[i] != '{') {
            literal += head[i];
            continue;
        }
        const size_t close = head.find('}', i);
        if (close == std::string_view::npos) return "the topic form has a '{' without its '}'";
        const std::string_view word = head.substr(i, close - i + 1);
        if (word == "{name}")
            return "the topic form holds {name} before its end: {name} ends it, once";
        int which = word == "{prefix}" ? 0 : word == "{node}" ? 1 : word == "{port}" ? 2 : -1;
        if (which < 0)
            return "the topic form knows {prefix}, {node}, {port} and {name}, not " +
                   std::string(word);
        if (seen[which]) return "the topic form holds " + std::string(word) + " twice";
        seen[which] = true;
        literal += 'x';  // stands for what it becomes: never empty, never a wildcard
        i = close;
    }
    return TopicProblem(literal, "the topic form");
}

std::string TopicForm::Base(std::string_view prefix, std::string_view node, unsigned port) const {
    const std::string head = form_.substr(0, form_.size() - std::string_view("/{name}").size());
    std::string out;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] != '{') {
            out += head[i];
            continue;
        }
        const size_t close = head.find('}', i);
        const std::string_view word = std::string_view(head).substr(i, close - i + 1);
        if (word == "{prefix}") out += prefix;
        if (word == "{node}") out += node;
        if (word == "{port}") out += std::to_string(port);
        i = close;
    }
    return out;
}

std::string BridgeStatusTopic(std::string_view prefix, std::string_view clientId) {
    return std::string(prefix) + "/$bridge/" + std::string(clientId);
}

}  // namespace oxqel::bridge
