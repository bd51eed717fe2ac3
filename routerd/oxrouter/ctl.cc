/*
 * Carries out one control command against a router: connects to the socket in its device folder,
 * sends requests over that one connection and prints the answers or the reason for a failure.
 * RunCtl and RunRouteCtl are the ways in; both go through Reach, and what the chosen function
 * returns becomes the exit code. The status and ports actions finish by handing the same client to
 * ctl_links.cc, which adds what concerns other nodes.
 */
#include "ctl.h"

#include <oxqel/transport.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client.h"
#include "command_line.h"
#include "ctl_links.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/port_entries.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::router {

namespace {

// Bounds each wait for the next item after a shutdown request, not the whole exchange. The
// daemon's own exit flush works with a 2000 ms deadline for its clients, so 30000 leaves it ample
// room.
constexpr int kShutdownMs = 30000;

int ShowStatus(RouterClient& client) {
    std::vector<uint8_t> out;
    // Asks for the long form but accepts the short one: offsets up to 60 are read after the first
    // length check, those from 64 on only after the second. An answer with status 0 that is
    // shorter than the short form carries no error number, so it is reported as EPROTO.
    const uint32_t status =
        client.Request(wire::kIoCtlState, nullptr, 0, &out, wire::kCtlStateLongSize);
    if (status != 0 || out.size() < wire::kCtlStateSize)
        return CtlFailed("status", status ? status : EPROTO);
    const uint8_t* p = out.data();
    std::printf(
        "state: %s\nnet id: %s\nports: %u\nmailbox: %u messages\npid: %u\n"
        "refused router notifications from ports: %u\n",
        le::Load32(p) ? "started" : "stopped (routing paused)", NetIdText(p + 4).c_str(),
        le::Load32(p + 12), le::Load32(p + 16), le::Load32(p + 20), le::Load32(p + 24));
    const uint64_t limit = le::Load64(p + 48);  // 0 for the in-process runtime
    if (limit) {
        std::printf("input held: %llu of %llu bytes\nclosed over the input limit: %u\n",
                    static_cast<unsigned long long>(le::Load64(p + 40)),
                    static_cast<unsigned long long>(limit), le::Load32(p + 28));
    }
    std::printf(
        "lost for want of memory: %u\nrefused, mailbox full: %u\n"
        "answers dropped, port gone or full: %u\n",
        le::Load32(p + 32), le::Load32(p + 36), le::Load32(p + 56));
    if (limit) std::printf("connections refused at the descriptor limit: %u\n", le::Load32(p + 60));
    if (out.size() >= wire::kCtlStateLongSize) {
        std::printf(
            "refused, sender does not hold the source port: %u\n"
            "refused, all mailboxes full: %u\nmailboxes hold beyond 64 KiB each: %llu of %llu "
            "bytes\n",
            le::Load32(p + 64), le::Load32(p + 68),
            static_cast<unsigned long long>(le::Load64(p + 72)),
            static_cast<unsigned long long>(le::Load64(p + 80)));
        if (limit) {
            std::printf(
                "link connections closed before their hello: %u over the bounds, %u silent too "
                "long\n",
                le::Load32(p + 88), le::Load32(p + 92));
        }
    }
    // A failure here makes the exit code 1 even though the router's own state has been printed.
    return ShowLinks(client);
}

int ShowPorts(RouterClient& client) {
    std::vector<uint8_t> out;
    // The 8 bytes left out hold the tag and the status, 4 each, which the daemon puts before the
    // answer. Its own cap on the capacity leaves out the same prefix.
    const uint32_t status = client.Request(wire::kIoCtlPorts, nullptr, 0, &out,
                                           static_cast<uint32_t>(wire::kMaxAnswerBody - 8));
    if (status != 0) return CtlFailed("ports", status);
    const std::optional<std::vector<wire::PortEntry>> ports =
        wire::ReadPortList(out.data(), out.size());
    if (!ports) return CtlFailed("ports", EPROTO);
    std::printf("%-6s %-6s %-10s %-8s %-7s %s\n", "port", "type", "flags", "pid", "queued", "name");
    for (const wire::PortEntry& e : *ports) {
        std::printf("%-6u %-6d 0x%08x %-8u %-7u %s\n", e.port, e.type, e.flags, e.pid, e.queued,
                    e.name.c_str());
    }
    return ShowRemoteSources(client);
}

int Switch(RouterClient& client, bool start) {
    std::vector<uint8_t> out;
    const uint32_t status =
        client.Request(start ? wire::kIoCtlStart : wire::kIoCtlStop, nullptr, 0, &out, 4);
    if (status != 0) return CtlFailed(start ? "start" : "stop", status);
    std::printf(
        start ? "router started: routing resumed\n"
              : "router stopped: routing paused, the daemon keeps running ('ctl start' resumes, "
                "'ctl shutdown' ends it)\n");
    return 0;
}

// Returns once the daemon has closed the connection, when its socket is gone too.
int Shutdown(RouterClient& client, const std::string& path) {
    std::vector<uint8_t> out;
    const uint32_t status = client.Request(wire::kIoCtlShutdown, nullptr, 0, &out, 4);
    if (status != 0) return CtlFailed("shutdown", status);
    // The answer to the request comes while the daemon still runs, so success is reported only
    // once the connection ends. Other items that arrive before that are dropped, and each one
    // starts a new wait.
    for (;;) {
        const RouterClient::Item item = client.Next(kShutdownMs);
        if (item.kind == RouterClient::Item::kClosed) break;
        if (item.kind == RouterClient::Item::kTimeout) return CtlFailed("shutdown", ETIMEDOUT);
    }
    std::printf("router at %s shut down\n", path.c_str());
    return 0;
}

// Connects to the router's socket; false after saying why not.
bool Reach(RouterClient& client, const std::string& path) {
    const uint32_t error = client.Connect(path);
    if (error == 0) return true;
    std::fprintf(stderr, "oxrouter ctl: %s\n", RouterUnreachableText(path, error).c_str());
    return false;
}

}  // namespace

// Takes status as an errno number, which is why callers turn an unreadable answer into EPROTO
// first. EPERM has its own text because the system's wording would not say who is allowed.
int CtlFailed(const char* what, uint32_t status) {
    std::fprintf(stderr, "oxrouter ctl: %s: %s\n", what,
                 status == EPERM ? "only the router's own user or root may do this"
                                 : std::strerror(static_cast<int>(status)));
    return 1;
}

int RunRouteCtl(const RouteCommand& command, const std::string& deviceFolder) {
    // Checked before connecting, so a mistyped command gets the usage exit code even when no
    // router is running.
    if (const char* mistake = RouteMistake(command)) {
        std::fprintf(
            stderr,
            "oxrouter ctl route %s: %s\nRun 'oxrouter ctl route %s --help' for more information.\n",
            command.action.c_str(), mistake, command.action.c_str());
        return oxqel::tool::kExitUsage;
    }
    RouterClient client;
    if (!Reach(client, deviceFolder + "/OxRouter")) return 1;
    return RunRoute(client, command);
}

int RunCtl(const std::string& action, const std::string& deviceFolder) {
    RouterClient client;
    const std::string path = deviceFolder + "/OxRouter";
    if (!Reach(client, path)) return 1;
    if (action == "start") return Switch(client, true);
    if (action == "stop") return Switch(client, false);
    if (action == "status") return ShowStatus(client);
    if (action == "shutdown") return Shutdown(client, path);
    // This is the ports action; a word that matches none of the tests above ends up here as well.
    return ShowPorts(client);
}

}  // namespace oxqel::router
