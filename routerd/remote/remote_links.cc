// RemoteLinks: opening, the poll round, forwarding, and the route table's reloads.
#include "remote_links.h"

#include <oxqel/error_codes.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "forwarders.h"
#include "node_net_id.h"
#include "oxqel/internal/net_id_text.h"
#include "remote_link_state.h"

namespace oxqel::link {

namespace {
// The longest single wait in Shutdown before it looks at its deadline again.
constexpr uint64_t kShutdownPollMs = 10;
}

RemoteLinks::RemoteLinks(const LinkOptions& options, RegistryStore& store,
                         const RovNetId_& ownNetId, router::InputBudget& budget, Logger log)
    : options_(options),
      store_(store),
      ownNetId_(ownNetId),
      budget_(budget),
      log_(std::move(log)) {}

RemoteLinks::~RemoteLinks() {
    // Comes first, as the handshake thread may still be using sockets and streams that belong to
    // the links.
    handshakes_.Stop();
    for (Listener& l : listeners_) router::os::Close(l.fd);
    router::os::Close(timer_);
    router::os::Close(spare_);
}

// Sets up the poller's fixed entries, then the listeners, then the routes. The address given with
// each descriptor is the tag by which Poll tells them apart. Failures use the comma operator: the
// text goes to *why and false is returned.
bool RemoteLinks::Open(std::string* why) {
    if (!poller_.Valid() || !resolver_.Open() || !handshakes_.Open() ||
        !poller_.Add(handshakes_.Fd(), &handshakes_, false)) {
        return *why = "cannot create the links' poller", false;
    }
    spare_ = router::os::OpenSpareDescriptor();
    timer_ = tcp::OpenTimer(static_cast<int>(TickMs()));
    if (timer_ < 0 || !poller_.Add(timer_, &timer_, false) ||
        !poller_.Add(resolver_.Fd(), &resolver_, false)) {
        return *why = "cannot create the links' timer", false;
    }
    // Taken before anything is read from the store, so a change made during the load differs from
    // this stamp and CheckStore picks it up.
    storeStamp_ = tcp::FileStamp(store_.Location());
    LinkSettings settings;
    // Not fatal: the listen addresses may come from the options, which win over the stored ones.
    if (const RegStatus s = LoadLinkSettings(store_, &settings); !s.ok()) {
        log_("cannot read the link settings: " + s.ToString());
    }
    ApplyTlsSettings(settings);
    const std::string& plain = options_.listen.empty() ? settings.listen : options_.listen;
    const std::string& tls = options_.listenTls.empty() ? settings.listenTls : options_.listenTls;
    if (!plain.empty() && !OpenListener(plain, false, why)) return false;
    if (!tls.empty()) {
        // A missing TLS identity stops the start only when a TLS listener is asked for.
        if (!tls_)
            return *why = "cannot listen for TLS links on " + tls + ": " + tlsProblem_, false;
        if (!OpenListener(tls, true, why)) return false;
    }
    Reload();
    return true;
}

uint64_t RemoteLinks::TickMs() const {
    // A tenth of the time-out, within 20 to 250 ms: 1000 gives 100, 100 gives 20 and 5000 gives
    // 250.
    return std::clamp<uint64_t>(options_.timeoutMs / 10, 20, 250);
}

bool RemoteLinks::OpenListener(const std::string& text, bool tls, std::string* why) {
    const char* kind = tls ? "TLS links" : "links";
    std::string host;
    uint16_t port = 0;
    std::vector<tcp::Endpoint> endpoints;
    if (!ParseHostPort(text, kDefaultPort, &host, &port, true)) {
        return *why = std::string("cannot listen for ") + kind + " on \"" + text +
                      "\": not address[:port]",
               false;
    }
    std::string problem;
    if (!tcp::Resolve(host, port, &endpoints, &problem)) {
        return *why = std::string("cannot listen for ") + kind + " on " + text + ": " + problem,
               false;
    }
    uint32_t error = 0;
    // Slot 0 is the plain listener and slot 1 the TLS one; Poll recognises them by these
    // addresses. A descriptor stored here is closed by the destructor, also when a later step
    // fails.
    Listener& l = listeners_[tls ? 1 : 0];
    l.tls = tls;
    l.fd = tcp::Listen(endpoints.front(), &error);
    // Read back from the socket, so the log and l.address show what was really bound.
    tcp::Endpoint bound;
    if (l.fd < 0 || !tcp::LocalEndpoint(l.fd, &bound) || !poller_.Add(l.fd, &l, false)) {
        return *why = std::string("cannot listen for ") + kind + " on " + endpoints.front().Text() +
                      ": " + std::strerror(static_cast<int>(error)),
               false;
    }
    l.address = bound.Text();
    log_(std::string("listening for ") + kind + " on " + l.address);
    return true;
}

void RemoteLinks::LogLimited(uint32_t kind, const std::string& line) {
    // An empty result means the limiter holds this line back. Refusals pass their reason as the
    // kind.
    const std::string out = limiter_.Pass(kind, router::os::MonotonicMs(), line);
    if (!out.empty()) log_(out);
}

// One round that does not block: the wait is 0 ms and at most 64 events are taken, the rest being
// left for the next call.
void RemoteLinks::Poll() {
    router::os::Poller::Ready ready[64];
    const int n = poller_.Wait(ready, 64, 0);
    for (int i = 0; i < n; ++i) {
        void* tag = ready[i].tag;
        // Caught per event, so that running out of memory on one link does not lose the events
        // after it. Only a link is closed for it; the timer, the look-ups, the handshakes and the
        // listeners carry on.
        try {
            if (tag == &timer_) {
                tcp::DrainTimer(timer_);
                Tick();
            } else if (tag == &resolver_) {
                Resolved();
            } else if (tag == &handshakes_) {
                HandshakesDone();
            } else if (tag == &listeners_[0] || tag == &listeners_[1]) {
                Accept(*static_cast<Listener*>(tag));
            } else {
                Link& link = *static_cast<Link*>(tag);
                // An earlier event of this round may have closed this link. The tag is still valid
                // because closed links are freed only by the Reap after the loop.
                if (link.phase != Link::Phase::kClosed)
                    Ready(link, ready[i].readable, ready[i].writable);
            }
        } catch (const std::bad_alloc&) {
            ++engine_->Counters().allocationFailures;
            if (tag != &timer_ && tag != &resolver_ && tag != &handshakes_ &&
                tag != &listeners_[0] && tag != &listeners_[1]) {
                Close(*static_cast<Link*>(tag), "out of memory");
            }
        }
    }
    Reap();
}

void RemoteLinks::Flush() {
    // Flushing may close links, whose refusals queue nothing here; walk by index all the same.
    for (size_t i = 0; i < dirty_.size(); ++i) {
        Link& link = *dirty_[i];
        // Cleared even when the link is then skipped: one with wantWrite set is resumed by Ready,
        // not from this list.
        link.dirty = false;
        if (link.phase == Link::Phase::kClosed || link.wantWrite) continue;
        try {
            FlushLink(link);
        } catch (const std::bad_alloc&) {  // a log line without memory
            ++engine_->Counters().allocationFailures;
            Close(link, "out of memory");
        }
    }
    dirty_.clear();
    Reap();
}

void RemoteLinks::Shutdown(int timeoutMs) {
    handshakes_.Stop();  // the handshakes under way are the links' again, to close
    // Without this, Close would only note the wish to close and wait for a handshake that no
    // longer comes back.
    for (auto& l : links_) l->inHandshake = false;
    // One deadline for all links together: if the first uses up the whole time, the later ones are
    // closed without their refusal being written.
    const uint64_t deadline = router::os::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (auto& l : links_) {
        Link& link = *l;
        if (link.phase != Link::Phase::kUp) continue;
        uint8_t body[kRefusalSize];
        StoreRefusal(body, Reason::kShutdown);
        // Queued behind the waiting messages, so those go out first. Queue may close the link,
        // which the loop's phase test covers.
        Queue(link, LinkKind::kRefusal, body, sizeof body);
        while (link.phase == Link::Phase::kUp && link.Waiting() > 0 &&
               router::os::MonotonicMs() < deadline) {
            FlushLink(link);
            if (link.Waiting() > 0) tcp::WaitWritable(link.fd, static_cast<int>(kShutdownPollMs));
        }
    }
    // Messages still unsent on links that were up go back to their senders here, through Close.
    for (auto& l : links_) {
        if (l->phase != Link::Phase::kClosed) Close(*l, "the router ends");
    }
    dirty_.clear();
    Reap();
}

// Returns 0 once the message is queued, which is not yet delivery: if the link closes first, Close
// hands it back through the engine. The target net id is at the start of the message.
uint32_t RemoteLinks::Forward(const uint8_t* message, uint32_t size) {
    RovNetId_ target;
    std::memcpy(target.octets, message, sizeof target.octets);
    RouteState* route = FindRoute(target);
    if (!route) return kRovErrTargetMachineNotFound;
    Link* link = route->up;
    if (!link) {
        ++route->counters.notSentDown;
        return kRovErrNoLinkToNode;
    }
    const size_t span = wire::FrameSpan(size);
    // The limit applies only when something waits already, so a message larger than linkBytes can
    // still pass on an idle link. With linkBytes 1000 and 900 waiting, a span of 200 is turned
    // away.
    if ((link->Waiting() > 0 && link->Waiting() + span > options_.linkBytes) ||
        !link->out.Append(wire::FrameKind::kMessage, message, size)) {
        ++route->counters.notSentFull;
        return kRovErrMailboxFull;
    }
    MarkDirty(*link);
    return 0;
}

uint32_t RemoteLinks::Request(const router::PeerInfo& peer, uint32_t code, const uint8_t* in,
                              uint32_t inSize, uint8_t* out, uint32_t outCapacity,
                              uint32_t* outSize) {
    *outSize = 0;
    // Answers with errno values, and an exception for lack of memory becomes ENOMEM here instead
    // of reaching the caller.
    try {
        switch (code) {
            case wire::kIoCtlRouteAdd:
                return AddRoute(peer, in, inSize);
            case wire::kIoCtlRouteRemove:
                return RemoveRouteRequest(peer, in, inSize);
            case wire::kIoCtlLinks:
                return Status(out, outCapacity, outSize);
            case wire::kIoCtlRemoteSources:
                return Sources(out, outCapacity, outSize);
        }
    } catch (const std::bad_alloc&) {
        ++engine_->Counters().allocationFailures;
        return ENOMEM;
    }
    return ENOTTY;
}

RemoteLinks::RouteState* RemoteLinks::FindRoute(const RovNetId_& netId) {
    // The pointer returned stays good when routes_ grows, since the vector holds owning pointers;
    // links keep it in link.route.
    for (auto& r : routes_) {
        if (r->route.netId == netId) return r.get();
    }
    return nullptr;
}

RemoteLinks::RouteState* RemoteLinks::FindRouteByName(const std::string& name) {
    for (auto& r : routes_) {
        if (r->route.name == name) return r.get();
    }
    return nullptr;
}

void RemoteLinks::CheckStore() {
    std::string stamp = tcp::FileStamp(store_.Location());
    if (stamp == storeStamp_) return;
    // Stored before the reload, so a store that cannot be read is reported once and tried again
    // only after its stamp changes.
    storeStamp_ = std::move(stamp);
    Reload();
}

void RemoteLinks::Reload() {
    std::vector<Route> routes;
    std::vector<std::string> problems;
    if (const RegStatus s = LoadRoutes(store_, ownNetId_, &routes, &problems); !s.ok()) {
        log_("cannot read the routes, keeping those in use: " + s.ToString());
        return;
    }
    // Logged only when the list differs from the last one, so an unchanged bad entry is not
    // repeated at each reload.
    if (problems != routeProblems_) {
        for (const std::string& p : problems) log_(p);
        routeProblems_ = std::move(problems);
    }
    LinkSettings settings;
    if (LoadLinkSettings(store_, &settings).ok()) ApplyTlsSettings(settings);
    ApplyRoutes(std::move(routes));
    ApplyForwarders();
}

// A list that cannot be used leaves none: forwarding is a privilege, not granted on a guess.
void RemoteLinks::ApplyForwarders() {
    std::string text, why;
    std::vector<uint16_t> ports;
    const bool ok = LoadForwardersText(store_, &text, &why) && ParseForwarders(text, &ports, &why);
    // The mark in front keeps an error from being taken for a list with the same text. As long as
    // the outcome is the same, nothing is set or logged again.
    const std::string said = ok ? text : "!" + why;
    if (said == forwardersSaid_) return;
    forwardersSaid_ = said;
    engine_->SetForwarders(ports);
    if (!ok) {
        log_(why + "; no port may forward but the router's own user's and root's");
    } else if (!ports.empty() || !text.empty()) {
        log_("ports that may forward for other requesters: " +
             (ports.empty() ? std::string("none") : text));
    }
}

void RemoteLinks::ApplyTlsSettings(const LinkSettings& settings) {
    // loadedTls_ lets the first call through even when all three settings are empty and so equal
    // to the initial ones.
    if (loadedTls_ && settings.certificate == tlsSettings_.certificate &&
        settings.key == tlsSettings_.key && settings.ca == tlsSettings_.ca) {
        return;
    }
    loadedTls_ = true;
    tlsSettings_ = settings;
    // The old context goes before the new one is tried: after a failure there is none, and
    // tlsProblem_ holds the reason that Open reports.
    tls_.reset();
    if (settings.certificate.empty() && settings.key.empty() && settings.ca.empty()) {
        tlsProblem_ = "TlsCertificate, TlsKey and TlsCa are not set";
        return;
    }
    tls_ = TlsContext::Create(settings, &tlsProblem_);
    if (tls_) {
        tlsProblem_.clear();
        log_("TLS identity " + settings.certificate + " with CA " + settings.ca);
    } else {
        log_(tlsProblem_);
    }
}

void RemoteLinks::ApplyRoutes(std::vector<Route> routes) {
    // A route that differs in anything its comparison covers counts as gone: it is removed here
    // and added below with fresh state, so its counters start at zero and its link is made anew.
    for (auto& r : routes_) {
        const bool kept = std::any_of(routes.begin(), routes.end(),
                                      [&](const Route& n) { return n == r->route; });
        if (!kept) RemoveRoute(*r);
    }
    std::erase_if(routes_,
                  [](const std::unique_ptr<RouteState>& r) { return r->route.name.empty(); });
    for (Route& route : routes) {
        // Skips routes that were kept, and also a second entry of the same name in the new list:
        // the first one wins.
        if (FindRouteByName(route.name)) continue;
        // Logged before the move below empties the route.
        log_("route " + route.name + ": net id " + NetIdText(route.netId) + " at " +
             HostPortText(route.host, route.port) + (route.tls ? " over TLS" : ""));
        routes_.push_back(std::make_unique<RouteState>(std::move(route)));
    }
}

// Its links close; the state goes once no link points at it (marked by an empty name).
void RemoteLinks::RemoveRoute(RouteState& route) {
    log_("route " + route.route.name + " removed");
    // Several links can belong to one route, such as a dial under way and an accepted link being
    // checked. Closing them does not change links_, so the loop stays valid.
    for (auto& link : links_) {
        if (link->route == &route && link->phase != Link::Phase::kClosed) {
            Refuse(*link, Reason::kRouteRemoved, "its route was removed or changed");
        }
    }
    // Last, because Refuse and Close put the name in their log lines. ApplyRoutes then erases the
    // entry.
    route.route.name.clear();
}

}  // namespace oxqel::link
