// Helpers for the log string tests: environment variables set for one test, and encoded
// argument bytes written as they travel.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::test {

// Sets a variable (null unsets it) and restores what the process had when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        Set(name, value);
    }
    ~ScopedEnv() { Set(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::string name_;
    std::optional<std::string> saved_;
};

// Encoded arguments, built piece by piece.
class ArgBytes {
public:
    ArgBytes& I32(int32_t v) { return Le(static_cast<uint32_t>(v), 4); }
    ArgBytes& I64(int64_t v) { return Le(static_cast<uint64_t>(v), 8); }
    ArgBytes& F64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return Le(bits, 8);
    }
    ArgBytes& Str(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }
    ArgBytes& Raw(std::initializer_list<uint8_t> raw) {
        bytes_.insert(bytes_.end(), raw);
        return *this;
    }
    std::vector<char> Bytes() const { return {bytes_.begin(), bytes_.end()}; }

private:
    ArgBytes& Le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace oxqel::test
