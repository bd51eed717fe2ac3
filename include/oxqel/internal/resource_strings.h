// String tables of modules: texts looked up by numeric id, in an English and a German edition,
// and the choice of edition from the user's language settings.
//
// Two kinds of table. The library's own texts are compiled in (StringTable): plain constant
// data; a lookup allocates nothing, takes no lock and may run on any thread. Other modules carry
// theirs as data (ModuleStringTable): a table built from a text source and embedded in a shared
// object as the section ".oxqel_strings", or a table file of its own; it is read from the file
// without loading the module or running any of its code. docs/logger.md gives the format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The section of an ELF object that holds its string table, and the first bytes of a table.
inline constexpr char kStringTableSection[] = ".oxqel_strings";
inline constexpr char kStringTableMagic[8] = {'O', 'X', 'Q', 'S', 'T', 'R', 'T', 'B'};
inline constexpr uint32_t kStringTableVersion = 1;
// Bigger tables, and section header tables, are refused as damaged.
inline constexpr size_t kStringTableMaxBytes = 16u << 20;

// One edition of a module's table: its language ("en", "de") and its texts by id.
struct StringTableEdition {
    std::string language;
    std::vector<std::pair<uint32_t, std::string>> texts;
};

// The table image of the editions: entries sorted by id, each id once (a later text of an id
// replaces an earlier one). Languages longer than 4 characters are cut.
std::vector<uint8_t> EncodeStringTable(const std::vector<StringTableEdition>& editions);

// True when bytes are a table whose every count, offset and length lies within them.
bool IsWellFormedStringTable(std::span<const uint8_t> bytes);

// The folders searched for a library by file name, in the system loader's order: the entries
// of LD_LIBRARY_PATH (an empty entry is the current folder), then the system's library folders.
std::vector<std::string> LibrarySearchFolders();

// The string table of a module file, read as data.
class ModuleStringTable {
public:
    // Reads the table of the file at path: an ELF object (its ".oxqel_strings" section; one
    // without that section has an empty table) or a table file. Returns 0, or the system's
    // error number: that of opening or reading the file, ENOEXEC for a file that is neither or
    // whose table is damaged. On failure the table is empty.
    uint32_t Open(const std::string& path);
    // Open, and when that fails and path names a folder (a '\\' or '/' in it), the file name
    // after the last of them in each of LibrarySearchFolders(). The error is that of path.
    uint32_t OpenOrSearch(const std::string& path);

    // The text of id in the edition of language, else in the English edition, else in any
    // edition that has it; nothing when none does. Valid while the table is.
    std::optional<std::string_view> Find(uint32_t id, UiLanguage language) const;

private:
    std::optional<std::string_view> FindIn(size_t edition, uint32_t id) const;
    size_t EditionCount() const;
    std::string_view EditionLanguage(size_t edition) const;

    std::vector<uint8_t> table_;  // checked when read: every count and offset lies within
};

}  // namespace oxqel
