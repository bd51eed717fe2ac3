// The node's net id as both hosts of the router take it (the daemon at start, the in-process
// runtime at its first open):
// - RovNetId of the system key, read as the ports read it (Software\Vandrel\Orlix3\System,
//   else Software\Vandrel\Orlix\System), when it is stored. It must be 6 bytes of binary data
//   and a valid net id (its last two numbers not 0); anything else stored there is the user's
//   and is never overwritten: the router does not start on it.
// - When none is stored: the first IPv4 address, other than loopback, of an interface that is
//   up, followed by .1.1 (127.0.0.1.1.1 without one), written to
//   Software\Vandrel\Orlix3\System.
#pragma once

#include <oxqel/transport.h>

#include <string>

#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/registry_store.h"

namespace oxqel::router {

struct NodeNetId {
    enum class Outcome {
        kStored,       // id was read from the store
        kChosen,       // none was stored: id was chosen and stored
        kUnusable,     // the stored value cannot be a net id; no id to use
        kStoreFailed,  // the store could not be read or written: id was chosen, not stored
    };
    Outcome outcome = Outcome::kUnusable;
    RovNetId_ id{};
    // For every outcome but kStored: what happened, naming the store file and the value.
    std::string message;
};

NodeNetId LoadNodeNetId(RegistryStore& store);
// The net id taken when none is stored.
RovNetId_ ChooseNodeNetId();

}  // namespace oxqel::router
