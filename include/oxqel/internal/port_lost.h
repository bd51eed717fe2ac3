// The messages the router could not deliver to a port of this process for want of room (its
// mailbox, or all mailboxes together, full), as the router has counted them since the port was
// registered: requests refused with 0x502 and answers dropped. A port that was told nothing of
// these (a logger receiving notifications, say) learns so how many it missed.
#pragma once

#include <cstdint>

namespace oxqel {

// Asks the router that this process's ports reach (the daemon, or the in-process runtime when
// its switch is on), on a connection of its own. Returns 0 with *lost set; ENOENT when the port
// is not registered, EPERM when another process registered it, EPROTO when the answer is too short
// to hold the count, or the number of the failure to reach the router.
uint32_t RouterLostMessages(uint16_t port, uint64_t* lost);

}  // namespace oxqel
