// The links' part of oxrouter ctl: route add, remove and list, the links in 'status', the
// remote sources in 'ports'.
#pragma once

#include <cstdint>

#include "client.h"
#include "ctl.h"

namespace oxqel::router {

// Prints "oxrouter ctl: what: reason" for a failed request; returns 1.
int CtlFailed(const char* what, uint32_t status);

// Prints every route's link; nothing for a router without links. Returns the exit code.
int ShowLinks(RouterClient& client);
// Prints the ports of other nodes that sent messages here, marked remote.
int ShowRemoteSources(RouterClient& client);
// What is wrong with the words of a route command, or null: told before the router is asked.
const char* RouteMistake(const RouteCommand& command);
// Runs a route command whose words RouteMistake took.
int RunRoute(RouterClient& client, const RouteCommand& command);

}  // namespace oxqel::router
