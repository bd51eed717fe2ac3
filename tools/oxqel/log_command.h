// oxqel log: the last lines of the logger's file, then every line the logger appends, until
// Ctrl-C or a count; a file that is rotated (renamed and made anew) or cut is followed on. A
// level keeps the log messages of that kind or worse, and the logger's own lines.
#pragma once

#include <optional>
#include <string>

#include "chosen_command.h"
#include "output.h"

namespace oxqel::cli {

struct LogOptions {
    std::string file;
    unsigned lines = 10;  // shown from the end before following
    bool follow = true;
    std::optional<unsigned> count;  // new lines after which to stop
    std::string level;              // "message", "warning", "error"; empty: every line
};

// stopFd: a descriptor that becomes readable when the command is to end (a signalfd).
int LogCommand(const Output& out, const LogOptions& options, int stopFd);

// The subcommand log with its options.
void AddLogCommand(CLI::App& app, ChosenCommand& chosen);

}  // namespace oxqel::cli
