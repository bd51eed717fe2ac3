/*
 * Refuses while writes are off, even with patterns given; after that the first matching pattern is
 * enough.
 */
#include "write_policy.h"

#include <oxqel/value.h>

namespace oxqel::tool {

bool WritePolicy::MayWrite(std::string_view name) const {
    if (!allowed_) return false;
    if (patterns_.empty()) return true;
    for (const std::string& pattern : patterns_) {
        if (NameMatchesWhole(pattern, name)) return true;
    }
    return false;
}

}  // namespace oxqel::tool
