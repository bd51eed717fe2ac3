// How a client reaches its router: the node's net id when the store holds none, and the words
// for a connection that failed.
#pragma once

#include <oxqel/transport.h>

#include <cstdint>
#include <string>

namespace oxqel {

// The router's net id, asked of the router itself; 0, or the system's error number of opening
// the router (or 12 when it did not answer).
uint32_t AskRouterNetId(RovNetId_* id);

// Why a port could not connect, as a sentence that names the step that failed and why ("connect
// to the router: no router at PATH: ..."): a router that is not there or not reachable for this
// user, an in-process runtime that cannot be loaded, a router of another node; empty for a code
// that says it all.
std::string ConnectFailureText(uint32_t error);

}  // namespace oxqel
