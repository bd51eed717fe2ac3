/*
 * Accepts local connections on a Unix socket and carries their bytes over a single TCP connection
 * to a peer running the same function. One thread does everything around a poller: each ready
 * socket is handled in turn, chunks for the TCP side gather in toTcp and go out at the end of the
 * round, and chunks from it are sorted by id and go out at once. The two maps tie these paths
 * together: ends finds a connection's id from its descriptor, byId finds the descriptor from the
 * id. A connection can be reached only after its 4-byte greeting has been read.
 */
#include "chain_relay.h"

#include <oxqel/byte_order.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "os.h"
#include "tcp.h"

namespace oxqel::bench {

namespace {

constexpr size_t kChunkHeader = 8;
constexpr size_t kBuffer = 64 * 1024;

struct UnixEnd {
    int fd;
    uint32_t id = 0;
    bool greeted = false;
};

}  // namespace

int RunChainEnd(const std::string& unixPath, uint16_t dialPort, const std::string& portFile) {
    uint32_t error = 0;
    const int listener = router::os::Listen(unixPath, &error);
    if (listener < 0) return 1;
    link::tcp::Endpoint at;
    if (!link::tcp::ParseAddress("127.0.0.1", dialPort, &at)) return 1;
    int tcp = -1;
    // Port 0 makes this the listening end. The other end can only dial once the port file is
    // written, so this end must start first.
    if (dialPort == 0) {
        const int tcpListener = link::tcp::Listen(at, &error);
        link::tcp::Endpoint bound;
        if (tcpListener < 0 || !link::tcp::LocalEndpoint(tcpListener, &bound)) return 1;
        if (std::FILE* f = std::fopen(portFile.c_str(), "w")) {
            // The newline marks the number as complete; Chain::Start reads the file again until it
            // sees one.
            std::fprintf(f, "%u\n", bound.port);
            std::fclose(f);
        }
        link::tcp::Endpoint peer;
        while ((tcp = link::tcp::Accept(tcpListener, &peer, &error)) < 0)
            (void)router::os::WaitReadable(tcpListener, 1000);
        // One TCP peer is served for the whole run, so the listener is not needed after the first
        // accept.
        router::os::Close(tcpListener);
    } else {
        tcp = link::tcp::Connect(at, &error);
        if (tcp < 0) return 1;
        // The connect may still be under way here, so its result is asked for only after the wait.
        link::tcp::WaitWritable(tcp, 10000);
        if (link::tcp::ConnectResult(tcp) != 0) return 1;
    }
    router::os::Poller poller;
    // The tag tells the three kinds of socket apart: null for the listener, the address of tcp for
    // the TCP connection, and the descriptor plus 1 for a Unix connection.
    poller.Add(listener, nullptr, false);
    poller.Add(tcp, &tcp, false);
    std::unordered_map<int, UnixEnd> ends;
    std::unordered_map<uint32_t, int> byId;
    std::vector<uint8_t> out(kBuffer);
    std::vector<uint8_t> toTcp;
    std::unordered_map<int, std::vector<uint8_t>> toUnix;
    // An incomplete chunk left over is under 8 + 65536 bytes, because the sender reads at most
    // kBuffer at a time, so there is room behind it for the next receive.
    std::vector<uint8_t> in(4 * kBuffer);
    size_t used = 0;
    router::os::Poller::Ready ready[64];
    for (;;) {
        const int n = poller.Wait(ready, 64, -1);
        for (int i = 0; i < n; ++i) {
            if (!ready[i].tag) {
                router::PeerInfo peer;
                for (int fd; (fd = router::os::Accept(listener, &peer, &error)) >= 0;) {
                    ends[fd] = UnixEnd{fd};
                    // The added 1 keeps descriptor 0 from looking like the listener's null tag.
                    // Descriptor 7 travels as 8 and is turned back below.
                    poller.Add(fd, reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1), false);
                }
            } else if (ready[i].tag == &tcp) {
                const long got =
                    router::os::Receive(tcp, in.data() + used, in.size() - used, &error);
                if (got == 0) return 0;
                if (got < 0) continue;
                used += static_cast<size_t>(got);
                // What one read holds for each connection goes out with one write.
                size_t pos = 0;
                while (used - pos >= kChunkHeader) {
                    const uint32_t id = le::Load32(in.data() + pos);
                    const uint32_t size = le::Load32(in.data() + pos + 4);
                    if (used - pos < kChunkHeader + size) break;
                    // Flipping the lowest bit gives the partner: 6 goes to 7 and 7 to 6. When no
                    // connection has greeted with that id the bytes are dropped, but pos still
                    // moves past them so the next header is found.
                    auto to = byId.find(id ^ 1);
                    if (to != byId.end()) {
                        std::vector<uint8_t>& pending = toUnix[to->second];
                        pending.insert(pending.end(), in.data() + pos + kChunkHeader,
                                       in.data() + pos + kChunkHeader + size);
                    }
                    pos += kChunkHeader + size;
                }
                for (auto& [fd, pending] : toUnix) {
                    if (!pending.empty() &&
                        !router::os::SendAll(fd, pending.data(), pending.size(), 5000))
                        return 1;
                    pending.clear();
                }
                // The start of an incomplete chunk moves to the front, where the next receive
                // continues it.
                std::memmove(in.data(), in.data() + pos, used - pos);
                used -= pos;
            } else {
                const int fd = static_cast<int>(reinterpret_cast<intptr_t>(ready[i].tag) - 1);
                UnixEnd& end = ends[fd];
                if (!end.greeted) {
                    uint8_t hello[4];
                    // Just 4 bytes are asked for, so data sent right behind the greeting stays in
                    // the socket for a later round.
                    if (router::os::Receive(fd, hello, 4, &error) !=
                        4) {  // a probe, or a failed peer
                        poller.Remove(fd);
                        router::os::Close(fd);
                        ends.erase(fd);
                        continue;
                    }
                    end.greeted = true;
                    end.id = le::Load32(hello);
                    byId[end.id] = fd;
                    continue;
                }
                const long got = router::os::Receive(fd, out.data(), kBuffer, &error);
                if (got == 0) {
                    poller.Remove(fd);
                    router::os::Close(fd);
                    // end refers into ends, so its id must be used before the entry is erased.
                    byId.erase(end.id);
                    toUnix.erase(fd);
                    ends.erase(fd);
                    continue;
                }
                if (got < 0) continue;
                uint8_t header[kChunkHeader];
                // A 4-byte message from id 6 becomes 12 bytes here: the id 6, the size 4, then the
                // data.
                le::Store32(header, end.id);
                le::Store32(header + 4, static_cast<uint32_t>(got));
                toTcp.insert(toTcp.end(), header, header + kChunkHeader);
                toTcp.insert(toTcp.end(), out.data(), out.data() + got);
            }
        }
        // What every connection of this round sent crosses with one write.
        if (!toTcp.empty() && !router::os::SendAll(tcp, toTcp.data(), toTcp.size(), 5000)) return 1;
        toTcp.clear();
    }
}

}  // namespace oxqel::bench
