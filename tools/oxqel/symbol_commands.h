// The commands that use a watch server's symbol table: the table as a list, and values read
// and written by symbol name, decoded and encoded by their type.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chosen_command.h"
#include "output.h"
#include "session.h"

namespace oxqel::cli {

// pattern: a glob (*, ?, [...]) matched without regard to letter case; a pattern without any of
// these matches the names that contain it; empty matches all.
int SymbolsCommand(Session& session, const Output& out, const std::string& pattern);
int TypesCommand(Session& session, const Output& out, const std::string& pattern);

struct ReadOptions {
    std::vector<std::string> names;
    bool csv = false;                    // rows of time,name,value
    std::optional<unsigned> intervalMs;  // read again after each interval...
    std::optional<unsigned> count;       // ...this many times in all, else until Ctrl-C
};
// Every value that could be read, and a line per name that failed (exit 1 then). stopFd: a
// descriptor that becomes readable when the command is to end (a signalfd), or -1.
int ReadCommand(Session& session, const Output& out, const ReadOptions& options, int stopFd);
// A plain value as it is, an array or structure as JSON; one given in part writes only its parts.
int WriteCommand(Session& session, const Output& out, const std::string& name,
                 const std::string& value);

// The subcommands symbols, types, read and write, each with its options.
void AddSymbolsCommand(CLI::App& app, ChosenCommand& chosen);
void AddTypesCommand(CLI::App& app, ChosenCommand& chosen);
void AddReadCommand(CLI::App& app, ChosenCommand& chosen);
void AddWriteCommand(CLI::App& app, ChosenCommand& chosen);

}  // namespace oxqel::cli
