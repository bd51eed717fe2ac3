// oxqel watch: notifications of values by name as they arrive, until a count or Ctrl-C; the
// notifications and handles are deleted on the way out.
#pragma once

#include "output.h"
#include "session.h"

#include <optional>
#include <string>
#include <vector>

namespace oxqel::tool {

struct WatchOptions {
    std::vector<std::string> names;
    unsigned cycleMs = 1000;  // sampled and sent every cycle...
    bool onChange = false;    // ...or sent when the value changed
    std::optional<unsigned> count;  // notifications after which to stop
};

// stopFd: a descriptor that becomes readable when the command is to end (a signalfd).
int WatchCommand(Session& session, const Output& out, const WatchOptions& options, int stopFd);

}  // namespace oxqel::tool
