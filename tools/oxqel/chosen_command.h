// What the command line chose to run: each command's Add…Command (in the command's own file)
// adds its subcommand with its own options and, once the line names it, sets what runs.
#pragma once

#include <functional>

#include "output.h"
#include "session.h"

namespace CLI {
class App;
}  // namespace CLI

namespace oxqel::cli {

struct ChosenCommand {
    // A command that talks to a device, with the session opened for it. stopFd is readable once
    // Ctrl-C or SIGTERM came, for the commands that wait for them; else -1.
    std::function<int(Session&, const Output&, int stopFd)> device;
    // A command that needs no device (the router's ports, the logger's file).
    std::function<int(const Output&, int stopFd)> local;
    bool needsStop = false;  // it runs until Ctrl-C or SIGTERM, or may
};

}  // namespace oxqel::cli
