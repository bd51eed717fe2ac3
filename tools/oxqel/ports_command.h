// oxqel ports: the ports registered with the local router, from its port-list request.
#pragma once

#include "output.h"

#include <string>

namespace oxqel::cli {

// deviceFolder: the router's folder; empty for the usual one ($OX_DEVICE_DIR, /run/oxqel, ...).
int PortsCommand(const Output& out, const std::string& deviceFolder);

}  // namespace oxqel::cli
