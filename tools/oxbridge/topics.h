// Topic names of the bridge. A symbol name comes from a server, so it is outside input: as one
// topic level it is escaped, so that it can neither add levels nor wildcards nor an empty level,
// and the level read back from a write's topic is unescaped before any check of the name.
//
// Escaping: '%' followed by two upper-case hex digits stands for a byte that would change the
// topic: '/', '+', '#', '%', a control character (below 0x20, and 0x7F), a byte that is not
// UTF-8, and a '$' at the start of the level (levels starting with '$' are the bridge's own).
// Every other character stands for itself: MAIN.AXIS.POS, MAIN.MATRIX[2,3], MAIN.P_COUNTER^.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oxqel::bridge {

// Topics are at most this long (the length field of MQTT).
inline constexpr size_t kMaxTopicBytes = 65535;

// A name as one topic level; empty for an empty name.
std::string EscapeLevel(std::string_view name);
// The name a level stands for; nullopt for a '%' without two hex digits after it.
std::optional<std::string> UnescapeLevel(std::string_view level);

// Why text may not be a topic (or a run of its levels) that the bridge publishes to: a wildcard,
// a control character, text that is not UTF-8, an empty level, a level starting with '$' (kept
// for the broker and the bridge); empty when it may be. what names the text in the answer ("the
// prefix").
std::string TopicProblem(std::string_view text, std::string_view what);
// The same for text that must be exactly one level (a target's name, the client id).
std::string LevelProblem(std::string_view text, std::string_view what);

// The form of the topics: "{prefix}/{node}/{port}/{name}" by default. Everything before its
// "/{name}" is a target's base; its variables are below it, its status is BASE/$status.
class TopicForm {
public:
    // Why form cannot be used (empty when it can): {name} must end it, after a '/', once;
    // {prefix}, {node} and {port} may stand anywhere before, each at most once, and nothing else
    // in braces; the literal text obeys TopicProblem.
    static std::string Problem(std::string_view form);

    TopicForm() = default;
    explicit TopicForm(std::string form) : form_(std::move(form)) {}
    // The base of a target's topics.
    std::string Base(std::string_view prefix, std::string_view node, unsigned port) const;

    bool UsesNode() const { return form_.find("{node}") != std::string::npos; }
    bool UsesPort() const { return form_.find("{port}") != std::string::npos; }

private:
    std::string form_;
};

// The level below a target's base that holds its status.
inline constexpr std::string_view kStatusLevel = "$status";
// The bridge's own status: PREFIX/$bridge/CLIENT_ID.
std::string BridgeStatusTopic(std::string_view prefix, std::string_view clientId);

}  // namespace oxqel::bridge
