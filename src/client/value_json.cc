// A JSON document as a value. The JSON library is used inside the library only: its exceptions
// end here.
#include <oxqel/error_codes.h>
#include <oxqel/value.h>

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace oxqel {

namespace {

using Json = nlohmann::ordered_json;

// Documents nest at most this deep; deeper ones are refused rather than walked.
constexpr int kMaxDepth = 128;

bool FromDocument(const Json& j, int depth, Value* out) {
    // The root has depth 0, so a number inside 128 nested arrays is still read and one inside 129
    // is refused. The recursion needs this bound because the document comes from outside.
    if (depth > kMaxDepth) return false;
    switch (j.type()) {
        case Json::value_t::null:
            *out = Value();
            return true;
        case Json::value_t::boolean:
            *out = Value(j.get<bool>());
            return true;
        case Json::value_t::number_integer:
            *out = Value::Int(j.get<int64_t>());
            return true;
        // The parser reports integers without a minus sign as unsigned. Those that fit become Int,
        // so that 5 and -5 are of the same kind; UInt is left for numbers from 9223372036854775808
        // upwards.
        case Json::value_t::number_unsigned: {
            const auto u = j.get<uint64_t>();
            *out = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? Value::Int(static_cast<int64_t>(u))
                       : Value::UInt(u);
            return true;
        }
        case Json::value_t::number_float:
            *out = Value::Real(j.get<double>());
            return true;
        case Json::value_t::string:
            *out = Value::String(j.get<std::string>());
            return true;
        case Json::value_t::array: {
            // The list gets its full size first, and each element is then filled in place through
            // its pointer.
            std::vector<Value> elements(j.size());
            for (size_t i = 0; i < j.size(); ++i) {
                if (!FromDocument(j[i], depth + 1, &elements[i])) return false;
            }
            *out = Value::Array(std::move(elements));
            return true;
        }
        case Json::value_t::object: {
            std::vector<Value::Member> members;
            members.reserve(j.size());
            for (const auto& [name, value] : j.items()) {
                // The member is added empty and filled where it lies. The recursion builds lists
                // of its own, so this one does not grow while the pointer is in use. Members keep
                // the order of the document.
                members.push_back({name, Value()});
                if (!FromDocument(value, depth + 1, &members.back().value)) return false;
            }
            *out = Value::Struct(std::move(members));
            return true;
        }
        // Binary and discarded values do not arise from JSON text. For a parsed document false
        // therefore means that it was too deep, which is what FromJson reports.
        default:
            return false;
    }
}

// The parser's words without its own prefix ("[json.exception.parse_error.101] ").
std::string ParserWords(const char* what) {
    // Cuts after the first bracket only if the text also starts with one, so a message without the
    // prefix stays whole.
    const char* close = std::strchr(what, ']');
    std::string words = close && what[0] == '[' ? close + 1 : what;
    if (!words.empty() && words[0] == ' ') words.erase(0, 1);
    return words;
}

}  // namespace

Result<Value> Value::FromJson(std::string_view json) {
    Json document;
    try {
        document = Json::parse(json.begin(), json.end());
    } catch (const Json::exception& e) {
        return Status(kQelErrInvalidParamAtServiceCall, "not JSON: " + ParserWords(e.what()));
    } catch (const std::bad_alloc&) {
        return Status(kQelErrNoMemory);
    }
    Value out;
    if (!FromDocument(document, 0, &out)) {
        return Status(kQelErrInvalidParamAtServiceCall,
                      "JSON nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    return out;
}

}  // namespace oxqel
