// Pieces of the API's JSON documents: strings, the error document, time stamps, symbols and
// datatypes. Values themselves are always Value::ToJson, the one JSON form of the client.
#pragma once

#include <oxqel/result.h>
#include <oxqel/value.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace oxqel::web {

// A JSON string literal, quotes included; text that is not UTF-8 is replaced by U+FFFD.
std::string JsonString(std::string_view text);
void AppendJsonString(std::string* out, std::string_view text);
// Documents made with nlohmann as text, with the same replacement.
std::string JsonText(const nlohmann::ordered_json& document);
// {"code": 1808, "text": "symbol not found (0x710)"}: the code and what a user reads.
std::string ErrorDocument(const Status& status);
// A time stamp of 100 ns units since 1601 in UTC as ISO 8601 with milliseconds:
// "2024-05-01T12:03:07.250Z".
std::string IsoTime(int64_t stamp100ns);
void AppendIsoTime(std::string* out, int64_t stamp100ns);

}  // namespace oxqel::web
