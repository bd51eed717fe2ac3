// Sets locale variables for one test and restores what the process had afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::test {

// Saves LC_ALL, LC_MESSAGES and LANG on construction and puts them back on destruction, so a test
// can change them freely through Use or Set in between. The environment is shared by the whole
// process, so guards must nest.
class LocaleEnvGuard {
public:
    LocaleEnvGuard() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // nullopt keeps an unset variable apart from an empty one, and the copy outlives later
            // changes to the environment.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~LocaleEnvGuard() {
        for (size_t i = 0; i < std::size(kNames); ++i)
            Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    // A copy would restore the variables a second time.
    LocaleEnvGuard(const LocaleEnvGuard&) = delete;
    LocaleEnvGuard& operator=(const LocaleEnvGuard&) = delete;

    // Null unsets the variable.
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void Use(const char* lcAll, const char* lcMessages, const char* lang) {
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
    }

private:
    // saved_ is filled in this order and read back by index.
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace oxqel::test
