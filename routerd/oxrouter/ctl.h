// oxrouter ctl: start, stop, status and ports of a running router, through its socket.
#pragma once

#include <string>

namespace oxqel::router {

// Runs one ctl action against the router in deviceFolder; prints the outcome and returns the
// exit code (0 done, 1 refused or failed, 2 for words that make no route command).
int RunCtl(const std::string& action, const std::string& deviceFolder);

struct RouteCommand {
    std::string action;  // add, remove or list
    std::string name, netId, host;
    bool tls = false;
};
// Runs "oxrouter ctl route ..." against the router in deviceFolder, as RunCtl.
int RunRouteCtl(const RouteCommand& command, const std::string& deviceFolder);

}  // namespace oxqel::router
