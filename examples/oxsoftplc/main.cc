// oxsoftplc: a soft PLC on the public API of liboxqel. It serves a symbol table with a variable of
// every kind on a router port, changes the values every task cycle and sends the notifications
// clients register; `oxqel` talks to it (docs/oxqel.md).
//
//   oxsoftplc [--port N] [--cycle MS] [--netid NETID] [--name TEXT] [--values N]
//
// It prints one line once it serves, and stops cleanly on SIGTERM or SIGINT (Ctrl-C).
#include <oxqel/oxqel.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plc_symbols.h"
#include "soft_plc.h"

namespace {

constexpr const char* kUsage =
    "Usage: oxsoftplc [OPTIONS]\n"
    "A soft PLC: serves its symbol table on a port of the local router, runs its task every cycle\n"
    "while in RUN, and answers device info, state and write control (RUN, STOP). When the router\n"
    "goes it registers again on its port once a router is back. SIGTERM or SIGINT stops it.\n"
    "\n"
    "Options:\n"
    "  -h,--help        Print this help message and exit\n"
    "  --version        Display program version information and exit\n"
    "  --port N         the port to serve on, 1 to 65534 (851)\n"
    "  --cycle MS       the task's cycle in milliseconds, 1 to 60000 (10)\n"
    "  --netid NETID    serve only when the router's net id is NETID\n"
    "  --name TEXT      the device name, 1 to 15 characters (oxsoftplc)\n"
    "  --values N       N more values, MAIN.VALUE_1 to MAIN.VALUE_N: LREAL sines that change "
    "every\n"
    "                   cycle, 0 to 100000 (0)\n";

struct Options {
    unsigned long port = 851;
    unsigned long cycleMs = 10;
    std::string netId;
    std::string name = "oxsoftplc";
    unsigned long values = 0;
};

bool Number(const char* text, unsigned long low, unsigned long high, unsigned long* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// The canonical text of a net id: six dotted numbers as the library prints them, or "".
std::string CanonicalNetId(const char* text) {
    RovNetId_ id{};
    id = CString(text);
    return id.IsValid() ? std::string(CStringA(id.Id2String()).GetString()) : std::string();
}

// 0 to go on, -1 to end with success (--help), else the exit code; the reason is printed.
int Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (arg == "--version") {
            std::printf("oxsoftplc %s\n", OXQEL_VERSION_STRING);
            return -1;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (arg == "--port") {
            ok = ok && Number(value, 1, 65534, &o->port);
        } else if (arg == "--cycle") {
            ok = ok && Number(value, 1, 60000, &o->cycleMs);
        } else if (arg == "--netid") {
            ok = ok && CanonicalNetId(value) == value;
            if (ok) o->netId = value;
        } else if (arg == "--values") {
            ok = ok && Number(value, 0, softplc::kMaxExtraValues, &o->values);
        } else if (arg == "--name") {
            ok = ok && std::strlen(value) >= 1 && std::strlen(value) <= 15;
            if (ok) o->name = value;
        } else {
            std::fprintf(stderr, "oxsoftplc: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "oxsoftplc: %s takes %s\n", arg.c_str(),
                         arg == "--port"    ? "a port from 1 to 65534"
                         : arg == "--cycle" ? "milliseconds from 1 to 60000"
                         : arg == "--netid"
                             ? "a net id of six dotted numbers, e.g. 192.168.1.10.1.1"
                         : arg == "--values" ? "a number of values from 0 to 100000"
                                             : "a name of 1 to 15 characters");
            return 2;
        }
        ++i;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = Parse(argc, argv, &options)) return code < 0 ? 0 : code;

    // Blocked before any thread exists, so that every thread inherits the mask and only the
    // wait below takes the signal.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto plc = std::make_unique<softplc::SoftPlc>(
        static_cast<unsigned short>(options.port), static_cast<uint32_t>(options.cycleMs),
        options.name, static_cast<uint32_t>(options.values));
    if (const uint32_t error = plc->StartError()) {
        std::fprintf(stderr, "oxsoftplc: cannot serve on port %lu: %s\n", options.port,
                     QelGetResultText(error).GetString());
        return 1;
    }
    const std::string node = CStringA(plc->RovGetNetId().Id2String()).GetString();
    if (!options.netId.empty() && node != options.netId) {
        std::fprintf(stderr, "oxsoftplc: the router's net id is %s, not %s (--netid)\n",
                     node.c_str(), options.netId.c_str());
        return 1;
    }
    plc->StartTask();
    std::printf("oxsoftplc: serving on %s:%u, task every %lu ms\n", node.c_str(), plc->RovGetPort(),
                options.cycleMs);
    std::fflush(stdout);
    (void)plc->QelReportLog(0x11, "started on port %d, task every %d ms",
                            static_cast<int>(options.port), static_cast<int>(options.cycleMs));

    int signal = 0;
    sigwait(&stop, &signal);
    (void)plc->QelReportLog(0x11, "stopped");
    plc.reset();
    return 0;
}
