#include "output.h"

#include <oxqel/texts.h>

#include <cstdio>

namespace oxqel::tool {

int Output::Fail(const std::string& what, uint32_t code) const {
    return Error(what, QelGetResultText(code).GetString(), code, kExitFailed);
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

void Output::Print(const nlohmann::json& document) const {
    // Texts from a device are not always UTF-8; replace what is not rather than fail.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void Output::Line(const std::string& text) const {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace oxqel::tool
