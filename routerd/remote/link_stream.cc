/*
 * Gives a link one byte-stream interface over a connected socket, either plain or TLS 1.3 with
 * certificates asked of both sides. TlsContext::Create loads certificate, key and CA once, and
 * MakeStream starts a TLS stream on a descriptor from them. The caller repeats Handshake until it
 * is done, then uses Read and Write, waiting for the socket as kWantRead or kWantWrite says.
 * Neither kind of stream closes its descriptor; that stays with the caller.
 */
#include "link_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

#include "node_net_id.h"
#include "os.h"
#include "oxqel/internal/net_id_text.h"
#include "tcp.h"

namespace oxqel::link {

namespace {

class PlainStream final : public Stream {
public:
    explicit PlainStream(int fd) : fd_(fd) {}
    bool Tls() const override { return false; }
    Io Handshake() override { return Io::kDone; }
    Io Read(uint8_t* data, size_t size, size_t* moved) override {
        uint32_t error = 0;
        const long n = router::os::Receive(fd_, data, size, &error);
        // moved is set only together with kDone; with the other results it keeps its old value.
        if (n > 0) return *moved = static_cast<size_t>(n), Io::kDone;
        if (n == 0) return Io::kClosed;
        // Neither is a failure: there is nothing to read yet, or a signal came in between, and the
        // caller tries again later.
        if (error == EAGAIN || error == EINTR) return Io::kWantRead;
        error_ = error;
        return Io::kFailed;
    }
    Io Write(const uint8_t* data, size_t size, size_t* moved) override {
        uint32_t error = 0;
        const long n = router::os::Send(fd_, data, size, &error);
        // May be less than size; the caller has to send the rest itself.
        if (n >= 0) return *moved = static_cast<size_t>(n), Io::kDone;
        if (error == EAGAIN || error == EINTR) return Io::kWantWrite;
        error_ = error;
        return Io::kFailed;
    }
    std::string Failure() const override {
        return error_ ? std::strerror(static_cast<int>(error_)) : "";
    }

private:
    int fd_;
    uint32_t error_ = 0;
};

// The text of the OpenSSL errors queued on this thread, which it empties.
std::string TakeErrors() {
    std::string text;
    for (unsigned long e; (e = ERR_get_error()) != 0;) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

class TlsStream final : public Stream {
public:
    TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    ~TlsStream() override { SSL_free(ssl_); }
    bool Tls() const override { return true; }

    Io Handshake() override {
        // A TLS peer's first record is a handshake or an alert; anything else is a peer
        // without TLS, told as such rather than as the parser's complaint or a reset.
        if (!firstByteSeen_) {
            // Only looks at the byte, so OpenSSL still reads the record from its start. While none
            // has come the result is negative and the handshake goes on, as it must on the
            // dialling side, which speaks first; the next call looks again.
            const int first = tcp::PeekByte(fd_);
            if (first >= 0) {
                firstByteSeen_ = true;
                if (first != kRecordHandshake && first != kRecordAlert) {
                    notTls_ = true;
                    failure_ = "the peer does not speak TLS";
                    return Io::kFailed;
                }
            }
        }
        // SSL_get_error also consults the thread's error queue, so an old entry from another
        // stream would turn a plain "want read" into a failure. Each call into OpenSSL that
        // Outcome judges is preceded by this.
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_);
        return rc == 1 ? Io::kDone : Outcome(rc);
    }
    Io Read(uint8_t* data, size_t size, size_t* moved) override {
        ERR_clear_error();
        return SSL_read_ex(ssl_, data, size, moved) == 1 ? Io::kDone : Outcome(0);
    }
    Io Write(const uint8_t* data, size_t size, size_t* moved) override {
        ERR_clear_error();
        return SSL_write_ex(ssl_, data, size, moved) == 1 ? Io::kDone : Outcome(0);
    }
    // Bytes OpenSSL has already taken from the socket no longer make the descriptor readable, so a
    // caller that only polls would leave them waiting. True does not promise data: the bytes may
    // be part of an unfinished record.
    bool Buffered() const override { return SSL_has_pending(ssl_) == 1; }

    // Matches the certificate against the route in turn: first the net id as a DNS name, such as
    // "10.0.0.5.1.1", without wildcards; then the host. A host that is a numeric address is
    // compared with the certificate's IP addresses only, a host name with its DNS names, where a
    // wildcard may match.
    bool PeerNames(const Route& route) const override {
        // Borrowed from the SSL object, so it is not freed here.
        X509* cert = SSL_get0_peer_certificate(ssl_);
        if (!cert) return false;
        const std::string netId = NetIdText(route.netId);
        if (X509_check_host(cert, netId.c_str(), netId.size(), X509_CHECK_FLAG_NO_WILDCARDS,
                            nullptr) == 1) {
            return true;
        }
        tcp::Endpoint address;
        if (tcp::ParseAddress(route.host, route.port, &address)) {
            return X509_check_ip_asc(cert, route.host.c_str(), 0) == 1;
        }
        return X509_check_host(cert, route.host.c_str(), route.host.size(), 0, nullptr) == 1;
    }
    std::string Failure() const override { return failure_; }
    bool NothingOfTlsHeard() const override { return notTls_; }
    void Shutdown() override {
        // At most one close notice is sent, and none to a peer found not to speak TLS. The peer's
        // own notice is not waited for.
        if (shutDown_ || notTls_) return;
        shutDown_ = true;
        ERR_clear_error();
        (void)SSL_shutdown(ssl_);
        ERR_clear_error();
    }

private:
    // Turns a failed call into an Io. It has to run right after that call, since SSL_get_error
    // reads the state it left. A read can give kWantWrite and a write kWantRead, because TLS has
    // messages of its own to exchange.
    Io Outcome(int rc) {
        switch (SSL_get_error(ssl_, rc)) {
            case SSL_ERROR_WANT_READ:
                return Io::kWantRead;
            case SSL_ERROR_WANT_WRITE:
                return Io::kWantWrite;
            // The peer ended the session with a proper close notice.
            case SSL_ERROR_ZERO_RETURN:
                return Io::kClosed;
            case SSL_ERROR_SYSCALL:
                failure_ = errno ? std::strerror(errno) : "connection closed";
                TakeErrors();
                return errno ? Io::kFailed : Io::kClosed;
            default: {
                // A rejected certificate is named by its verification result, which says more than
                // the queued errors; these are then dropped by the second TakeErrors.
                const long verify = SSL_get_verify_result(ssl_);
                failure_ = verify != X509_V_OK ? std::string("certificate: ") +
                                                     X509_verify_cert_error_string(verify)
                                               : TakeErrors();
                TakeErrors();
                return Io::kFailed;
            }
        }
    }

    static constexpr int kRecordAlert = 0x15, kRecordHandshake = 0x16;

    SSL* ssl_;
    const int fd_;
    std::string failure_;
    bool shutDown_ = false;
    bool firstByteSeen_ = false;
    bool notTls_ = false;
};

}  // namespace

std::unique_ptr<Stream> MakePlainStream(int fd) { return std::make_unique<PlainStream>(fd); }

std::unique_ptr<TlsContext> TlsContext::Create(const LinkSettings& settings, std::string* why) {
    if (settings.certificate.empty() || settings.key.empty() || settings.ca.empty()) {
        *why = "TLS needs TlsCertificate, TlsKey and TlsCa in the store";
        return nullptr;
    }
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) return *why = "cannot create a TLS context: " + TakeErrors(), nullptr;
    // The chain below stops at the first step that fails, so the queued errors belong to the step
    // named here. The key is compared with the certificate only once both are loaded.
    const char* failed = nullptr;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1) {
        failed = "TLS 1.3";
    } else if (SSL_CTX_use_certificate_chain_file(ctx, settings.certificate.c_str()) != 1) {
        failed = "the certificate";
    } else if (SSL_CTX_use_PrivateKey_file(ctx, settings.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        failed = "the key";
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        failed = "the key of the certificate";
    } else if (SSL_CTX_load_verify_locations(ctx, settings.ca.c_str(), nullptr) != 1) {
        failed = "the CA file";
    }
    if (failed) {
        *why = std::string("cannot load ") + failed + ": " + TakeErrors() + " (TlsCertificate " +
               settings.certificate + ", TlsKey " + settings.key + ", TlsCa " + settings.ca + ")";
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // Both sides have to show a certificate that leads to the CA; the second flag matters only
    // when accepting. This checks the chain, not the name, which PeerNames compares with a route.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // With partial writes a large Write may return after one record. A write that has to be
    // repeated may come from another address, as when the caller's buffer has grown, but must
    // offer the same bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    (void)SSL_CTX_set_num_tickets(ctx, 0);  // links are long-lived; nothing to resume
    return std::unique_ptr<TlsContext>(new TlsContext(ctx));
}

// Each SSL object holds its own reference to the context, so streams already made outlive this.
TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::unique_ptr<Stream> TlsContext::MakeStream(int fd, bool dialled, std::string* why) {
    ERR_clear_error();
    SSL* ssl = SSL_new(ctx_);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        *why = "cannot start TLS: " + TakeErrors();
        // Also reached when SSL_new gave null, which SSL_free accepts.
        SSL_free(ssl);
        return nullptr;
    }
    // The side that dialled acts as the TLS client; with both ends in the same role the handshake
    // could not succeed.
    if (dialled) {
        SSL_set_connect_state(ssl);
    } else {
        SSL_set_accept_state(ssl);
    }
    return std::make_unique<TlsStream>(ssl, fd);
}

}  // namespace oxqel::link
