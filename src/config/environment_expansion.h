// Expansion of %NAME% references to the process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxqel {

// The value of the environment variable name, compared without regard to ASCII case; an exact
// match wins over one that differs in case, else the first in the environment's order.
template <typename Ch>
std::optional<std::basic_string<Ch>> LookupEnvironment(std::basic_string_view<Ch> name);

// Replaces each %NAME% whose NAME is a variable of the process environment with its value. A
// reference to an unknown name stays as it is, and scanning goes on at its closing percent
// sign, so "50% of %HOME%" still expands HOME.
template <typename Ch>
std::basic_string<Ch> ExpandEnvironmentReferences(std::basic_string_view<Ch> text);

// The entries of the process environment in their order, in the given width.
template <typename Ch>
std::vector<std::basic_string<Ch>> ProcessEnvironment();

}  // namespace oxqel
