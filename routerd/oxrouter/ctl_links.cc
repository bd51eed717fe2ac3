/*
 * Asks the router about its links to other nodes, changes its routes and prints the results for
 * the status, ports and route commands. FetchLinks gets and decodes the link state for both
 * ListRoutes and ShowLinks, which differ in how they treat a router without links. A route command
 * passes through RouteMistake before a connection exists and through RunRoute afterwards; RunRoute
 * relies on that order, since it ignores the results of its own parsing. Failures without a
 * message of their own go to CtlFailed.
 */
#include "ctl_links.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "link_wire.h"
#include "links_status.h"
#include "node_net_id.h"
#include "oxqel/internal/router_wire.h"
#include "route_table.h"

namespace oxqel::router {

namespace {

// The largest output an answer can carry: the daemon cuts a requested capacity down to this same
// figure.
constexpr uint32_t kAnswerRoom =
    static_cast<uint32_t>(wire::kMaxAnswerBody - wire::kAnswerPrefixSize);

// The links' state; false (after printing why, unless the router has no links) on failure.
bool FetchLinks(RouterClient& client, link::LinksStatus* status, int* exitCode) {
    std::vector<uint8_t> out;
    const uint32_t result = client.Request(wire::kIoCtlLinks, nullptr, 0, &out, kAnswerRoom);
    // Either code is taken to mean a router without links. That is no error in itself, so exitCode
    // becomes 0 and nothing is printed; the caller decides what it means. On success exitCode is
    // left untouched.
    if (result == EOPNOTSUPP || result == ENOTTY) return *exitCode = 0, false;
    // The answer is decoded only when the request succeeded. An error from the router is passed on
    // as it is, while status 0 with undecodable bytes becomes EPROTO.
    if (result != 0 || !link::LoadLinksStatus(out.data(), out.size(), status)) {
        *exitCode = CtlFailed("links", result ? result : EPROTO);
        return false;
    }
    return true;
}

// Adds to the state's name what helps to judge it: the peer's address when up, the time to the
// next attempt when down. A down link with retryMs 1500 gets ", dialling again in 1500 ms"; with 0
// it gets the bare state.
std::string StateText(const link::RouteStatus& r) {
    std::string text = link::LinkStateText(r.state);
    if (r.state == link::LinkState::kUp) {
        // The parentheses matter: without them the address would be joined to the second text
        // only, and a dialled link would show none.
        text += (r.dialled ? ", dialled " : ", accepted from ") + r.address;
    } else if (r.state == link::LinkState::kDown && r.retryMs) {
        text += ", dialling again in " + std::to_string(r.retryMs) + " ms";
    }
    return text;
}

int ListRoutes(RouterClient& client) {
    link::LinksStatus status;
    int exitCode = 0;
    if (!FetchLinks(client, &status, &exitCode)) {
        // An exitCode of 0 means that FetchLinks failed silently. Listing routes is then
        // pointless, so this explains why and returns 1, whereas ShowLinks returns the 0 and lets
        // status succeed.
        if (exitCode == 0)
            std::fprintf(stderr, "oxrouter ctl: this router has no links to other nodes\n");
        return exitCode ? exitCode : 1;
    }
    std::printf("%-16s %-20s %-28s %-4s %s\n", "name", "net id", "host", "tls", "link");
    for (const link::RouteStatus& r : status.routes) {
        std::printf("%-16s %-20s %-28s %-4s %s\n", r.name.c_str(), NetIdText(r.netId).c_str(),
                    r.host.c_str(), r.tls ? "yes" : "no", StateText(r).c_str());
    }
    return 0;
}

}  // namespace

int ShowLinks(RouterClient& client) {
    link::LinksStatus status;
    int exitCode = 0;
    if (!FetchLinks(client, &status, &exitCode)) return exitCode;
    std::printf("listening for links: %s\nlistening for TLS links: %s\n",
                status.listen.empty() ? "no" : status.listen.c_str(),
                status.listenTls.empty() ? "no" : status.listenTls.c_str());
    std::printf("links refused from nodes not listed: %u\nTLS handshakes failed: %u\n",
                status.notListed, status.tlsFailed);
    for (const link::RouteStatus& r : status.routes) {
        const link::LinkCounters& c = r.counters;
        std::printf("link %s: %s\n  peer %s at %s%s\n", r.name.c_str(), StateText(r).c_str(),
                    NetIdText(r.netId).c_str(), r.host.c_str(), r.tls ? " over TLS" : "");
        std::printf("  out: %llu messages, %llu bytes; in: %llu messages, %llu bytes\n",
                    static_cast<unsigned long long>(c.messagesOut),
                    static_cast<unsigned long long>(c.bytesOut),
                    static_cast<unsigned long long>(c.messagesIn),
                    static_cast<unsigned long long>(c.bytesIn));
        std::printf(
            "  refused while down: %u; refused over the link's limit: %u; forged sources dropped: "
            "%u; "
            "handshakes refused: %u; came up: %u\n",
            c.notSentDown, c.notSentFull, c.forgedDropped, c.handshakesRefused, c.timesUp);
        if (!r.problem.empty()) std::printf("  last problem: %s\n", r.problem.c_str());
    }
    return 0;
}

int ShowRemoteSources(RouterClient& client) {
    std::vector<uint8_t> out;
    const uint32_t result =
        client.Request(wire::kIoCtlRemoteSources, nullptr, 0, &out, kAnswerRoom);
    if (result == EOPNOTSUPP || result == ENOTTY) return 0;
    std::vector<link::RemoteSource> sources;
    if (result != 0 || !link::LoadRemoteSources(out.data(), out.size(), &sources)) {
        return CtlFailed("remote sources", result ? result : EPROTO);
    }
    // No heading for an empty list, so the output of ports then ends with the local table.
    if (sources.empty()) return 0;
    std::printf("\n%-6s %-26s %-16s %s\n", "remote", "source", "route", "messages");
    for (const link::RemoteSource& s : sources) {
        const std::string source = NetIdText(s.source.netId) + ":" + std::to_string(s.source.port);
        std::printf("%-6s %-26s %-16s %llu\n", "remote", source.c_str(), s.route.c_str(),
                    static_cast<unsigned long long>(s.messages));
    }
    return 0;
}

// Checks only the words an action uses: none for list, the name for remove, and name, net id and
// host for add. An action other than list or remove is checked as an add. The texts are literals,
// so the caller frees nothing.
const char* RouteMistake(const RouteCommand& command) {
    if (command.action == "list") return nullptr;
    if (!link::ValidRouteName(command.name))
        return "the name is not 1 to 31 letters, digits, '-', '_' or '.'";
    if (command.action == "remove") return nullptr;
    // The parsed values are thrown away; RunRoute parses the same words again when it builds the
    // record.
    RovNetId_ netId;
    std::string host;
    uint16_t port = 0;
    if (!link::ParseRouteNetId(command.netId, &netId))
        return "the net id is not A.B.C.D.E.F (numbers 0 to 255, the last two not 0)";
    if (!link::ParseHostPort(command.host, link::kDefaultPort, &host, &port))
        return "the host is not HOST, HOST:PORT or [IPv6]:PORT";
    return nullptr;
}

int RunRoute(RouterClient& client, const RouteCommand& command) {
    if (command.action == "list") return ListRoutes(client);
    std::vector<uint8_t> out;
    if (command.action == "remove") {
        // The whole fixed-size field is sent, so "lab" goes out as three letters followed by
        // zeros. The copy has no bound of its own and depends on the length check in RouteMistake.
        uint8_t name[link::kRouteNameField] = {};
        std::copy(command.name.begin(), command.name.end(), name);
        const uint32_t result = client.Request(wire::kIoCtlRouteRemove, name, sizeof name, &out, 0);
        if (result == ENOENT) {
            std::fprintf(stderr, "oxrouter ctl: no route named %s\n", command.name.c_str());
            return 1;
        }
        if (result != 0) return CtlFailed("route remove", result);
        std::printf("route %s removed\n", command.name.c_str());
        return 0;
    }
    link::RouteRecord record;
    record.name = command.name;
    // The record keeps the host as typed. The host and port parsed below serve only the closing
    // message, which therefore shows the default port when none was given.
    record.host = command.host;
    record.tls = command.tls;
    std::string host;
    uint16_t port = 0;
    (void)link::ParseRouteNetId(command.netId, &record.netId);  // checked by RouteMistake
    (void)link::ParseHostPort(command.host, link::kDefaultPort, &host, &port);
    uint8_t in[link::kRouteRecordSize];
    (void)link::StoreRouteRecord(in, record);
    const uint32_t result = client.Request(wire::kIoCtlRouteAdd, in, sizeof in, &out, 0);
    // These three codes have a particular meaning for this request, which the system's general
    // wording would not convey. EEXIST, for instance, is about the net id and not the route's
    // name.
    if (result == EINVAL) {
        std::fprintf(stderr, "oxrouter ctl: route add: refused: the net id is the router's own\n");
        return 1;
    }
    if (result == EEXIST) {
        std::fprintf(stderr, "oxrouter ctl: route add: another route has net id %s\n",
                     command.netId.c_str());
        return 1;
    }
    if (result == EIO) {
        std::fprintf(
            stderr,
            "oxrouter ctl: route add: the router could not write its configuration store\n");
        return 1;
    }
    if (result != 0) return CtlFailed("route add", result);
    std::printf("route %s: net id %s at %s%s\n", command.name.c_str(), command.netId.c_str(),
                link::HostPortText(host, port).c_str(), command.tls ? " over TLS" : "");
    return 0;
}

}  // namespace oxqel::router
