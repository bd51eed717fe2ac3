// The decoders of what a link and the links' control requests receive: the frames of a link's
// stream with the hello and the refusal, the route record of 'ctl route add', the answers of
// the links' state and remote sources, and the host and net id texts of routes.
// Input: a kind byte, then bytes for it:
//   0  a link's stream, scanned frame by frame as the router does (the hello opens the phase of
//      messages; a refusal or a malformed frame ends it)
//   1  a route record (its first 300 bytes)
//   2  a links state answer, 3 a remote sources answer
//   4  a host[:port] text, 5 a net id text
// Properties: no read past the bytes given (each decoder gets an exact copy); a frame found lies
// within them, spans what its header says and is a kind its phase allows; what decodes encodes
// back to what decodes the same.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link_wire.h"
#include "links_status.h"
#include "route_table.h"

namespace {

using oxqel::fuzz::Bytes;
using oxqel::fuzz::ExactCopy;
using oxqel::fuzz::FuzzInput;
namespace link = oxqel::link;
namespace wire = oxqel::wire;

void Stream(const Bytes& bytes) {
    const auto block = ExactCopy(bytes);
    const uint8_t* p = block.get();
    size_t left = bytes.size();
    bool helloDone = false;
    for (;;) {
        link::LinkFrame f;
        const link::Scan scan = link::NextFrame(p, left, helloDone, &f);
        if (scan != link::Scan::kFrame) {
            if (scan == link::Scan::kNeedMore && left >= wire::kFrameHeaderSize)
                FUZZ_CHECK(f.span > left);
            return;
        }
        FUZZ_CHECK(f.span == wire::FrameSpan(f.size) && f.span <= left &&
                   f.body == p + wire::kFrameHeaderSize);
        oxqel::fuzz::TouchBytes(f.body, f.size);
        switch (static_cast<link::LinkKind>(f.kind)) {
            case link::LinkKind::kHello: {
                FUZZ_CHECK(!helloDone);
                link::Hello hello;
                if (link::LoadHello(f.body, f.size, &hello) != link::HelloCheck::kOk) return;
                uint8_t again[link::kHelloSize];
                link::StoreHello(again, hello);
                link::Hello back;
                FUZZ_CHECK(link::LoadHello(again, sizeof again, &back) == link::HelloCheck::kOk &&
                           back.netId == hello.netId);
                helloDone = true;
                break;
            }
            case link::LinkKind::kRefusal: {
                uint32_t reason = 0;
                FUZZ_CHECK(link::LoadRefusal(f.body, f.size, &reason));
                FUZZ_CHECK(link::ReasonText(reason) != nullptr);
                return;
            }
            case link::LinkKind::kKeepAlive:
                FUZZ_CHECK(helloDone && f.size == 0);
                break;
            case link::LinkKind::kMessage:
                FUZZ_CHECK(helloDone && wire::MessageBodyConsistent(f.body, f.size));
                break;
            default:
                FUZZ_CHECK(false);
        }
        p += f.span;
        left -= f.span;
    }
}

void RouteRecord(const Bytes& bytes) {
    const auto block = ExactCopy(bytes);
    link::RouteRecord record;
    if (!link::LoadRouteRecord(block.get(), bytes.size(), &record)) return;
    uint8_t again[link::kRouteRecordSize];
    FUZZ_CHECK(link::StoreRouteRecord(again, record));
    link::RouteRecord back;
    FUZZ_CHECK(link::LoadRouteRecord(again, sizeof again, &back));
    FUZZ_CHECK(back.name == record.name && back.host == record.host && back.netId == record.netId &&
               back.tls == record.tls);
}

void LinksStatus(const Bytes& bytes) {
    const auto block = ExactCopy(bytes);
    link::LinksStatus status;
    if (!link::LoadLinksStatus(block.get(), bytes.size(), &status)) return;
    Bytes again(link::LinksStatusSize(status.routes.size()));
    link::StoreLinksStatus(again.data(), status);
    link::LinksStatus back;
    FUZZ_CHECK(link::LoadLinksStatus(again.data(), again.size(), &back));
    FUZZ_CHECK(back.routes.size() == status.routes.size() && back.listen == status.listen);
    for (size_t i = 0; i < back.routes.size(); ++i) {
        FUZZ_CHECK(back.routes[i].name == status.routes[i].name &&
                   back.routes[i].problem == status.routes[i].problem &&
                   back.routes[i].counters.bytesIn == status.routes[i].counters.bytesIn);
    }
}

void RemoteSources(const Bytes& bytes) {
    const auto block = ExactCopy(bytes);
    std::vector<link::RemoteSource> sources;
    if (!link::LoadRemoteSources(block.get(), bytes.size(), &sources)) return;
    Bytes again(link::RemoteSourcesSize(sources.size()));
    link::StoreRemoteSources(again.data(), sources);
    std::vector<link::RemoteSource> back;
    FUZZ_CHECK(link::LoadRemoteSources(again.data(), again.size(), &back) &&
               back.size() == sources.size());
}

void HostText(const std::string& text) {
    std::string host;
    uint16_t port = 0;
    if (!link::ParseHostPort(text, link::kDefaultPort, &host, &port)) return;
    FUZZ_CHECK(!host.empty() && port != 0);
    std::string again;
    uint16_t againPort = 0;
    FUZZ_CHECK(link::HostPortText(host, port).size() <= link::kMaxHostText);
    FUZZ_CHECK(link::ParseHostPort(link::HostPortText(host, port), 1, &again, &againPort));
    FUZZ_CHECK(again == host && againPort == port);
}

void NetIdText(const std::string& text) {
    RovNetId_ id{};
    if (link::ParseRouteNetId(text, &id)) FUZZ_CHECK(id.IsValid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t kind = in.U8();
    const Bytes rest = in.Rest();
    switch (kind % 6) {
        case 0:
            Stream(rest);
            break;
        case 1:
            RouteRecord(
                Bytes(rest.begin(),
                      rest.begin() + std::min<size_t>(rest.size(), link::kRouteRecordSize)));
            break;
        case 2:
            LinksStatus(rest);
            break;
        case 3:
            RemoteSources(rest);
            break;
        case 4:
            HostText(std::string(rest.begin(), rest.end()));
            break;
        default:
            NetIdText(std::string(rest.begin(), rest.end()));
            break;
    }
    return 0;
}
