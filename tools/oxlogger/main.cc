// oxlogger: the logger the library reports to. Registers a port (100) on the local router,
// writes every log message it receives as a line, and outlives the router: when the router goes
// away it waits, registers again when the router is back, and says so in its output.
#include <errno.h>
#include <oxqel/error_codes.h>
#include <oxqel/log_string.h>
#include <oxqel/texts.h>
#include <oxqel/version.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "log_output.h"
#include "log_record.h"
#include "logger_port.h"
#include "oxqel/internal/clock.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/signals.h"
#include "oxqel/internal/system_error.h"
#include "oxqel/internal/system_log.h"

namespace {

using oxqel::logger::LogOutput;

constexpr const char* kDescription =
    "oxlogger receives the log messages that applications and the library send to port 100 of\n"
    "the local router and writes each as a line: local time, device name, the port and process\n"
    "that sent it, its kind (error, warning, message) and text. The text is the message's\n"
    "format text with its arguments, or for a message id the string of that id in the\n"
    "--module's string table. Lines go to standard output, a file (appended to, reopened on\n"
    "SIGHUP for log rotation) or the system log; --json writes one JSON object per line. When\n"
    "the router goes away oxlogger waits and registers again once it is back. Messages the\n"
    "router had no room for are told by their number in a line of oxlogger's own. SIGTERM or\n"
    "SIGINT ends it.";

constexpr uint32_t kRecvBufferSize = 4096;
constexpr uint32_t kPortArg = 80;
constexpr int kLostLookMs = 250;  // the main loop's wake while registered, for the lost messages

struct Options {
    std::string file;
    bool syslog = false;
    bool json = false;
    std::string module;
    unsigned short port = 100;
    std::string deviceDir;
    std::string store;
    int retryMs = 500;
};

std::string ResultText(uint32_t code) { return QelGetResultText(code).GetString(); }

// Failures of a registration that a router coming (back) can mend: no router to open, or one
// whose net id the store does not hold yet.
bool RouterNotThere(uint32_t error) {
    return error == oxqel::kRovErrSystemError || error == oxqel::kRovErrInvalidNetId;
}

class Logger {
public:
    Logger(const Options& options, LogOutput& output)
        : options_(options),
          output_(output),
          decoder_(options.module),
          senders_(oxqel::logger::RouterPortList([] { return oxqel::DevicePath("OxRouter"); }),
                   [] { return oxqel::DefaultClock().MonotonicMs(); }) {}

    // Runs until SIGTERM or SIGINT; the exit code.
    int Run() {
        signals_ = oxqel::BlockedSignalsFd({SIGTERM, SIGINT, SIGHUP}, true);
        if (signals_ < 0) {
            std::perror("oxlogger: cannot wait for signals");
            return 1;
        }
        for (;;) {
            if (NeedsFreshPort()) {
                const int failed = Register();
                if (failed >= 0) return failed;
            }
            // A registered port wakes the loop often enough to tell lost messages soon after a
            // flood ends.
            const bool registered = port_ && port_->RovPortConnected();
            const int waitMs =
                registered ? std::min(options_.retryMs, kLostLookMs) : options_.retryMs;
            pollfd fds[1] = {{signals_, POLLIN, 0}};
            if (poll(fds, 1, waitMs) < 0 && errno != EINTR) {
                std::perror("oxlogger: poll");
                return 1;
            }
            if (registered) port_->TellLostMessages(false);
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    if (info.ssi_signo != SIGHUP) {
                        if (port_ && port_->RovPortConnected()) port_->TellLostMessages(true);
                        output_.News("ending on signal " + std::to_string(info.ssi_signo));
                        port_.reset();
                        return 0;
                    }
                    Reopen();
                }
            }
        }
    }

