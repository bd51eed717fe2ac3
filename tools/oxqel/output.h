// How oxqel answers: plain text for people, or one JSON document per result with --json. Every
// failure is "<what failed>: <text of the code (0xCODE)>" on standard error, or with --json an
// {"error": ...} object on standard output; the exit code is then non-zero.
#pragma once

#include <oxqel/result.h>
#include <oxqel/value.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace oxqel::cli {

// Documents keep their keys in the order written, so that a value's members keep theirs.
using JsonDoc = nlohmann::ordered_json;

// A value of the library's codec inside a document.
JsonDoc ValueJson(const Value& value);

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // a request failed, or the target answered an error
inline constexpr int kExitRefused = 2;  // a value or argument that does not parse

class Output {
public:
    explicit Output(bool json) : json_(json) {}
    bool Json() const { return json_; }

    // A failure with a result code; returns kExitFailed.
    int Fail(const std::string& what, uint32_t code) const;
    // A failure of the client: its detail and code text; returns kExitFailed.
    int Fail(const std::string& what, const Status& status) const;
    // A failure told as a whole sentence, which names what failed ("connect to the router: no
    // router at ..."), with its code; kExitFailed. In JSON: what, the sentence as text, the code.
    int FailSentence(const std::string& what, const std::string& sentence, uint32_t code) const;
    // A failure that has no code (a malformed answer, a file that cannot be read); kExitFailed.
    int Fail(const std::string& what, const std::string& why) const;
    // An argument or value that does not parse; returns kExitRefused.
    int Refuse(const std::string& what, const std::string& why) const;

    // Prints a JSON document on one line (--json); a sorted nlohmann::json converts to one.
    void Print(const JsonDoc& document) const;
    // Prints a line of text (without --json).
    void Line(const std::string& text) const;

private:
    int Error(const std::string& what, const std::string& text, const nlohmann::json& code,
              int exitCode) const;
    bool json_;
};

}  // namespace oxqel::cli
