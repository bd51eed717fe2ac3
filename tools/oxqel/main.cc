// oxqel: the command-line client of the device services, on the library's typed client. It talks
// to a device (a runtime, a soft PLC, any server on a router port) through the local router:
// device info and state, write control, raw reads and writes by index group, the symbol table,
// values by name, their notifications and recordings of them; and it lists the router's ports
// and follows the logger's file.
#include <oxqel/version.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>

#include "command_line.h"
#include "device_commands.h"
#include "log_command.h"
#include "output.h"
#include "oxqel/internal/signals.h"
#include "ports_command.h"
#include "session.h"
#include "symbol_commands.h"
#include "text_forms.h"
#include "watch_command.h"

namespace {

using namespace oxqel::cli;

constexpr const char* kDescription =
    "oxqel talks to a device through the local router: its info and state, raw values by index\n"
    "group and offset, its symbol table and values by name, and notifications of them.\n"
    "The device is --target NETID:PORT, or --port on this node; without them $OX_TARGET (either\n"
    "form), else port 851 of this node.\n"
    "Failures print what failed and the text of its code; the exit code is then 1 (2 for a value\n"
    "or argument that does not parse).";

// Ctrl-C and SIGTERM as a descriptor, so that a command waiting for notifications or lines can
// end cleanly. Blocked before any thread exists, so that every thread inherits the mask.
int StopSignals() { return oxqel::BlockedSignalsFd({SIGINT, SIGTERM}, false); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "oxqel"};
    app.set_version_flag("--version", std::string("oxqel ") + OXQEL_VERSION_STRING);
    app.require_subcommand(1);
    app.fallthrough();
    bool json = false;
    TargetOptions target;
    app.add_flag("--json", json, "Print JSON for scripts (one document per result)");
    app.add_option("-t,--target", target.target, "Device as NETID:PORT, e.g. 192.168.1.10.1.1:851");
    app.add_option("-p,--port", target.port, "Device port on this node (851)");
    app.add_option("--timeout", target.timeoutMs, "Milliseconds to wait for each answer")
        ->capture_default_str();

    // In the order the help lists them.
    ChosenCommand chosen;
    for (auto add :
         {AddInfoCommand, AddStateCommand, AddControlCommand, AddReadIgCommand, AddWriteIgCommand,
          AddSymbolsCommand, AddTypesCommand, AddReadCommand, AddWriteCommand, AddWatchCommand,
          AddRecordCommand, AddPortsCommand, AddLogCommand}) {
        add(app, chosen);
    }

    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    const Output out(json);
    const int stopFd = chosen.needsStop ? StopSignals() : -1;
    if (chosen.needsStop && stopFd < 0) return out.Fail("signals", std::strerror(errno));
    if (chosen.local) return chosen.local(out, stopFd);
    int exitCode = kExitFailed;
    auto session = Session::Open(out, target, &exitCode);
    if (!session) return exitCode;
    exitCode = chosen.device(*session, out, stopFd);
    session.reset();
    if (stopFd >= 0) close(stopFd);
    return exitCode;
}
