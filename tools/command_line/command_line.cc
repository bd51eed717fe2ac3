/*
 * Prepares the help texts of a CLI11 command tree, parses argv with it and turns a refusal into a
 * message and an exit code. ParseCommandLine drives the rest: CleanHelp rewrites the option texts
 * before the parse, and Mistake explains a CLI::ParseError after it. Mistake walks from the app
 * down through the parsed commands, reading what the failed parse left in them, so it needs that
 * same app. Where a command is unknown or absent it adds the list that Commands builds for that
 * level.
 */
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
    // The empty filter yields every declared subcommand; get_subcommands() without an argument
    // would give just the parsed ones.
    for (const CLI::App* sub : at.get_subcommands({}))
        width = std::max(width, sub->get_name().size());
    out << "commands:\n";
    for (const CLI::App* sub : at.get_subcommands({})) {
        std::string description = sub->get_description();
        description = description.substr(0, description.find('\n'));
        // With the names run and status, width is 6 and each name fills 8 columns, so the
        // descriptions line up. setw lasts for one output, hence the description is not padded.
        out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << sub->get_name()
            << description << "\n";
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
        // For other errors word stays empty, so the walk goes down to the deepest parsed command
        // and ends with error.what().
        const std::vector<std::string> rest =
            leftOver ? at->remaining(false) : std::vector<std::string>{};
        const std::string word = rest.empty() ? std::string() : rest[0];
        const bool hasCommands = !at->get_subcommands({}).empty();
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : at->get_subcommands({}))
            if (sub->parsed()) next = sub;
        // A lone "-" is not taken for an option. In "tool frob start" with start parsed, frob
        // stands at 1 and start at 2, so frob is an unknown command; a word after start is an
        // unexpected argument.
        if (word.size() > 1 && word[0] == '-') {
            out << words << ": unknown option: " << word << "\n";
        } else if (hasCommands && !word.empty() &&
                   (!next || Position(argc, argv, word) < Position(argc, argv, next->get_name()))) {
            out << words << ": unknown command: " << word << "\n" << Commands(*at);
        } else if (!word.empty()) {
            out << words << (next ? " " + next->get_name() : "")
                << ": unexpected argument: " << word << "\n";
            // Added after the message, which has printed the command already, so that the --help
            // line names it too.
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

// A validator's description as a reader says it: "1 to 65535" for a range, "one of a, b" for a set.
std::string Constraint(const std::string& description) {
    const size_t in = description.find(" in [");
    const size_t dash = description.find(" - ", in == std::string::npos ? 0 : in);
    // For "UINT in [1 - 65535]" in is 4 and dash is 10: one character from 9 gives "1", five from
    // 13 give "65535".
    if (in != std::string::npos && dash != std::string::npos && description.back() == ']') {
        return description.substr(in + 5, dash - in - 5) + " to " +
               description.substr(dash + 3, description.size() - dash - 4);
    }
    if (description.size() > 2 && description.front() == '{' && description.back() == '}') {
        std::string set = description.substr(1, description.size() - 2);
        // Going on two places later steps over the ", " just written; the same comma would
        // otherwise be found again without end.
        for (size_t at = 0; (at = set.find(',', at)) != std::string::npos; at += 2)
            set.replace(at, 1, ", ");
        return "one of " + set;
    }
    return description;
}

// The help shows a value's kind plainly (N for a number) and its range or choices after the
// option's description, instead of the parser's own "UINT:UINT in [1 - 10]".
void CleanHelp(CLI::App& app) {
    for (CLI::Option* opt : app.get_options()) {
        // Flags take no value, and an option that already has a text keeps it.
        if (opt->get_type_size() == 0 || !opt->get_option_text().empty()) continue;
        const std::string full = opt->get_type_name();
        // "UINT:UINT in [1 - 10]" gives the kind N and the constraint "1 to 10". Without a colon
        // the whole text is the kind and the loop below does not run.
        const size_t colon = full.find(':');
        std::string kind = full.substr(0, colon);
        if (kind == "UINT" || kind == "INT") kind = "N";
        if (kind == "FLOAT") kind = "NUMBER";
        std::string constraints;
        for (size_t at = colon; at != std::string::npos && at < full.size();) {
            const size_t next = full.find(':', at + 1);
            const std::string one =
                full.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            constraints += (constraints.empty() ? "" : "; ") + Constraint(one);
            at = next;
        }
        std::string text = kind;
        if (!opt->get_default_str().empty()) text += "=" + opt->get_default_str();
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
        if (opt->get_required()) text += " REQUIRED";
        // CLI11 prints this text in place of the type, default and REQUIRED mark it would write
        // itself, which is why they are put together above.
        opt->option_text(text);
        if (!constraints.empty())
            opt->description(opt->get_description() + " (" + constraints + ")");
    }
    for (CLI::App* sub : app.get_subcommands({})) CleanHelp(*sub);
}

}  // namespace

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    CleanHelp(app);
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with the code Success; exit prints
        // the text and returns 0.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        std::cerr << Mistake(app, e, argc, argv);
        return kExitUsage;
    }
}

}  // namespace oxqel::tool
