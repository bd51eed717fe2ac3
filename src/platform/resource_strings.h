// String tables of modules: texts looked up by numeric id, in an English and a German edition,
// and the choice of edition from the user's language settings. Tables are plain constant data;
// a lookup allocates nothing, takes no lock and may run on any thread.
#pragma once

#include <cstdint>
#include <span>

namespace oxqel {

enum class UiLanguage { kEnglish, kGerman };

// The user's interface language from the locale variables, in their usual precedence: the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides (null counts as unset). A
// value whose language part is "de" ("de", "de_AT.UTF-8", "de@euro") is German; every other
// value, "C" and "POSIX" included, is English, and so is the case where none is set.
UiLanguage UiLanguageFrom(const char* lcAll, const char* lcMessages, const char* lang);

// The same from the process environment.
UiLanguage UserUiLanguage();

struct ResourceString {
    uint32_t id;
    const char* text;
};

// Entries sorted by id, each id once; checked at compile time by the tables that use it.
constexpr bool IsSortedById(std::span<const ResourceString> entries) {
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i - 1].id >= entries[i].id) return false;
    return true;
}

// A module's string table. The German edition holds the texts that differ from the English one;
// an id it lacks reads the English text, as a resource without a German translation does.
class StringTable {
public:
    constexpr StringTable(std::span<const ResourceString> english,
                          std::span<const ResourceString> german)
        : english_(english), german_(german) {}

    // The text of id in the given edition, or null when the table has none.
    const char* Find(uint32_t id, UiLanguage language) const;

private:
    std::span<const ResourceString> english_;
    std::span<const ResourceString> german_;
};

}  // namespace oxqel
