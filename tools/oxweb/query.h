// The parts of a request target: its path and its query parameters, percent-decoded, and the
// name lists of ?names=A,B.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxqel::web {

struct RequestTarget {
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;  // in the order given

    // The last value of a parameter, or null.
    const std::string* Param(std::string_view key) const;
};

// "/api/v1/values?names=MAIN.A%2CB&target=851": nullopt for a target that is not an absolute
// path or holds a broken percent escape or a zero byte.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

// "MAIN.A, MAIN.MATRIX[2,3]": the names between commas that are not inside brackets, without the
// spaces around them; empty entries are left out.
std::vector<std::string> SplitNames(std::string_view list);

}  // namespace oxqel::web
