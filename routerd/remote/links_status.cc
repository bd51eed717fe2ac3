#include "links_status.h"

#include <cstring>

#include "oxqel/internal/wire_io.h"

namespace oxqel::link {

namespace {

// A text in a zero-padded field of size bytes, cut to size - 1.
void StoreText(WireWriter& w, const std::string& text, size_t size) {
    const size_t n = std::min(text.size(), size - 1);
    w.WriteBytes(text.data(), n);
    w.Zero(size - n);
}

bool LoadText(WireReader& r, size_t size, std::string* text) {
    const uint8_t* p = nullptr;
    if (!r.View(p, size)) return false;
    const size_t n = strnlen(reinterpret_cast<const char*>(p), size);
    if (n == size) return false;
    text->assign(reinterpret_cast<const char*>(p), n);
    return true;
}

}  // namespace

const char* LinkStateText(LinkState state) {
    switch (state) {
        case LinkState::kDown:
            return "down";
        case LinkState::kResolving:
            return "looking up the host";
        case LinkState::kConnecting:
            return "connecting";
        case LinkState::kHandshake:
            return "handshake";
        case LinkState::kUp:
            return "up";
    }
    return "unknown";
}

size_t LinksStatusSize(size_t routes) { return kLinksHeaderSize + routes * kRouteStatusSize; }

void StoreLinksStatus(uint8_t* out, const LinksStatus& status) {
    WireWriter w(out, LinksStatusSize(status.routes.size()));
    w.Write32(static_cast<uint32_t>(status.routes.size()));
    w.Write32(status.notListed);
    w.Write32(status.tlsFailed);
    w.Zero(4);
    StoreText(w, status.listen, 64);
    StoreText(w, status.listenTls, 64);
    for (const RouteStatus& r : status.routes) {
        StoreText(w, r.name, 32);
        w.WriteBytes(r.netId.octets, 6);
        w.Write8(static_cast<uint8_t>(r.state));
        w.Write8(static_cast<uint8_t>((r.tls ? 1 : 0) | (r.dialled ? 2 : 0)));
        StoreText(w, r.host, 128);
        StoreText(w, r.address, 64);
        const LinkCounters& c = r.counters;
        for (const uint64_t v : {c.bytesOut, c.bytesIn, c.messagesOut, c.messagesIn}) w.Write64(v);
        for (const uint32_t v : {c.notSentDown, c.notSentFull, c.forgedDropped, c.handshakesRefused,
                                 c.timesUp, r.retryMs}) {
            w.Write32(v);
        }
        StoreText(w, r.problem, 128);
    }
}

bool LoadLinksStatus(const uint8_t* in, size_t size, LinksStatus* status) {
    WireReader r(in, size);
    uint32_t count = 0;
    if (!r.Read32(count) || !r.Read32(status->notListed) || !r.Read32(status->tlsFailed) ||
        !r.Skip(4) || !LoadText(r, 64, &status->listen) || !LoadText(r, 64, &status->listenTls)) {
        return false;
    }
    if (count > (size - kLinksHeaderSize) / kRouteStatusSize) return false;
    status->routes.resize(count);
    for (RouteStatus& route : status->routes) {
        uint8_t state = 0, flags = 0;
        LinkCounters& c = route.counters;
        if (!LoadText(r, 32, &route.name) || !r.ReadBytes(route.netId.octets, 6) ||
            !r.Read8(state) || !r.Read8(flags) || !LoadText(r, 128, &route.host) ||
            !LoadText(r, 64, &route.address) || !r.Read64(c.bytesOut) || !r.Read64(c.bytesIn) ||
            !r.Read64(c.messagesOut) || !r.Read64(c.messagesIn) || !r.Read32(c.notSentDown) ||
            !r.Read32(c.notSentFull) || !r.Read32(c.forgedDropped) ||
            !r.Read32(c.handshakesRefused) || !r.Read32(c.timesUp) || !r.Read32(route.retryMs) ||
            !LoadText(r, 128, &route.problem)) {
            return false;
        }
        route.state = state <= static_cast<uint8_t>(LinkState::kUp) ? static_cast<LinkState>(state)
                                                                    : LinkState::kDown;
        route.tls = (flags & 1) != 0;
        route.dialled = (flags & 2) != 0;
    }
    return true;
}

size_t RemoteSourcesSize(size_t count) { return 4 + count * kRemoteSourceSize; }

void StoreRemoteSources(uint8_t* out, const std::vector<RemoteSource>& sources) {
    WireWriter w(out, RemoteSourcesSize(sources.size()));
    w.Write32(static_cast<uint32_t>(sources.size()));
    for (const RemoteSource& s : sources) {
        w.WriteBytes(s.source.netId.octets, 6);
        w.Write16(s.source.port);
        StoreText(w, s.route, 32);
        w.Write64(s.messages);
    }
}

bool LoadRemoteSources(const uint8_t* in, size_t size, std::vector<RemoteSource>* sources) {
    WireReader r(in, size);
    uint32_t count = 0;
    if (!r.Read32(count) || count > r.Remaining() / kRemoteSourceSize) return false;
    sources->resize(count);
    for (RemoteSource& s : *sources) {
        if (!r.ReadBytes(s.source.netId.octets, 6) || !r.Read16(s.source.port) ||
            !LoadText(r, 32, &s.route) || !r.Read64(s.messages)) {
            return false;
        }
    }
    return true;
}

bool StoreRouteRecord(uint8_t* out, const RouteRecord& record) {
    if (record.name.size() >= kRouteNameField || record.host.size() >= kRouteHostField)
        return false;
    WireWriter w(out, kRouteRecordSize);
    w.Write32(record.tls ? 1 : 0);
    w.WriteBytes(record.netId.octets, 6);
    w.Zero(2);
    StoreText(w, record.name, kRouteNameField);
    StoreText(w, record.host, kRouteHostField);
    return true;
}

bool LoadRouteRecord(const uint8_t* in, size_t size, RouteRecord* record) {
    if (size != kRouteRecordSize) return false;
    WireReader r(in, size);
    uint32_t flags = 0;
    if (!r.Read32(flags) || !r.ReadBytes(record->netId.octets, 6) || !r.Skip(2) ||
        !LoadText(r, kRouteNameField, &record->name) ||
        !LoadText(r, kRouteHostField, &record->host)) {
        return false;
    }
    record->tls = (flags & 1) != 0;
    return true;
}

bool LoadNameField(const uint8_t* in, size_t size, std::string* name) {
    if (size != kRouteNameField) return false;
    WireReader r(in, size);
    return LoadText(r, kRouteNameField, name);
}

}  // namespace oxqel::link
