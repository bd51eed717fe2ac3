// Which names a request may write: none unless writes are allowed, then those matching one of
// the patterns (all when none is given). A pattern is matched over the name as the request
// spells it (NameMatchesWhole), so a whole structure or array is written only where its own
// name matches, not because its members would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxqel::web {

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

}  // namespace oxqel::web
