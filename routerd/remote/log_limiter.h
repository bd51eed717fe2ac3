// At most one log line a second of each kind, so that a peer that makes the router refuse it
// over and over cannot flood the log; the next line of a kind says how many were left out.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace oxqel::link {

class LogLimiter {
public:
    // The line to write now for this kind (with the count of those left out since the last),
    // or "" when one of its kind went out less than a second ago.
    std::string Pass(uint32_t kind, uint64_t nowMs, const std::string& line) {
        Kind& k = kinds_[kind];
        if (k.written && nowMs - k.lastMs < kIntervalMs) {
            ++k.leftOut;
            return {};
        }
        std::string out = line;
        if (k.leftOut) out += " (" + std::to_string(k.leftOut) + " more like it left out)";
        k = Kind{true, nowMs, 0};
        return out;
    }

private:
    static constexpr uint64_t kIntervalMs = 1000;
    struct Kind {
        bool written = false;
        uint64_t lastMs = 0;
        uint64_t leftOut = 0;
    };
    std::unordered_map<uint32_t, Kind> kinds_;
};

}  // namespace oxqel::link
