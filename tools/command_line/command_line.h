// The command line of a tool: parsed with CLI11, a mistake told in the tool's own words.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

namespace oxqel::tool {

// Exit code of a command line that cannot be used.
inline constexpr int kExitUsage = 2;

// Parses argv into app. Returns nothing when the program goes on; otherwise the code to exit
// with: 0 after printing --help or --version, kExitUsage after a mistake. A mistake goes to
// standard error as "TOOL [COMMAND]: what is wrong" and a pointer to --help; a command word
// that is missing or unknown ("unknown command: frob") also lists the commands there are.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace oxqel::tool
