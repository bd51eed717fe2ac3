/*
 * Writes prefixed lines to standard output, with one mutex for all callers and a flush after each
 * line.
 */
#include "bridge_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace oxqel::bridge {

void Say(std::string_view line) {
    static std::mutex lock;
    const std::string text = "oxbridge: " + std::string(line) + "\n";
    std::lock_guard<std::mutex> hold(lock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace oxqel::bridge
