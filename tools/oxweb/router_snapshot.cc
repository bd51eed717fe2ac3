/*
 * Asks the router for its state, ports and links over one client and keeps the answers in a
 * snapshot, which is then written as JSON for the API or as text for Prometheus. Fetching runs in
 * a fixed order and stops when the state or the ports fail, with the reason in problem. The two
 * writers make no requests. The metrics writer stops early when problem is set, the JSON writer
 * does not look at it, and both leave out the totals over all links unless hasLinks is set.
 */
#include "router_snapshot.h"

#include <oxqel/byte_order.h>
#include <oxqel/transport.h>

#include <cerrno>
#include <cstring>

#include "client.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/port_entries.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::web {

namespace {

// The most an answer can carry after its prefix, asked for where the length of a list is not known
// beforehand.
constexpr uint32_t kAnswerRoom =
    static_cast<uint32_t>(wire::kMaxAnswerBody - wire::kAnswerPrefixSize);

// Fills the snapshot from the fixed-size state record. False means that problem is set and the
// later requests are not to be made.
bool ReadState(router::RouterClient& client, RouterSnapshot* r) {
    std::vector<uint8_t> out;
    const uint32_t status =
        client.Request(wire::kIoCtlState, nullptr, 0, &out, wire::kCtlStateSize);
    // The status is an errno value. An answer that is too short comes with status 0, so EPROTO
    // stands in for it in the message. The loads below reach up to byte 64, so kCtlStateSize must
    // not be less than that.
    if (status != 0 || out.size() < wire::kCtlStateSize) {
        r->problem = std::string("router state: ") +
                     std::strerror(static_cast<int>(status ? status : EPROTO));
        return false;
    }
    const uint8_t* p = out.data();
    r->started = le::Load32(p) != 0;
    r->netId = NetIdText(p + 4);
    r->ports = le::Load32(p + 12);
    r->mailboxLimit = le::Load32(p + 16);
    r->pid = le::Load32(p + 20);
    r->refusedForged = le::Load32(p + 24);
    r->closedOverInput = le::Load32(p + 28);
    r->lostNoMemory = le::Load32(p + 32);
    r->refusedMailboxFull = le::Load32(p + 36);
    r->inputHeld = le::Load64(p + 40);
    r->inputLimit = le::Load64(p + 48);
    r->answersDropped = le::Load32(p + 56);
    r->refusedDescriptors = le::Load32(p + 60);
    return true;
}

bool ReadPorts(router::RouterClient& client, RouterSnapshot* r) {
    std::vector<uint8_t> out;
    const uint32_t status = client.Request(wire::kIoCtlPorts, nullptr, 0, &out, kAnswerRoom);
    std::optional<std::vector<wire::PortEntry>> entries;
    if (status == 0) entries = wire::ReadPortList(out.data(), out.size());
    // Entries are missing either because the request failed or because its answer could not be
    // read as a port list; the status tells which, and the second case is shown as EPROTO.
    if (!entries) {
        r->problem = std::string("router ports: ") +
                     std::strerror(static_cast<int>(status ? status : EPROTO));
        return false;
    }
    r->portList = std::move(*entries);
    return true;
}

// The links' requests; a router without them (the in-process runtime) has no links.
void ReadLinks(router::RouterClient& client, RouterSnapshot* r) {
    std::vector<uint8_t> out;
    uint32_t status = client.Request(wire::kIoCtlLinks, nullptr, 0, &out, kAnswerRoom);
    // This is no failure: problem stays empty and hasLinks false, so the metrics still report the
    // router as up.
    if (status == EOPNOTSUPP || status == ENOTTY) return;
    if (status != 0 || !link::LoadLinksStatus(out.data(), out.size(), &r->links)) {
        r->problem = std::string("router links: ") +
                     std::strerror(static_cast<int>(status ? status : EPROTO));
        return;
    }
    // Set before the next request, so that a failure to get the remote sources costs only that
    // list. Such a failure is not put in problem.
    r->hasLinks = true;
    status = client.Request(wire::kIoCtlRemoteSources, nullptr, 0, &out, kAnswerRoom);
    // Whatever a failed load left behind is dropped, so that no partial list is shown.
    if (status == 0 && !link::LoadRemoteSources(out.data(), out.size(), &r->remoteSources))
        r->remoteSources.clear();
}

// A label value of the text format: backslash, double quote and line feed escaped.
std::string Label(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash goes in first and the character itself follows below, so a"b becomes a\"b.
        // A line feed is replaced whole, since a raw one would end the sample's line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Writes a complete family with one sample and no labels. The help text is not escaped, so it must
// hold no line feed or backslash.
void Metric(std::string* out, const char* name, const char* type, const char* help,
            uint64_t value) {
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
            name + " " + std::to_string(value) + "\n";
}

// Writes only the head of a family. The caller must add the labelled samples right after it,
// because the text format keeps the lines of one family together.
void Family(std::string* out, const char* name, const char* type, const char* help) {
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// The client is local, so each call connects anew. A failure comes back in problem and not as an
// error of its own; the fields not reached keep the values they start with.
RouterSnapshot ReadRouter(const std::string& deviceFolder) {
    RouterSnapshot r;
    const std::string path = (deviceFolder.empty() ? DeviceFolder() : deviceFolder) + "/OxRouter";
    router::RouterClient client;
    if (const uint32_t error = client.Connect(path)) {
        r.problem = RouterUnreachableText(path, error);
        return r;
    }
    // The links are asked for last and their result is not tested, since a snapshot without them
    // is still returned.
    if (ReadState(client, &r) && ReadPorts(client, &r)) ReadLinks(client, &r);
    return r;
}

// Builds the lists first and then the node that takes them in. ordered_json keeps the order of
// insertion, so members appear in the document in the order written here.
nlohmann::ordered_json NodeJson(const RouterSnapshot& r) {
    using json = nlohmann::ordered_json;
    // Made as an array explicitly, so that a router without ports gives [] and not null.
    json ports = json::array();
    for (const RouterPort& p : r.portList) {
        // nlohmann turns a braced list of pairs that each begin with a string into an object, not
        // into an array of arrays.
        ports.push_back({{"port", p.port},
                         {"type", p.type},
                         {"flags", p.flags},
                         {"pid", p.pid},
                         {"queued", p.queued},
                         {"name", p.name}});
    }
    json routes = json::array();
    for (const link::RouteStatus& route : r.links.routes) {
        const link::LinkCounters& c = route.counters;
        json entry = {{"name", route.name},
                      {"netId", NetIdText(route.netId)},
                      {"host", route.host},
                      {"tls", route.tls},
                      {"link", link::LinkStateText(route.state)}};
        // dialled and address are given only for a link that is up. Otherwise retryMs takes their
        // place, and only when it is not zero, so a reader must expect any of the three to be
        // absent.
        if (route.state == link::LinkState::kUp) {
            entry["dialled"] = route.dialled;
            entry["address"] = route.address;
        } else if (route.retryMs) {
            entry["retryMs"] = route.retryMs;
        }
        if (!route.problem.empty()) entry["problem"] = route.problem;
        // Two names differ from the fields behind them: refusedDown is notSentDown and refusedFull
        // is notSentFull.
        entry["counters"] = {{"messagesOut", c.messagesOut},
                             {"bytesOut", c.bytesOut},
                             {"messagesIn", c.messagesIn},
                             {"bytesIn", c.bytesIn},
                             {"refusedDown", c.notSentDown},
                             {"refusedFull", c.notSentFull},
                             {"forgedDropped", c.forgedDropped},
                             {"handshakesRefused", c.handshakesRefused},
                             {"timesUp", c.timesUp}};
        routes.push_back(std::move(entry));
    }
    json sources = json::array();
    for (const link::RemoteSource& s : r.remoteSources) {
        // Net id and port are joined with a colon into one string.
        sources.push_back(
            {{"source", NetIdText(s.source.netId) + ":" + std::to_string(s.source.port)},
             {"route", s.route},
             {"messages", s.messages}});
    }
    json counters = {{"refusedRouterNotifications", r.refusedForged},
                     {"lostForWantOfMemory", r.lostNoMemory},
                     {"refusedMailboxFull", r.refusedMailboxFull},
                     {"answersDropped", r.answersDropped}};
    // With a limit of zero these four members are left out, not shown as zeros. RouterMetrics
    // makes the same test, so the two outputs agree.
    if (r.inputLimit) {
        counters["inputHeldBytes"] = r.inputHeld;
        counters["inputLimitBytes"] = r.inputLimit;
        counters["closedOverInputLimit"] = r.closedOverInput;
        counters["refusedAtDescriptorLimit"] = r.refusedDescriptors;
    }
    json node = {{"netId", r.netId},     {"state", r.started ? "started" : "stopped"},
                 {"pid", r.pid},         {"mailboxLimit", r.mailboxLimit},
                 {"counters", counters}, {"ports", ports}};
    if (r.hasLinks) {
        node["listen"] = r.links.listen;
        node["listenTls"] = r.links.listenTls;
        node["linksRefusedNotListed"] = r.links.notListed;
        node["tlsHandshakesFailed"] = r.links.tlsFailed;
    }
    // Outside the test above, so both members are present even without links, then as empty
    // arrays.
    node["routes"] = routes;
    node["remoteSources"] = sources;
    return node;
}

// Appends one family after another, from the figures of the whole router to those of each port and
// each route. The names and label keys are what dashboards and alerts refer to, so changing one
// breaks them.
std::string RouterMetrics(const RouterSnapshot& r) {
    std::string out;
    Metric(&out, "oxrouter_up", "gauge", "1 when the router answered this scrape.",
           r.problem.empty() ? 1 : 0);
    // After a problem oxrouter_up 0 stands alone. The other fields may never have been read, and
    // their zeros would look to Prometheus like counters that started again.
    if (!r.problem.empty()) return out;
    Metric(&out, "oxrouter_started", "gauge", "1 while the router routes, 0 while it is stopped.",
           r.started);
    Metric(&out, "oxrouter_ports", "gauge", "Ports registered with the router.", r.ports);
    // Summed in 64 bits from the same entries as the samples per port below, so the total always
    // matches their sum.
    uint64_t queued = 0;
    for (const RouterPort& p : r.portList) queued += p.queued;
    Metric(&out, "oxrouter_queued_messages", "gauge", "Messages waiting in the ports' mailboxes.",
           queued);
    Metric(&out, "oxrouter_mailbox_limit_messages", "gauge",
           "The most messages a port's mailbox holds.", r.mailboxLimit);
    Metric(&out, "oxrouter_refused_router_notifications_total", "counter",
           "Messages refused because they spoke for the router.", r.refusedForged);
    Metric(&out, "oxrouter_refused_mailbox_full_total", "counter",
           "Messages refused with 0x502 because the target's mailbox was full.",
           r.refusedMailboxFull);
    Metric(&out, "oxrouter_undelivered_answers_total", "counter",
           "Answers and refusals dropped because their port was gone or its mailbox full.",
           r.answersDropped);
    Metric(&out, "oxrouter_lost_for_want_of_memory_total", "counter",
           "Frames, notifications or connections lost for want of memory.", r.lostNoMemory);
    if (r.inputLimit) {
        Metric(&out, "oxrouter_input_held_bytes", "gauge",
               "Input held beyond the connections' buffers.", r.inputHeld);
        Metric(&out, "oxrouter_input_limit_bytes", "gauge", "The bound of that input.",
               r.inputLimit);
        Metric(&out, "oxrouter_closed_over_input_limit_total", "counter",
               "Connections closed because a frame would pass the input bound.", r.closedOverInput);
        Metric(&out, "oxrouter_refused_at_descriptor_limit_total", "counter",
               "Connections closed at once at the daemon's descriptor limit.",
               r.refusedDescriptors);
    }
    Family(&out, "oxrouter_port_queued_messages", "gauge",
           "Messages waiting in each port's mailbox.");
    for (const RouterPort& p : r.portList) {
        out += "oxrouter_port_queued_messages{port=\"" + std::to_string(p.port) + "\",name=\"" +
               Label(p.name) + "\"} " + std::to_string(p.queued) + "\n";
    }
    // From here on the figures exist only for a router that answered the links request.
    if (!r.hasLinks) return out;
    Metric(&out, "oxrouter_links_refused_not_listed_total", "counter",
           "Links refused from nodes without a route.", r.links.notListed);
    Metric(&out, "oxrouter_tls_handshakes_failed_total", "counter",
           "Accepted links whose TLS handshake failed.", r.links.tlsFailed);
    // One row for each counter kept per route. LinkCounters has fields of two widths, so a row
    // holds a pointer to member for each: exactly one must be set and the other null.
    struct Counter {
        const char* name;
        const char* type;
        const char* help;
        uint64_t link::LinkCounters::*u64;
        uint32_t link::LinkCounters::*u32;
    };
    const Counter counters[] = {
        {"oxrouter_link_messages_out_total", "counter", "Messages written to the route's links.",
         &link::LinkCounters::messagesOut, nullptr},
        {"oxrouter_link_messages_in_total", "counter", "Messages received on the route's links.",
         &link::LinkCounters::messagesIn, nullptr},
        {"oxrouter_link_bytes_out_total", "counter", "Bytes written to the route's links.",
         &link::LinkCounters::bytesOut, nullptr},
        {"oxrouter_link_bytes_in_total", "counter", "Bytes read from the route's links.",
         &link::LinkCounters::bytesIn, nullptr},
        {"oxrouter_link_refused_down_total", "counter", "Messages refused while the link was down.",
         nullptr, &link::LinkCounters::notSentDown},
        {"oxrouter_link_refused_full_total", "counter",
         "Messages refused because too much waited for the link.", nullptr,
         &link::LinkCounters::notSentFull},
        {"oxrouter_link_forged_dropped_total", "counter",
         "Received messages whose source was not the peer.", nullptr,
         &link::LinkCounters::forgedDropped},
        {"oxrouter_link_handshakes_refused_total", "counter",
         "Links of the route closed at the handshake.", nullptr,
         &link::LinkCounters::handshakesRefused},
        {"oxrouter_link_came_up_total", "counter", "Links of the route that came up.", nullptr,
         &link::LinkCounters::timesUp},
    };
    // The state's text is a label beside the value, so a route moves to another series when its
    // state changes. A query for one route should therefore select by route and not rely on a
    // fixed state.
    Family(&out, "oxrouter_link_up", "gauge", "1 while the route's link is up.");
    for (const link::RouteStatus& route : r.links.routes) {
        out += "oxrouter_link_up{route=\"" + Label(route.name) + "\",state=\"" +
               Label(link::LinkStateText(route.state)) + "\"} " +
               (route.state == link::LinkState::kUp ? "1" : "0") + "\n";
    }
    // Families outside and routes inside: the samples of one family must follow its head together,
    // so the routes are walked once per counter. Turning the loops round would scatter each family
    // over the text.
    for (const Counter& c : counters) {
        Family(&out, c.name, c.type, c.help);
        for (const link::RouteStatus& route : r.links.routes) {
            // A null u64 means that u32 is the one to follow. Its value is widened, so both kinds
            // are printed the same way.
            const uint64_t value = c.u64 ? route.counters.*c.u64 : route.counters.*c.u32;
            out += std::string(c.name) + "{route=\"" + Label(route.name) + "\"} " +
                   std::to_string(value) + "\n";
        }
    }
    return out;
}

}  // namespace oxqel::web
