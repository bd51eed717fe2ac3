// The node's net id as the router uses it: RovNetId from the configuration store, or, when none
// is stored, the first non-loopback IPv4 address of an interface that is up followed by .1.1
// (127.0.0.1.1.1 without one), which is then stored.
#pragma once

#include <oxqel/transport.h>

namespace oxqel::router {

// *stored tells whether a new net id could be written to the store (true when one was read).
RovNetId_ LoadNodeNetId(bool* stored);

}  // namespace oxqel::router