private:
    // Until the first registration, a port is made afresh at every try. Once registered, the
    // port registers again by itself after the router went and came back; only a router that
    // came back under another net id than the port read asks for a fresh port, which reads the
    // node's net id anew.
    bool NeedsFreshPort() const {
        return !port_ || (!port_->RovPortConnected() &&
                          port_->RovGetLastError() == oxqel::kRovErrInvalidNetId);
    }

    // Registers a fresh port. -1 when registered or still waiting for the router; else the exit
    // code of a failure that waiting cannot mend.
    int Register() {
        port_.reset();
        port_ =
            std::make_unique<oxqel::logger::LoggerPort>(output_, decoder_, senders_, options_.port);
        if (port_->RovConnect(options_.port, kRecvBufferSize, kPortArg)) {
            std::string news =
                "registered port " + std::to_string(options_.port) + " on the router";
            if (registeredBefore_) news += " again";
            if (!port_->RovPortEnabled()) news += "; the router is stopped";
            output_.News(news);
            registeredBefore_ = true;
            lastError_ = 0;
            return -1;
        }
        const uint32_t error = port_->RovGetLastError();
        port_.reset();
        if (!registeredBefore_ && !RouterNotThere(error)) {
            if (error == oxqel::kRovErrRouterAccessDenied) {
                std::cerr << "oxlogger: "
                          << oxqel::RouterNotAccessibleText(oxqel::DevicePath("OxRouter")) << "\n";
            } else {
                std::cerr << "oxlogger: cannot register port " << options_.port
                          << " on the router: " << ResultText(error) << "\n";
            }
            return 1;
        }
        if (error != lastError_) {
            output_.News(error == oxqel::kRovErrSystemError
                             ? "waiting for the router: there is none at " +
                                   oxqel::DevicePath("OxRouter")
                             : "waiting for the router: " + ResultText(error));
            lastError_ = error;
        }
        return -1;
    }

    void Reopen() {
        std::string why;
        if (output_.Reopen(&why)) {
            if (output_.OutputKind() == LogOutput::Kind::kFile)
                output_.News("reopened " + output_.File());
        } else {
            const std::string news =
                "cannot reopen " + output_.File() + ": " + why + "; still writing to the old file";
            output_.News(news);
            std::cerr << "oxlogger: " << news << "\n";
        }
    }

    const Options& options_;
    LogOutput& output_;
    oxqel::logger::LogDecoder decoder_;
    oxqel::logger::PortProcesses senders_;  // used by the port's receive thread only
    std::unique_ptr<oxqel::logger::LoggerPort> port_;
    int signals_ = -1;
    bool registeredBefore_ = false;
    uint32_t lastError_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{kDescription, "oxlogger"};
    auto* file =
        app.add_option("--file,-f", options.file, "append the lines to FILE (reopened on SIGHUP)");
    app.add_flag("--syslog", options.syslog, "send the lines to the system log")->excludes(file);
    app.add_flag("--json", options.json, "one JSON object per line");
    app.add_option("--module,-m", options.module,
                   "the module (a shared object or table file) whose string table holds the texts "
                   "of message ids");
    app.add_option("--port", options.port, "the port to register (default 100)")
        ->check(CLI::Range(1, 65534));
    app.add_option("--device-dir", options.deviceDir,
                   "the router's device folder (else $OX_DEVICE_DIR)");
    app.add_option("--store", options.store, "the configuration store (else $OX_REGISTRY_FILE)");
    app.add_option("--retry-ms", options.retryMs,
                   "how often to look for a router that is not there (500)")
        ->check(CLI::Range(10, 60000));
    app.set_version_flag("--version", std::string("oxlogger ") + OXQEL_VERSION_STRING);
    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    // Before any thread exists, so that every thread inherits them blocked and the main loop
    // alone takes them.
    oxqel::BlockSignals({SIGTERM, SIGINT, SIGHUP});
    signal(SIGPIPE, SIG_IGN);
    if (!options.deviceDir.empty()) setenv("OX_DEVICE_DIR", options.deviceDir.c_str(), 1);
    if (!options.store.empty()) setenv("OX_REGISTRY_FILE", options.store.c_str(), 1);

    // syslog(3) drops every line without a word where no system log listens.
    if (options.syslog) {
        if (const uint32_t err = oxqel::SystemLogReachable()) {
            std::cerr << "oxlogger: no system log takes messages at " << oxqel::kSystemLogSocket
                      << " (" << oxqel::SystemErrorText(err)
                      << "); write to a file with --file, or to standard output\n";
            return 1;
        }
    }
    LogOutput output;
    const auto kind = options.syslog          ? LogOutput::Kind::kSyslog
                      : !options.file.empty() ? LogOutput::Kind::kFile
                                              : LogOutput::Kind::kStdout;
    std::string why;
    if (!output.Open(
            kind, options.file,
            options.json ? oxqel::logger::LineFormat::kJson : oxqel::logger::LineFormat::kText,
            &why)) {
        std::cerr << "oxlogger: cannot open " << options.file << ": " << why << "\n";
        return 1;
    }
    if (!options.module.empty()) {
        CQelLogString probe;
        QelLogHeader header{};
        if (uint32_t err = probe.LoadStringA(options.module.c_str(), header)) {
            std::cerr << "oxlogger: cannot read the string table of " << options.module << ": "
                      << oxqel::SystemErrorText(err) << "\n";
            return 1;
        }
    }
    Logger logger(options, output);
    return logger.Run();
}
