// The HTTP/1.1 server of oxweb on Boost.Beast: connections, plain or TLS, are served
// asynchronously by a few threads, so an event stream holds a socket and a queue but no
// thread. Requests are read with bounds (heads and bodies of at most 1 MiB: 431 and 413 past
// them, then the connection closes after a bounded drain), refused early when the head alone
// says so (before a body is read), and handed to the application; event streams go out as
// chunks of one response until either side ends them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http_types.h"

namespace oxqel::web {

// What the server asks of the application, on a connection's thread.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // A refusal that the head alone decides (its body is not read), or nothing.
    virtual std::optional<HttpResponse> Precheck(const HttpRequest& request) = 0;
    // The reply to a request; done may be called from any thread, once.
    virtual void Handle(HttpRequest request, ReplyCallback done) = 0;
    // Told when a connection opens (true) or closes (false); false refuses it.
    virtual bool Connection(bool open) = 0;
};

class HttpServer {
public:
    HttpServer(boost::asio::io_context& io, HttpHandler& handler);
    ~HttpServer();

    // TLS from a certificate chain and a private key in PEM files: empty text, or what is wrong.
    std::string UseTls(const std::string& certFile, const std::string& keyFile);
    // Binds and listens: empty text, or what is wrong.
    std::string Listen(const std::string& address, uint16_t port);
    // The address and port listened on ("127.0.0.1", 8351).
    std::string Address() const;
    uint16_t Port() const;
    bool Secure() const;
    // Stops accepting; open connections end with the io context.
    void Stop();

    static constexpr size_t kHeadLimit = 1 << 20;
    static constexpr size_t kBodyLimit = 1 << 20;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace oxqel::web
