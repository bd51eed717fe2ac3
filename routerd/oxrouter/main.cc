// oxrouter: the local message router daemon, and its control command.
#include <oxqel/version.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "ctl.h"
#include "daemon.h"
#include "node_net_id.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/low_latency.h"
#include "oxqel/internal/sqlite_registry_store.h"

using namespace oxqel::router;
using oxqel::NetIdText;

namespace {

// Shown as the help text of the program. The fallbacks it names for --store and --device-dir are
// taken in main, where a string still empty after parsing means the option was not given, so text
// and code have to change together.
constexpr const char* kDescription =
    "oxrouter: the local message router. Serves ports on the Unix socket OxRouter in the device\n"
    "folder (--device-dir, else $OX_DEVICE_DIR, else /run/oxqel, $XDG_RUNTIME_DIR/oxqel or\n"
    "/tmp/oxqel-<uid>). The node's net id is RovNetId of the configuration store (--store, else\n"
    "$OX_REGISTRY_FILE, else the default store); when none is stored one is taken from the first\n"
    "IPv4 address and stored. It prints one line once it serves, then detaches unless\n"
    "--foreground; SIGTERM, SIGINT or 'oxrouter ctl shutdown' end it.\n"
    "Links to other nodes: the routes of Software\\Vandrel\\Orlix3\\System\\Router\\Routes\n"
    "('oxrouter ctl route'), dialled on their own; links from other nodes are taken only with\n"
    "--listen or --listen-tls (or Listen, ListenTls in Software\\Vandrel\\Orlix3\\System\\Router)\n"
    "and only from the nodes the routes name.";

// The five action words here also stand in the IsMember check and in the usage message of main, so
// a new action has to be added in all three places as well as in RunCtl.
constexpr const char* kCtlDescription =
    "Control a running router:\n"
    "  status    state, net id, ports, mailbox size, pid, refusals and input held\n"
    "  ports     the registered ports\n"
    "  stop      pause routing: the daemon keeps running, every port is told and can send\n"
    "            nothing until 'start'; new ports register disabled\n"
    "  start     resume routing\n"
    "  shutdown  end the daemon, as SIGTERM does: every port is told the router is removed\n"
    "  route add NAME NETID HOST[:PORT] [--tls], route remove NAME, route list\n"
    "            the routes to other nodes, in effect at once\n"
    "stop, start, shutdown and route add and remove are for the router's own user and root only.";

// The net id to serve under, by the rule of node_net_id.h. A store named on the command line
// must be usable; the default one only draws a warning, and the router starts with the net id
// it chose.
bool TakeNetId(const std::string& storeFile, bool named, RovNetId_* id) {
    std::string why;
    // Checked before the store object is made, and for a named store only: a mistyped --store ends
    // the start here with its reason, while the default store goes on to the integrity check
    // below.
    if (named && !os::StoreFileReadable(storeFile, &why)) {
        std::fprintf(stderr, "oxrouter: %s\n", why.c_str());
        return false;
    }
    oxqel::SqliteRegistryStore store(storeFile);
    NodeNetId net;
    // A store that fails the check is not asked for its net id. One is chosen without it, and the
    // case joins kStoreFailed, so a damaged store and one that LoadNodeNetId reports as failed are
    // treated alike.
    if (oxqel::RegStatus s = store.CheckIntegrity(); !s.ok()) {
        net.outcome = NodeNetId::Outcome::kStoreFailed;
        net.id = ChooseNodeNetId();
        net.message = s.ToString();
    } else {
        net = LoadNodeNetId(store);
    }
    // Only kUnusable ends the start whichever store is used; kStoreFailed ends it just for a named
    // one. In the cases that break out of the switch, net.id is what the router serves under.
    switch (net.outcome) {
        case NodeNetId::Outcome::kStored:
            break;
        case NodeNetId::Outcome::kChosen:
            std::fprintf(stderr, "oxrouter: %s\n", net.message.c_str());
            break;
        case NodeNetId::Outcome::kUnusable:
            std::fprintf(stderr, "oxrouter: %s\n", net.message.c_str());
            return false;
        case NodeNetId::Outcome::kStoreFailed:
            if (named) {
                std::fprintf(stderr, "oxrouter: %s\n", net.message.c_str());
                return false;
            }
            std::fprintf(stderr, "oxrouter: warning: %s; serving as net id %s\n",
                         net.message.c_str(), NetIdText(net.id).c_str());
            break;
    }
    *id = net.id;
    return true;
}

}  // namespace

