// oxqel ports: the ports registered with the local router, from its port-list request.
#pragma once

#include <string>

#include "chosen_command.h"
#include "output.h"

namespace oxqel::cli {

// deviceFolder: the router's folder; empty for the usual one ($OX_DEVICE_DIR, /run/oxqel, ...).
int PortsCommand(const Output& out, const std::string& deviceFolder);

// The subcommand ports with its option.
void AddPortsCommand(CLI::App& app, ChosenCommand& chosen);

}  // namespace oxqel::cli
