// RemoteLinks: the control requests of oxrouter ctl (routes added and removed, the links'
// state, the remote sources).
#include <cerrno>

#include "remote_link_state.h"

namespace oxqel::link {

uint32_t RemoteLinks::AddRoute(const router::PeerInfo& peer, const uint8_t* in, uint32_t inSize) {
    if (!peer.mayControl) return EPERM;
    RouteRecord record;
    Route route;
    if (!LoadRouteRecord(in, inSize, &record) || !ValidRouteName(record.name) ||
        !record.netId.IsValid() || record.netId == ownNetId_ ||
        !ParseHostPort(record.host, kDefaultPort, &route.host, &route.port)) {
        return EINVAL;
    }
    route.name = record.name;
    route.netId = record.netId;
    route.tls = record.tls;
    const RouteState* same = FindRoute(route.netId);
    if (same && same->route.name != route.name) return EEXIST;
    if (const RegStatus s = StoreRoute(store_, route); !s.ok()) {
        log_("cannot store route " + route.name + ": " + s.ToString());
        return EIO;
    }
    Reload();
    return 0;
}

uint32_t RemoteLinks::RemoveRouteRequest(const router::PeerInfo& peer, const uint8_t* in,
                                         uint32_t inSize) {
    if (!peer.mayControl) return EPERM;
    std::string name;
    if (!LoadNameField(in, inSize, &name) || !ValidRouteName(name)) return EINVAL;
    const RegStatus s = DeleteRoute(store_, name);
    if (s.code() == RegCode::kNotFound) return ENOENT;
    if (!s.ok()) {
        log_("cannot remove route " + name + ": " + s.ToString());
        return EIO;
    }
    Reload();
    return 0;
}

uint32_t RemoteLinks::Status(uint8_t* out, uint32_t outCapacity, uint32_t* outSize) {
    const size_t size = LinksStatusSize(routes_.size());
    if (outCapacity < size) return EINVAL;
    const uint64_t now = router::os::MonotonicMs();
    LinksStatus status;
    status.notListed = notListed_;
    status.tlsFailed = tlsFailed_;
    status.listen = listeners_[0].address;
    status.listenTls = listeners_[1].address;
    for (const auto& r : routes_) {
        RouteStatus s;
        s.name = r->route.name;
        s.netId = r->route.netId;
        s.tls = r->route.tls;
        s.host = HostPortText(r->route.host, r->route.port);
        s.counters = r->counters;
        s.problem = r->problem;
        if (const Link* link = r->up) {
            s.state = LinkState::kUp;
            s.dialled = link->dialled;
            s.address = link->peer.Text();
        } else if (const Link* dial = r->dialling) {
            s.state = dial->phase == Link::Phase::kConnecting ? LinkState::kConnecting
                                                              : LinkState::kHandshake;
            s.dialled = true;
            s.address = dial->peer.Text();
        } else if (r->resolving) {
            s.state = LinkState::kResolving;
        } else {
            s.retryMs = r->nextDialMs > now ? static_cast<uint32_t>(r->nextDialMs - now) : 0;
        }
        status.routes.push_back(std::move(s));
    }
    StoreLinksStatus(out, status);
    *outSize = static_cast<uint32_t>(size);
    return 0;
}

uint32_t RemoteLinks::Sources(uint8_t* out, uint32_t outCapacity, uint32_t* outSize) {
    std::vector<RemoteSource> sources;
    for (const auto& r : routes_) {
        for (const RouteState::Source& s : r->sources)
            sources.push_back({RovAddr_(r->route.netId, s.port), r->route.name, s.messages});
    }
    const size_t size = RemoteSourcesSize(sources.size());
    if (outCapacity < size) return EINVAL;
    StoreRemoteSources(out, sources);
    *outSize = static_cast<uint32_t>(size);
    return 0;
}

}  // namespace oxqel::link
