#include "command_line.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace oxqel::tool {
namespace {

std::string Commands(const CLI::App& at) {
    std::ostringstream out;
    size_t width = 0;
    for (const CLI::App* sub : at.get_subcommands({})) width = std::max(width, sub->get_name().size());
    out << "commands:\n";
    for (const CLI::App* sub : at.get_subcommands({})) {
        std::string description = sub->get_description();
        description = description.substr(0, description.find('\n'));
        out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << sub->get_name() << description
            << "\n";
    }
    return out.str();
}

// Where word first stands on the command line (argc when nowhere).
int Position(int argc, char** argv, const std::string& word) {
    int i = 1;
    while (i < argc && word != argv[i]) ++i;
    return i;
}

// What is wrong with a command line that the parser refused with error. A word left over where a
// command was expected is an unknown command, even where the parser went on to a later one.
std::string Mistake(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const bool leftOver = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
                          dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
    std::string words = app.get_name();
    const CLI::App* at = &app;
    std::ostringstream out;
    for (;;) {
        const std::vector<std::string> rest = leftOver ? at->remaining(false) : std::vector<std::string>{};
        const std::string word = rest.empty() ? std::string() : rest[0];
        const bool hasCommands = !at->get_subcommands({}).empty();
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : at->get_subcommands({}))
            if (sub->parsed()) next = sub;
        if (word.size() > 1 && word[0] == '-') {
            out << words << ": unknown option: " << word << "\n";
        } else if (hasCommands && !word.empty() &&
                   (!next || Position(argc, argv, word) < Position(argc, argv, next->get_name()))) {
            out << words << ": unknown command: " << word << "\n" << Commands(*at);
        } else if (!word.empty()) {
            out << words << (next ? " " + next->get_name() : "") << ": unexpected argument: " << word << "\n";
            if (next) words += " " + next->get_name();
        } else if (next) {
            at = next;
            words += " " + at->get_name();
            continue;
        } else if (leftOver && hasCommands && at->get_require_subcommand_min() > 0) {
            out << words << ": no command given\n" << Commands(*at);
        } else {
            out << words << ": " << error.what() << "\n";
        }
        break;
    }
    out << "Run '" << words << " --help' for more information.\n";
    return out.str();
}

}  // namespace

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        std::cerr << Mistake(app, e, argc, argv);
        return kExitUsage;
    }
}

}  // namespace oxqel::tool
