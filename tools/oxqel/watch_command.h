// oxqel watch: samples of values by name as they arrive, until a count or Ctrl-C, through
// restarts of the server and the router; and oxqel record, which writes a watch's samples to a
// CSV file for a while.
#pragma once

#include <oxqel/client.h>

#include <optional>
#include <string>
#include <vector>

#include "chosen_command.h"
#include "output.h"
#include "session.h"

namespace oxqel::cli {

struct WatchCommandOptions {
    std::vector<std::string> names;
    unsigned cycleMs = 1000;        // sampled and sent every cycle...
    bool onChange = false;          // ...or sent when the value changed
    std::optional<unsigned> count;  // samples after which to stop
    bool csv = false;               // rows of time,name,value; the news on standard error
};

// stopFd: a descriptor that becomes readable when the command is to end (a signalfd).
int WatchCommand(Session& session, const Output& out, const WatchCommandOptions& options,
                 int stopFd);

struct RecordOptions {
    std::vector<std::string> names;
    unsigned cycleMs = 100;
    double durationS = 10;
    std::string file;
};
int RecordCommand(Session& session, const Output& out, const RecordOptions& options, int stopFd);

// What a watch's news (server or router gone and back, a name ended, samples lost) reads as: a
// line of text, and its JSON document; nothing for a sample.
std::optional<std::string> NewsText(const WatchEvent& event);
std::optional<JsonDoc> NewsJson(const WatchEvent& event);

// The subcommands watch and record, each with its options.
void AddWatchCommand(CLI::App& app, ChosenCommand& chosen);
void AddRecordCommand(CLI::App& app, ChosenCommand& chosen);

}  // namespace oxqel::cli
