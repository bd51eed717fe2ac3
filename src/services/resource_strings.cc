// Edition choice and lookup of module string tables.
#include "oxqel/internal/resource_strings.h"

#include <algorithm>
#include <cstdlib>

namespace oxqel {
namespace {

bool IsSet(const char* value) { return value && *value; }

// "de" followed by the end, a territory, a code set or a modifier.
bool IsGerman(const char* locale) {
    return locale[0] == 'd' && locale[1] == 'e' &&
           (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}

const char* FindIn(std::span<const ResourceString> entries, uint32_t id) {
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const ResourceString& e, uint32_t key) { return e.id < key; });
    return it != entries.end() && it->id == id ? it->text : nullptr;
}

}  // namespace

UiLanguage UiLanguageFrom(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* chosen = IsSet(lcAll)        ? lcAll
                         : IsSet(lcMessages) ? lcMessages
                         : IsSet(lang)       ? lang
                                             : nullptr;
    return chosen && IsGerman(chosen) ? UiLanguage::kGerman : UiLanguage::kEnglish;
}

UiLanguage UserUiLanguage() {
    return UiLanguageFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

const char* StringTable::Find(uint32_t id, UiLanguage language) const {
    if (language == UiLanguage::kGerman)
        if (const char* text = FindIn(german_, id)) return text;
    return FindIn(english_, id);
}

}  // namespace oxqel
