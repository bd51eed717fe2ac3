// The process-wide list of user-mode ports whose net id could be read, under one lock. When the
// list is first made, its clean-up (RovDisconnect of every listed port) is installed to run at
// process exit, unless DisableRovUnhandledExceptionFilter is set: a process that ends with ports
// still connected then deregisters them and stops their receive threads before the rest of the
// process is torn down.
#pragma once

class CRovR3Port;

namespace oxqel {

void AddToPortList(CRovR3Port* port);
void RemoveFromPortList(CRovR3Port* port);
// Disconnects every listed port and discards the list.
void DisconnectListedPorts();

}  // namespace oxqel
