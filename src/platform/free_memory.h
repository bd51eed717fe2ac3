// Hands the free pages of the heap back to the system. Called after a large part of the heap was
// released at once (the watches of clients that are gone), so that a server's resident memory
// returns to what it was rather than staying at its highest.
#pragma once

namespace oxqel::platform {

void ReturnFreeMemory();

}  // namespace oxqel::platform
