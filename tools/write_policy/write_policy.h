// Which names a tool that reaches outside the node (oxweb, oxbridge) lets a request write: none
// unless writes are allowed (--allow-write), then those matching one of the patterns
// (--write-pattern; all when none is given). A pattern is matched over the name as the request
// spells it (NameMatchesWhole), so a whole structure or array is written only where its own
// name matches, not because its members would.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxqel::tool {

class WritePolicy {
public:
    WritePolicy() = default;
    WritePolicy(bool allowed, std::vector<std::string> patterns)
        : allowed_(allowed), patterns_(std::move(patterns)) {}

    bool WritesAllowed() const { return allowed_; }
    const std::vector<std::string>& Patterns() const { return patterns_; }
    bool MayWrite(std::string_view name) const;

private:
    bool allowed_ = false;
    std::vector<std::string> patterns_;
};

}  // namespace oxqel::tool
