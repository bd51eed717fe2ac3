#include "output.h"

#include <oxqel/texts.h>

#include <cstdio>

namespace oxqel::cli {

int Output::Fail(const std::string& what, uint32_t code) const {
    return Error(what, QelGetResultText(code).GetString(), code, kExitFailed);
}

int Output::Fail(const std::string& what, const Status& status) const {
    if (status.detail().empty()) return Fail(what, status.code());
    return Error(what, status.detail() + " (" + status.text() + ")", status.code(), kExitFailed);
}

int Output::FailSentence(const std::string& what, const std::string& sentence,
                         uint32_t code) const {
    if (json_) return Error(what, sentence, code, kExitFailed);
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return kExitFailed;
}

int Output::Fail(const std::string& what, const std::string& why) const {
    return Error(what, why, nullptr, kExitFailed);
}

int Output::Refuse(const std::string& what, const std::string& why) const {
    return Error(what, why, nullptr, kExitRefused);
}

int Output::Error(const std::string& what, const std::string& text, const nlohmann::json& code,
                  int exitCode) const {
    if (json_) {
        nlohmann::json error = {{"what", what}, {"text", text}};
        if (!code.is_null()) error["code"] = code;
        Print({{"error", error}});
    } else {
        std::fprintf(stderr, "%s: %s\n", what.c_str(), text.c_str());
    }
    return exitCode;
}

void Output::Print(const JsonDoc& document) const {
    // Texts from a device are not always UTF-8; replace what is not rather than fail.
    const std::string text = document.dump(-1, ' ', false, JsonDoc::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

JsonDoc ValueJson(const Value& value) { return JsonDoc::parse(value.ToJson(), nullptr, false); }

void Output::Line(const std::string& text) const {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace oxqel::cli
