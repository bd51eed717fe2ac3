// oxbridge: publishes chosen variables of one or many targets to an MQTT broker and takes the
// writes its configuration allows back from it (docs/bridge.md).
#include <oxqel/version.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "bridge.h"
#include "bridge_config.h"
#include "bridge_log.h"
#include "command_line.h"
#include "oxqel/internal/signals.h"

namespace {

using namespace oxqel::bridge;

constexpr const char* kDescription =
    "oxbridge publishes variables of the targets named in CONFIG to an MQTT broker, each value on "
    "a\n"
    "topic of its own (PREFIX/NODE/PORT/NAME) as JSON with its time stamp and quality, retained;\n"
    "each target's status and the bridge's own (with its last will) beside them. Writes come back\n"
    "on NAME/set topics, for the names the configuration allows only, their results on\n"
    "NAME/set/result. While the broker is away it connects again with back-off and holds the\n"
    "newest value of each variable that changed. CONFIG is a JSON file (docs/bridge.md).\n"
    "--check names every problem of CONFIG and exits 1 if there is one, 0 if there is none.\n"
    "SIGTERM or SIGINT ends it.";

// Takes a list so that a configuration with several mistakes is reported in one run. The single
// password problem is wrapped in a list of one to come out in the same form.
void Problems(const std::string& path, const std::vector<std::string>& problems) {
    for (const std::string& p : problems)
        std::fprintf(stderr, "oxbridge: %s: %s\n", path.c_str(), p.c_str());
}

}  // namespace

// Goes through its stages in a fixed order: command line, configuration, password, signal mask,
// bridge, then waiting for a signal. A failure in the configuration, the password or Bridge::Start
// ends with exit code 1; a run ended by a signal exits with 0.
int main(int argc, char** argv) {
    CLI::App app{kDescription, "oxbridge"};
    app.set_version_flag("--version", std::string("oxbridge ") + OXQEL_VERSION_STRING);
    std::string path;
    bool check = false;
    app.add_option("CONFIG", path, "The configuration: a JSON file")->required();
    app.add_flag("--check", check, "Check CONFIG, name every problem in it, and end");
    // A value here is an exit code: the command line alone settled the run, and nothing has been
    // loaded yet.
    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    ConfigResult loaded = LoadConfig(path);
    if (!loaded.ok()) {
        Problems(path, loaded.problems);
        return 1;
    }
    const BridgeConfig& config = loaded.config;
    // Reached only with a configuration LoadConfig accepted, so the check has only the summary
    // left to print. One target with two groups reads "1 target, 2 groups of variables".
    if (check) {
        size_t groups = 0;
        for (const TargetConfig& t : config.targets) groups += t.groups.size();
        std::printf("%s: good: %zu target%s, %zu group%s of variables, broker %s:%d%s\n",
                    path.c_str(), config.targets.size(), config.targets.size() == 1 ? "" : "s",
                    groups, groups == 1 ? "" : "s", config.broker.host.c_str(), config.broker.port,
                    config.broker.tls ? " with TLS" : "");
        return 0;
    }
    std::string password;
    if (!config.broker.passwordFile.empty()) {
        std::string why;
        auto read = ReadPassword(config.broker.passwordFile, &why);
        if (!read) {
            Problems(path, {"broker.password_file: " + why});
            return 1;
        }
        password = std::move(*read);
    }

    // Signals are taken by sigwait below; blocked before any thread starts, so every thread
    // inherits the mask. A broker that closes the connection must not end the process.
    oxqel::BlockSignals({SIGTERM, SIGINT});
    signal(SIGPIPE, SIG_IGN);

    // config refers into loaded, which is declared earlier in main and therefore destroyed after
    // the bridge.
    Bridge bridge(config, std::move(password));
    Say("bridging " + std::to_string(config.targets.size()) + " target" +
        (config.targets.size() == 1 ? "" : "s") + " to " + config.broker.host + ":" +
        std::to_string(config.broker.port));
    std::string why;
    if (!bridge.Start(&why)) {
        std::fprintf(stderr, "oxbridge: %s\n", why.c_str());
        return 1;
    }
    // The main thread sleeps here for the whole run while other threads do the work. From this
    // line on the local name hides the function signal(), so calls to that function have to stay
    // above it.
    const int signal = oxqel::WaitForSignal({SIGTERM, SIGINT});
    Say(std::string("ending (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    // Stopped explicitly, so that "ended" is logged only after the shutdown has finished.
    bridge.Stop();
    Say("ended");
    return 0;
}
