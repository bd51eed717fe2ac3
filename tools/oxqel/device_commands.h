// The commands that address a device by its services alone: device info, state, write control,
// and raw reads and writes by index group and offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chosen_command.h"
#include "output.h"
#include "session.h"

namespace oxqel::cli {

int InfoCommand(Session& session, const Output& out);
int StateCommand(Session& session, const Output& out);
// state: a name (RUN, STOP, ...) or a number; data: hex bytes sent with the request.
int ControlCommand(Session& session, const Output& out, const std::string& state,
                   uint16_t deviceState, const std::string& data);
// type: decode the bytes as a value of this base type instead of showing them in hex.
int ReadIgCommand(Session& session, const Output& out, uint32_t group, uint32_t offset,
                  uint32_t length, const std::optional<std::string>& type);
// value: hex bytes, or with type a value of that base type.
int WriteIgCommand(Session& session, const Output& out, uint32_t group, uint32_t offset,
                   const std::string& value, const std::optional<std::string>& type);

// The subcommands info, state, control, read-ig and write-ig, each with its options.
void AddInfoCommand(CLI::App& app, ChosenCommand& chosen);
void AddStateCommand(CLI::App& app, ChosenCommand& chosen);
void AddControlCommand(CLI::App& app, ChosenCommand& chosen);
void AddReadIgCommand(CLI::App& app, ChosenCommand& chosen);
void AddWriteIgCommand(CLI::App& app, ChosenCommand& chosen);

}  // namespace oxqel::cli
