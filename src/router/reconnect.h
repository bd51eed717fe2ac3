// Automatic reconnection of user-mode ports that lost the router (it was removed, or their
// connection closed). Such a port waits in one list of the process; a thread of the library,
// running while the list is not empty, takes every waiting port in turn every kReconnectRetryMs:
// it registers the port again once a router answers, then lets the port's owner renew what it
// had registered with others through the router (the blocking client's notifications) until
// that is done.
#pragma once

#include <cstdint>
#include <functional>

class CRovR3Port;

namespace oxqel {

inline constexpr uint32_t kReconnectRetryMs = 250;

// The port lost the router and registers again once it can. A port already waiting stays.
void ReconnectLater(CRovR3Port* port);
// Takes the port off the list and ends what its step waits for: once this returns, no step of
// it runs or will run, except that on the reconnection thread itself it returns at once.
void StopReconnecting(CRovR3Port* port);
// Whether the caller is the reconnection thread.
bool OnReconnectThread();

// What the reconnection thread does for a port at each turn; the port's side of it
// (src/router/r3_port.cc). kDone takes it off the list.
enum class ReconnectStep { kDone, kAgain };
ReconnectStep StepReconnect(CRovR3Port& port);
void CancelReconnectStep(CRovR3Port& port);

// The owner's part after the port has registered again: renew runs on the reconnection thread
// and returns true once nothing is left to renew; cancel makes a running renew end at once.
// Both are cleared with empty functions before the owner goes.
void SetReconnectRenewal(CRovR3Port& port, std::function<bool()> renew,
                         std::function<void()> cancel);

// Whether the store turns reconnection on for every port of this process: the 32-bit value
// named after the program in the key Reconnect under the system key, else its value "*".
bool ReadReconnectSwitch();

}  // namespace oxqel