// The order matters: parse, branch off for ctl, settle the net id, make the paths absolute, build
// the Daemon, detach, then open the socket. What can fail on the user's input comes early, while
// the process still has its first working folder and terminal. Problems there and in Open end with
// status 1; an orderly end of Run gives 0.
int main(int argc, char** argv) {
    CLI::App app{kDescription, "oxrouter"};
    app.set_version_flag("--version", std::string("oxrouter ") + OXQEL_VERSION_STRING);
    std::string deviceFolder;
    std::string storeFile;
    bool foreground = false;
    // The parser writes straight into these fields, and default_val is fed from the same fields,
    // so the defaults of DaemonOptions are also the ones the help shows.
    DaemonOptions options;
    app.add_option("--device-dir", deviceFolder, "folder of the router's socket");
    app.add_option(
        "--store", storeFile,
        "configuration store file; it must exist (create one with oxreg --file FILE set ...)");
    app.add_flag("-f,--foreground", foreground, "stay in the foreground instead of detaching");
    // A mailbox holds at least one message and at most 16777216 (1 << 24).
    app.add_option("--mailbox", options.mailboxMessages, "messages a port's mailbox holds")
        ->default_val(options.mailboxMessages)
        ->check(CLI::Range(1u, 1u << 24));
    // From 4096 bytes to 16 GiB. The limits are built from uint64_t because a shift by 34 does not
    // fit a 32-bit integer.
    app.add_option("--mailbox-bytes", options.mailboxBytes, "bytes a port's mailbox holds")
        ->default_val(options.mailboxBytes)
        ->check(CLI::Range(uint64_t{4096}, uint64_t{1} << 34));
    // From 1 MiB to 1 TiB, with 256 MiB when not given. This is a total over all ports, apart from
    // the limit --mailbox-bytes sets for one port.
    app.add_option(
           "--mailboxes-bytes", options.mailboxesBytes,
           "bytes all mailboxes together hold beyond 64 KiB each; a message beyond it is refused "
           "with 0x502")
        ->default_val(options.mailboxesBytes)
        ->check(CLI::Range(uint64_t{1} << 20, uint64_t{1} << 40));
    // Kept in a variable and given no default_val, because main later asks whether the option was
    // present at all: an explicit 0 has to differ from leaving it out.
    auto* spin = app.add_option("--low-latency-us", options.spinUs,
                                "the low-latency mode: after work, poll this many microseconds "
                                "before sleeping (0 off; else $OX_LOW_LATENCY, else the store's "
                                "LowLatencyUs)")
                     ->check(CLI::Range(0u, oxqel::kLowLatencyMaxUs));
    app.add_option("--input-bytes", options.inputBytes,
                   "bytes all connections together may hold of frames larger than 64 KiB; a "
                   "connection whose frame would pass it is closed")
        ->default_val(options.inputBytes)
        ->check(CLI::Range(uint64_t{1} << 20, uint64_t{1} << 40));
    app.add_option(
        "--listen", options.links.listen,
        "listen for plain TCP links on ADDRESS[:PORT] (default port 47720; 0: any free port); "
        "overrides the store's Listen");
    app.add_option("--listen-tls", options.links.listenTls,
                   "listen for TLS links on ADDRESS[:PORT]; overrides the store's ListenTls");
    app.add_option(
           "--link-bytes", options.links.linkBytes,
           "bytes that may wait for one link; a message that would pass it is refused with 0x502")
        ->default_val(options.links.linkBytes)
        ->check(CLI::Range(uint64_t{64} << 10, uint64_t{1} << 34));
    // Since the keep-alive goes out every fifth of this time, the lowest value, 200, means one
    // every 40 ms, and the highest, 600000, one every two minutes.
    app.add_option(
           "--link-timeout", options.links.timeoutMs,
           "milliseconds of silence after which a link is closed; keep-alive every fifth of it")
        ->default_val(options.links.timeoutMs)
        ->check(CLI::Range(200u, 600000u));

    std::string action;
    CLI::App* ctl = app.add_subcommand("ctl", kCtlDescription);
    // Not marked required, since 'ctl route ...' comes without an action. The case with neither is
    // caught after parsing.
    ctl->add_option("action", action, "what to do")
        ->check(CLI::IsMember({"status", "ports", "stop", "start", "shutdown"}));
    // Bound to the same string as the option of the main command, so the folder may stand before
    // or after the word ctl.
    ctl->add_option("--device-dir", deviceFolder, "folder of the router's socket");
    // With fallthrough an option this subcommand does not know is offered to its parent. The route
    // commands do the same, so --device-dir is found even behind 'ctl route add ...'.
    ctl->fallthrough();
    RouteCommand route;
    CLI::App* routeCmd = ctl->add_subcommand("route", "the routes to other nodes");
    // Exactly one of add, remove and list has to follow; main relies on this when it takes
    // "neither add nor remove" to mean list.
    routeCmd->require_subcommand(1);
    routeCmd->fallthrough();
    CLI::App* add =
        routeCmd->add_subcommand("add", "add a route, or replace the route of that name");
    add->add_option("name", route.name, "the route's name: 1 to 31 letters, digits, '-', '_', '.'")
        ->required();
    // Net id and host are taken as typed, with no check by the parser; they reach RunRouteCtl as
    // text.
    add->add_option("netid", route.netId, "the node's net id, A.B.C.D.E.F")->required();
    add->add_option("host", route.host,
                    "the node's host name or address, with :PORT when not 47720")
        ->required();
    add->add_flag("--tls", route.tls, "the link to this node is TLS");
    add->fallthrough();
    CLI::App* remove = routeCmd->add_subcommand("remove", "remove a route; its link closes");
    remove->add_option("name", route.name, "the route's name")->required();
    remove->fallthrough();
    routeCmd->add_subcommand("list", "the routes and the state of their links")->fallthrough();
    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    if (deviceFolder.empty()) deviceFolder = oxqel::DeviceFolder();
    // Tested before ctl, because a route command also marks its parent ctl as parsed, with action
    // left empty, and would end in the usage message below. Both branches return, so daemon
    // options given along with them have no effect.
    if (*routeCmd) {
        route.action = *add ? "add" : *remove ? "remove" : "list";
        return RunRouteCtl(route, deviceFolder);
    }
    if (*ctl) {
        if (action.empty()) {
            std::fprintf(
                stderr,
                "oxrouter ctl: say what to do: status, ports, stop, start, shutdown or route\n"
                "Run 'oxrouter ctl --help' for more information.\n");
            return oxqel::tool::kExitUsage;
        }
        return RunCtl(action, deviceFolder);
    }

    // Noted before the default path is filled in, since afterwards the two cases look the same. A
    // store from RegistryFilePath does not count as named, so a failure to use it only draws a
    // warning.
    const bool named = !storeFile.empty();
    if (!named) storeFile = oxqel::RegistryFilePath();
    RovNetId_ netId{};
    // Done before detaching, so that a refused net id is reported to the caller directly and gives
    // exit status 1.
    if (!TakeNetId(storeFile, named, &netId)) return 1;

    // The detached daemon works from /, so folders given relative to here are made absolute.
    const auto absolute = [](const std::string& path) {
        // The error_code form does not throw when the current folder cannot be found; the path is
        // then kept as given. Started in /srv, "run" becomes "/srv/run".
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(path, error);
        return error ? path : full.string();
    };
    options.deviceFolder = absolute(deviceFolder);
    options.storeFile = absolute(storeFile);
    // Asks for the option's presence, not its value: --low-latency-us 0 keeps the mode off even
    // where the environment or the store would turn it on.
    if (spin->count() == 0) {
        oxqel::SqliteRegistryStore store(storeFile);
        options.spinUs = oxqel::ReadLowLatencyUs(store);
    }
    Daemon daemon(options);
    if (!foreground && !os::Daemonize()) {
        std::fprintf(stderr, "oxrouter: cannot detach\n");
        return 1;
    }
    std::string why;
    // Opened after detaching, so the socket is set up by the process that will serve it, and a
    // failure can still be printed.
    if (!daemon.Open(netId, &why)) {
        std::fprintf(stderr, "oxrouter: %s\n", why.c_str());
        return 1;
    }
    // Printed before the detached daemon lets go of the terminal, and with its own pid.
    std::printf("oxrouter: serving %s as net id %s, pid %u\n", daemon.SocketPath().c_str(),
                NetIdText(netId).c_str(), os::ProcessId());
    // Standard output is fully buffered when it is a pipe or a file, and Run may last for months;
    // without the flush a script waiting for this line would not see it.
    std::fflush(stdout);
    if (!foreground) {
        // These steps keep their order: the log is chosen and its notice printed while standard
        // error still exists, then readiness is reported, and only then does the daemon switch its
        // log over.
        const std::string notice = daemon.ChooseDetachedLog();
        if (!notice.empty()) std::fprintf(stderr, "oxrouter: %s\n", notice.c_str());
        os::ReportReady();
        daemon.Detached();
    }
    daemon.Run();
    return 0;
}
