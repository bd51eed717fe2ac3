// Strict UTF-8 conversions, independent of the process locale, for text that is stored or sent
// as UTF-8 whatever the locale says (the configuration store). Bytes that do not decode are
// carried over one for one; wide characters that UTF-8 cannot hold become '?'.
#pragma once

#include <string>
#include <string_view>

namespace oxqel {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace oxqel
