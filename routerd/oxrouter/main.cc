// oxrouter: the local message router daemon, and its control command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ctl.h"
#include "daemon.h"
#include "node_net_id.h"
#include "platform/device_folder.h"

using namespace oxqel::router;

// The options object is filled by the parser, then either the ctl branch returns or the same
// object configures the daemon.
int main(int argc, char** argv) {
    CLI::App app{"oxrouter: the local message router. Serves ports on the Unix socket OxRouter in "
                 "the device folder ($OX_DEVICE_DIR, else /run/oxqel, $XDG_RUNTIME_DIR/oxqel or "
                 "/tmp/oxqel-<uid>)."};
    std::string deviceFolder;
    std::string storeFile;
    bool foreground = false;
    DaemonOptions options;
    app.add_option("--device-dir", deviceFolder, "folder of the router's socket");
    app.add_option("--store", storeFile, "configuration store file (sets OX_REGISTRY_FILE)");
    app.add_flag("-f,--foreground", foreground, "stay in the foreground instead of detaching");
    app.add_option("--mailbox", options.mailboxMessages, "messages a port's mailbox holds")
        ->default_val(options.mailboxMessages)
        ->check(CLI::Range(1u, 1u << 24));
    app.add_option("--mailbox-bytes", options.mailboxBytes, "bytes a port's mailbox holds")
        ->default_val(options.mailboxBytes)
        ->check(CLI::Range(uint64_t{4096}, uint64_t{1} << 34));

    std::string action;
    CLI::App* ctl = app.add_subcommand("ctl", "control a running router");
    ctl->add_option("action", action, "start, stop, status or ports")
        ->required()
        ->check(CLI::IsMember({"start", "stop", "status", "ports"}));
    // Bound to the same variable as the top-level option, so the folder can be given before or
    // after the word ctl.
    ctl->add_option("--device-dir", deviceFolder, "folder of the router's socket");
    // The macro returns from main on a parse error or a help request, so the code below runs only
    // with checked values.
    CLI11_PARSE(app, argc, argv);

    // Set before the branches part, so the ctl command and the daemon both run with it; the last
    // argument replaces a value already in the environment.
    if (!storeFile.empty()) setenv("OX_REGISTRY_FILE", storeFile.c_str(), 1);
    if (deviceFolder.empty()) deviceFolder = oxqel::DeviceFolder();
    if (*ctl) return RunCtl(action, deviceFolder);

    bool stored = false;
    const RovNetId_ netId = LoadNodeNetId(&stored);
    // Only a warning: the router goes on to serve with the net id it was given.
    if (!stored) std::fprintf(stderr, "oxrouter: warning: the net id could not be stored\n");
    options.deviceFolder = deviceFolder;
    Daemon daemon(options);
    std::string why;
    // Detaching comes before Open, so the socket is prepared by the process that goes on to serve
    // it.
    if (!foreground && !oxqel::router::os::Daemonize()) {
        std::fprintf(stderr, "oxrouter: cannot detach\n");
        return 1;
    }
    if (!daemon.Open(netId, &why)) {
        std::fprintf(stderr, "oxrouter: %s\n", why.c_str());
        return 1;
    }
    // Reported only after Open has succeeded; a failed Open has already returned 1 without it.
    if (!foreground) oxqel::router::os::ReportReady();
    daemon.Run();
    return 0;
}
