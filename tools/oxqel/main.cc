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
#include <functional>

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
int StopSignals() {
    return oxqel::BlockedSignalsFd({SIGINT, SIGTERM}, false);
}

// A number argument in decimal or 0x hex, refused with the argument's name.
bool Number(const Output& out, const char* what, const std::string& text, uint32_t* value, int* exitCode) {
    auto v = ParseU32(text);
    if (!v) {
        *exitCode = out.Refuse(std::string(what) + " " + text, "give a number, decimal or 0x hex");
        return false;
    }
    *value = *v;
    return true;
}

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
    app.add_option("--timeout", target.timeoutMs, "Milliseconds to wait for each answer")->capture_default_str();

    // The command that runs once the line is parsed: with a session when it talks to a device;
    // stopFd is readable once Ctrl-C or SIGTERM came (for the commands that wait for them).
    std::function<int(Session&, const Output&, int stopFd)> device;
    std::function<int(const Output&, int stopFd)> local;
    bool needsStop = false;

    app.add_subcommand("info", "Name and version of the device")->callback([&] { device = [](Session& s, const Output& o, int) { return InfoCommand(s, o); }; });
    app.add_subcommand("state", "Device-services state and device state")->callback([&] { device = [](Session& s, const Output& o, int) { return StateCommand(s, o); }; });

    std::string state, data;
    unsigned deviceState = 0;
    auto* control = app.add_subcommand("control", "Set the device's state: RUN, STOP, CONFIG, ... or a number");
    control->add_option("STATE", state, "State to set")->required();
    control->add_option("--device-state", deviceState, "Device state sent with it")->check(CLI::Range(0, 65535));
    control->add_option("--data", data, "Data sent with it, as hex bytes");
    control->callback([&] {
        device = [&](Session& s, const Output& o, int) {
            return ControlCommand(s, o, state, static_cast<uint16_t>(deviceState), data);
        };
    });

    std::string ig, io, length, value;
    std::optional<std::string> type;
    auto* readIg = app.add_subcommand("read-ig", "Read LEN bytes at index group IG, offset IO");
    readIg->add_option("IG", ig, "Index group")->required();
    readIg->add_option("IO", io, "Index offset")->required();
    readIg->add_option("LEN", length, "Bytes to read")->required();
    readIg->add_option("--type", type, "Show the bytes as a value of this base type (DINT, LREAL, STRING(20), ...)");
    readIg->callback([&] {
        device = [&](Session& s, const Output& o, int) {
            uint32_t g = 0, f = 0, n = 0;
            int code = 0;
            if (!Number(o, "IG", ig, &g, &code) || !Number(o, "IO", io, &f, &code) ||
                !Number(o, "LEN", length, &n, &code)) {
                return code;
            }
            return ReadIgCommand(s, o, g, f, n, type);
        };
    });
    auto* writeIg = app.add_subcommand("write-ig", "Write bytes at index group IG, offset IO");
    writeIg->add_option("IG", ig, "Index group")->required();
    writeIg->add_option("IO", io, "Index offset")->required();
    writeIg->add_option("DATA", value, "Hex bytes, or with --type a value")->required();
    writeIg->add_option("--type", type, "Write DATA as a value of this base type");
    writeIg->callback([&] {
        device = [&](Session& s, const Output& o, int) {
            uint32_t g = 0, f = 0;
            int code = 0;
            if (!Number(o, "IG", ig, &g, &code) || !Number(o, "IO", io, &f, &code)) return code;
            return WriteIgCommand(s, o, g, f, value, type);
        };
    });

    std::string pattern;
    auto* symbols = app.add_subcommand("symbols", "The symbol table: name, type, size, index group and offset, comment");
    symbols->add_option("PATTERN", pattern, "Names to show: a glob (*, ?), or a part of the name");
    symbols->callback([&] { device = [&](Session& s, const Output& o, int) { return SymbolsCommand(s, o, pattern); }; });
    auto* types = app.add_subcommand("types", "The datatypes of the table with their members");
    types->add_option("PATTERN", pattern, "Types to show: a glob (*, ?), or a part of the name");
    types->callback([&] { device = [&](Session& s, const Output& o, int) { return TypesCommand(s, o, pattern); }; });

    ReadOptions readOptions;
    unsigned interval = 0, rounds = 0;
    auto* read = app.add_subcommand("read", "Read values by name, decoded by their type (one request for all)");
    read->add_option("NAME", readOptions.names, "Symbol names, e.g. MAIN.COUNTER, MAIN.AXES[2].POS")->required();
    read->add_flag("--csv", readOptions.csv, "Rows of time,name,value, one per member or element");
    auto* readInterval = read->add_option("--interval", interval, "Read again every MS milliseconds, until --count or Ctrl-C")
                             ->check(CLI::Range(1u, 86400000u));
    auto* readCount = read->add_option("--count", rounds, "Read N times in all (with --interval)")->needs(readInterval);
    read->callback([&] {
        if (readInterval->count()) readOptions.intervalMs = interval;
        if (readCount->count()) readOptions.count = rounds;
        needsStop = readInterval->count() > 0;
        device = [&](Session& s, const Output& o, int stopFd) { return ReadCommand(s, o, readOptions, stopFd); };
    });

    std::string name;
    auto* write = app.add_subcommand("write", "Write a value by name, encoded by its type");
    write->add_option("NAME", name, "Symbol name")->required();
    write->add_option("VALUE", value,
                      "The value: 42, -1.5, TRUE, text; arrays and structures as JSON: [1, 2], {\"A\": 1}")
        ->required();
    write->callback([&] { device = [&](Session& s, const Output& o, int) { return WriteCommand(s, o, name, value); }; });

    WatchCommandOptions watch;
    unsigned count = 0;
    auto* watchCommand = app.add_subcommand("watch", "Notifications of values by name as they arrive, until --count or Ctrl-C");
    watchCommand->add_option("NAME", watch.names, "Symbol names")->required();
    auto* cycle = watchCommand->add_option("--cycle", watch.cycleMs, "Sample and send every MS milliseconds")
                      ->capture_default_str()
                      ->check(CLI::Range(1u, 4000000u));
    watchCommand->add_flag("--on-change", watch.onChange, "Send only when the value changed")->excludes(cycle);
    auto* watchCount = watchCommand->add_option("--count", count, "Stop after N notifications");
    watchCommand->add_flag("--csv", watch.csv, "Rows of time,name,value, one per member or element");
    watchCommand->callback([&] {
        if (watchCount->count()) watch.count = count;
        needsStop = true;
        device = [&](Session& s, const Output& o, int stopFd) { return WatchCommand(s, o, watch, stopFd); };
    });

    RecordOptions record;
    auto* recordCommand = app.add_subcommand(
        "record", "Write the values of names, sampled by the server every cycle, to a CSV file for a while");
    recordCommand->add_option("NAME", record.names, "Symbol names")->required();
    recordCommand->add_option("--cycle", record.cycleMs, "Sample every MS milliseconds")
        ->capture_default_str()
        ->check(CLI::Range(1u, 4000000u));
    recordCommand->add_option("--duration", record.durationS, "Record for S seconds (Ctrl-C ends it earlier)")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 31536000.0));
    recordCommand->add_option("--out", record.file, "The CSV file to write (time,name,value)")->required();
    recordCommand->callback([&] {
        needsStop = true;
        device = [&](Session& s, const Output& o, int stopFd) { return RecordCommand(s, o, record, stopFd); };
    });

    std::string deviceDir;
    auto* ports = app.add_subcommand("ports", "The ports registered with the local router");
    ports->add_option("--device-dir", deviceDir, "The router's folder (default: $OX_DEVICE_DIR, /run/oxqel, ...)");
    ports->callback([&] { local = [&](const Output& o, int) { return PortsCommand(o, deviceDir); }; });

    LogOptions log;
    bool noFollow = false;
    auto* logCommand = app.add_subcommand("log", "The logger's last lines, then each new one until --count or Ctrl-C");
    logCommand->add_option("FILE", log.file, "The file oxlogger writes")->required();
    logCommand->add_option("-n,--lines", log.lines, "Lines to show from the end first")->capture_default_str();
    logCommand->add_flag("--no-follow", noFollow, "Show the last lines and end");
    auto* logCount = logCommand->add_option("--count", count, "Stop after N new lines");
    logCommand->add_option("--level", log.level, "Only log messages of this kind or worse (the logger's own lines always): message, warning, error")->check(CLI::IsMember({"message", "warning", "error"}));
    logCommand->callback([&] {
        log.follow = !noFollow;
        if (logCount->count()) log.count = count;
        needsStop = true;
        local = [&](const Output& o, int stopFd) { return LogCommand(o, log, stopFd); };
    });

    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    const Output out(json);
    const int stopFd = needsStop ? StopSignals() : -1;
    if (needsStop && stopFd < 0) return out.Fail("signals", std::strerror(errno));
    if (local) return local(out, stopFd);
    int exitCode = kExitFailed;
    auto session = Session::Open(out, target, &exitCode);
    if (!session) return exitCode;
    exitCode = device(*session, out, stopFd);
    session.reset();
    if (stopFd >= 0) close(stopFd);
    return exitCode;
}
