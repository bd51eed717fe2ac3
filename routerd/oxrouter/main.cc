// oxrouter: the local message router daemon, and its control command.
#include <CLI/CLI.hpp>

#include <oxqel/version.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ctl.h"
#include "daemon.h"
#include "node_net_id.h"
#include "platform/device_folder.h"
#include "platform/sqlite_registry_store.h"

using namespace oxqel::router;

namespace {

constexpr const char* kDescription =
    "oxrouter: the local message router. Serves ports on the Unix socket OxRouter in the device\n"
    "folder (--device-dir, else $OX_DEVICE_DIR, else /run/oxqel, $XDG_RUNTIME_DIR/oxqel or\n"
    "/tmp/oxqel-<uid>). The node's net id is RovNetId of the configuration store (--store, else\n"
    "$OX_REGISTRY_FILE, else the default store); when none is stored one is taken from the first\n"
    "IPv4 address and stored. It prints one line once it serves, then detaches unless\n"
    "--foreground; SIGTERM, SIGINT or 'oxrouter ctl shutdown' end it.";

constexpr const char* kCtlDescription =
    "Control a running router:\n"
    "  status    state, net id, ports, mailbox size, pid, refusals and input held\n"
    "  ports     the registered ports\n"
    "  stop      pause routing: the daemon keeps running, every port is told and can send\n"
    "            nothing until 'start'; new ports register disabled\n"
    "  start     resume routing\n"
    "  shutdown  end the daemon, as SIGTERM does: every port is told the router is removed\n"
    "stop, start and shutdown are for the router's own user and root only.";

// The net id to serve under, by the rule of node_net_id.h. A store named on the command line
// must be usable; the default one only draws a warning, and the router starts with the net id
// it chose.
bool TakeNetId(const std::string& storeFile, bool named, RovNetId_* id) {
    std::string why;
    if (named && !os::StoreFileReadable(storeFile, &why)) {
        std::fprintf(stderr, "oxrouter: %s\n", why.c_str());
        return false;
    }
    oxqel::SqliteRegistryStore store(storeFile);
    NodeNetId net;
    if (oxqel::RegStatus s = store.CheckIntegrity(); !s.ok()) {
        net.outcome = NodeNetId::Outcome::kStoreFailed;
        net.id = ChooseNodeNetId();
        net.message = s.ToString();
    } else {
        net = LoadNodeNetId(store);
    }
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
            std::fprintf(stderr, "oxrouter: warning: %s; serving as net id %s\n", net.message.c_str(),
                         NetIdText(net.id).c_str());
            break;
    }
    *id = net.id;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "oxrouter"};
    app.set_version_flag("--version", std::string("oxrouter ") + OXQEL_VERSION_STRING);
    std::string deviceFolder;
    std::string storeFile;
    bool foreground = false;
    DaemonOptions options;
    app.add_option("--device-dir", deviceFolder, "folder of the router's socket");
    app.add_option("--store", storeFile,
                   "configuration store file; it must exist (create one with oxreg --file FILE set ...)");
    app.add_flag("-f,--foreground", foreground, "stay in the foreground instead of detaching");
    app.add_option("--mailbox", options.mailboxMessages, "messages a port's mailbox holds")
        ->default_val(options.mailboxMessages)
        ->check(CLI::Range(1u, 1u << 24));
    app.add_option("--mailbox-bytes", options.mailboxBytes, "bytes a port's mailbox holds")
        ->default_val(options.mailboxBytes)
        ->check(CLI::Range(uint64_t{4096}, uint64_t{1} << 34));
    app.add_option("--input-bytes", options.inputBytes,
                   "bytes all connections together may hold of frames larger than 64 KiB; a "
                   "connection whose frame would pass it is closed")
        ->default_val(options.inputBytes)
        ->check(CLI::Range(uint64_t{1} << 20, uint64_t{1} << 40));

    std::string action;
    CLI::App* ctl = app.add_subcommand("ctl", kCtlDescription);
    ctl->add_option("action", action, "status, ports, stop, start or shutdown")
        ->required()
        ->check(CLI::IsMember({"status", "ports", "stop", "start", "shutdown"}));
    ctl->add_option("--device-dir", deviceFolder, "folder of the router's socket");
    CLI11_PARSE(app, argc, argv);

    if (deviceFolder.empty()) deviceFolder = oxqel::DeviceFolder();
    if (*ctl) return RunCtl(action, deviceFolder);

    const bool named = !storeFile.empty();
    if (!named) storeFile = oxqel::RegistryFilePath();
    RovNetId_ netId{};
    if (!TakeNetId(storeFile, named, &netId)) return 1;

    options.deviceFolder = deviceFolder;
    Daemon daemon(options);
    if (!foreground && !os::Daemonize()) {
        std::fprintf(stderr, "oxrouter: cannot detach\n");
        return 1;
    }
    std::string why;
    if (!daemon.Open(netId, &why)) {
        std::fprintf(stderr, "oxrouter: %s\n", why.c_str());
        return 1;
    }
    // Printed before the detached daemon lets go of the terminal, and with its own pid.
    std::printf("oxrouter: serving %s as net id %s, pid %u\n", daemon.SocketPath().c_str(),
                NetIdText(netId).c_str(), os::ProcessId());
    std::fflush(stdout);
    if (!foreground) os::ReportReady();
    daemon.Run();
    return 0;
}
