// The byte stream of one link: plain TCP, or TLS 1.3 over it with certificates on both sides.
// Non-blocking: every call does what it can now and says what it waits for. The stream borrows
// the socket; its owner closes it after the stream is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "route_table.h"

struct ssl_ctx_st;
struct ssl_st;

namespace oxqel::link {

enum class Io { kDone, kWantRead, kWantWrite, kClosed, kFailed };

class Stream {
public:
    virtual ~Stream() = default;
    virtual bool Tls() const = 0;
    // The TLS handshake; a plain stream is done at once.
    virtual Io Handshake() = 0;
    // Moves up to size bytes; *moved tells how many (kDone only).
    virtual Io Read(uint8_t* data, size_t size, size_t* moved) = 0;
    virtual Io Write(const uint8_t* data, size_t size, size_t* moved) = 0;
    // Whether the stream holds bytes read from the socket and not handed out yet (TLS records),
    // which no readiness of the socket will announce.
    virtual bool Buffered() const { return false; }
    // Whether the peer's certificate names the route: its net id as a DNS name, or its host (a
    // DNS name, or an IP address). False for a plain stream.
    virtual bool PeerNames(const Route& route) const {
        (void)route;
        return false;
    }
    // Whether the handshake failed on the peer's first byte, which no TLS peer sends: the peer
    // speaks plain TCP. False for a plain stream.
    virtual bool NothingOfTlsHeard() const { return false; }
    // What the last failure was, for the log.
    virtual std::string Failure() const { return {}; }
    // Tells a TLS peer the stream ends (best effort, once).
    virtual void Shutdown() {}
};

std::unique_ptr<Stream> MakePlainStream(int fd);

// This node's TLS identity and the CA it trusts, for links in both directions: TLS 1.3 only,
// the peer's certificate required and checked against the CA (its dates too).
class TlsContext {
public:
    // Loads the certificate (with its chain), the key and the CA file; null with *why.
    static std::unique_ptr<TlsContext> Create(const LinkSettings& settings, std::string* why);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // A TLS stream over fd; dialled streams take the client's side. Null with *why.
    std::unique_ptr<Stream> MakeStream(int fd, bool dialled, std::string* why);

private:
    explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
    ssl_ctx_st* ctx_;
};

}  // namespace oxqel::link
