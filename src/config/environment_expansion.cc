// Our own expansion of environment references, as Linux has none.
#include "config/environment_expansion.h"

#include <oxqel/strings.h>
#include <unistd.h>

namespace oxqel {
namespace {

// Independent of the locale: letters outside A to Z are left alone, so accented letters that
// differ in case do not match.
template <typename Ch>
Ch AsciiLower(Ch c) {
    return c >= Ch('A') && c <= Ch('Z') ? static_cast<Ch>(c - Ch('A') + Ch('a')) : c;
}

template <typename Ch>
bool EqualNoCase(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

template <typename Ch>
std::basic_string<Ch> Widen(const char* entry) {
    if constexpr (std::is_same_v<Ch, char>)
        return entry;
    else
        return ToWide(entry);
}

}  // namespace

template <typename Ch>
std::vector<std::basic_string<Ch>> ProcessEnvironment() {
    std::vector<std::basic_string<Ch>> entries;
    // environ can be null, for example after clearenv, which gives an empty list.
    for (char** e = environ; e && *e; ++e) entries.push_back(Widen<Ch>(*e));
    return entries;
}

// One pass serves both rules: an exact match returns at once, while the first match in another
// case is kept until the end. With Path=a before PATH=b, PATH gives b and path gives a.
template <typename Ch>
std::optional<std::basic_string<Ch>> LookupEnvironment(std::basic_string_view<Ch> name) {
    std::optional<std::basic_string<Ch>> other_case;
    for (char** e = environ; e && *e; ++e) {
        std::basic_string<Ch> entry = Widen<Ch>(*e);
        // Splits at the first equals sign, so a value may contain more of them; an empty value
        // still counts as found.
        size_t eq = entry.find(Ch('='));
        if (eq == std::basic_string<Ch>::npos) continue;
        std::basic_string_view<Ch> entry_name(entry.data(), eq);
        if (entry_name == name) return entry.substr(eq + 1);
        if (!other_case && EqualNoCase(entry_name, name)) other_case = entry.substr(eq + 1);
    }
    return other_case;
}

template <typename Ch>
std::basic_string<Ch> ExpandEnvironmentReferences(std::basic_string_view<Ch> text) {
    std::basic_string<Ch> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != Ch('%')) {
            out += text[i++];
            continue;
        }
        size_t close = text.find(Ch('%'), i + 1);
        if (close == std::basic_string_view<Ch>::npos) {
            // A percent sign with no partner is copied with the rest of the text.
            out += text.substr(i);
            break;
        }
        std::basic_string_view<Ch> name = text.substr(i + 1, close - i - 1);
        std::optional<std::basic_string<Ch>> value;
        // An empty name is never looked up: with HOME=/root, %%HOME% gives %/root, as the second
        // percent sign opens the reference.
        if (!name.empty()) value = LookupEnvironment(name);
        if (value) {
            // The value is not scanned again, so percent signs inside it stay as they are.
            out += *value;
            i = close + 1;
        } else {
            // Copies up to the closing sign but not the sign itself, which may open the next
            // reference. At least one character is copied, so the loop always advances.
            out += text.substr(i, close - i);
            i = close;
        }
    }
    return out;
}

template std::vector<std::string> ProcessEnvironment<char>();
template std::vector<std::wstring> ProcessEnvironment<wchar_t>();
template std::optional<std::string> LookupEnvironment<char>(std::string_view);
template std::optional<std::wstring> LookupEnvironment<wchar_t>(std::wstring_view);
template std::string ExpandEnvironmentReferences<char>(std::string_view);
template std::wstring ExpandEnvironmentReferences<wchar_t>(std::wstring_view);

}  // namespace oxqel
