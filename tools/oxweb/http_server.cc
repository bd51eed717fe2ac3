/*
 * Accepts TCP connections and runs each as a session that reads a request, lets the handler refuse
 * or answer it, writes the reply and either reads the next request or closes. A reply may instead
 * turn the connection into an event stream, which is fed from a queue until one side ends it.
 * Plain and TLS sessions share this logic through a base template and differ in handshake and
 * closing. Each connection has its own strand, and pending operations hold a shared pointer to the
 * session, so it goes away when the last of them finishes. UseTls belongs before Listen, which
 * starts accepting at once.
 */
#include "http_server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>

#include "stream_queue.h"

namespace oxqel::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kIdleTime = 60s;     // for the next request's head on a kept connection
constexpr auto kRequestTime = 30s;  // for a body, a handshake, a response's write
constexpr auto kHeartbeat = 15s;  // a comment on an idle stream; a write pending this long ends it
constexpr auto kDrainTime = 2s;   // reading what a refused request still sends, before closing
// 8 MiB; the drain ends at this or at kDrainTime, whichever comes first.
constexpr size_t kDrainBytes = 8 << 20;

// The refusals the server makes on its own, before the application sees a request.
HttpResponse Refusal(int status, uint32_t code, const char* text) {
    // text goes into the JSON unescaped, so it must hold no quote, backslash or control character.
    // The code is printed in decimal: 0x706 becomes 1798.
    HttpResponse r;
    r.status = status;
    r.body = "{\"code\":" + std::to_string(code) + ",\"text\":\"" + text + "\"}";
    return r;
}

// Derived supplies Stream(), HalfClose() and Close() and must be owned by a shared_ptr, since
// every asynchronous step here keeps the session alive with shared_from_this().
template <class Derived>
class Session {
public:
    // The base is built before the derived class moves the socket into its stream, so the endpoint
    // can still be read from it here. If that fails, the address fields keep their defaults.
    Session(HttpHandler& handler, tcp::socket& socket, bool secure)
        : handler_(handler), heartbeat_(socket.get_executor()) {
        boost::system::error_code ec;
        const tcp::endpoint local = socket.local_endpoint(ec);
        base_.secure = secure;
        if (!ec) {
            base_.localAddress = local.address().to_string();
            base_.localPort = local.port();
            base_.localIsLoopback = local.address().is_loopback();
        }
    }
    // Balances the Connection(true) that Accept made for this session. Closing the queue here also
    // covers a session that goes away without passing through EndStream.
    ~Session() {
        if (queue_) queue_->Close();
        handler_.Connection(false);
    }

protected:
    Derived& Self() { return static_cast<Derived&>(*this); }
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(Self().Stream()); }

    void ReadHeader() {
        // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(HttpServer::kHeadLimit);
        parser_->body_limit(HttpServer::kBodyLimit);
        Lowest().expires_after(kIdleTime);
        http::async_read_header(Self().Stream(), buffer_, *parser_,
                                [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                                    self->OnHeader(ec);
                                });
    }

    void OnHeader(beast::error_code ec) {
        // The client is gone or was idle too long, so nobody waits for an answer and the
        // connection just closes.
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == beast::error::timeout || ec == net::error::operation_aborted ||
            ec == net::error::connection_reset) {
            return Self().Close();
        }
        if (ec == http::error::header_limit)
            return Refuse(Refusal(431, 0x729, "the request's head is over 1 MiB"));
        // A Content-Length above the limit already fails with the head; a chunked body can only
        // fail later, in ReadBody.
        if (ec == http::error::body_limit)
            return Refuse(Refusal(413, 0x729, "the request's body is over 1 MiB"));
        if (ec) return Refuse(Refusal(400, 0x706, "the request is not well-formed HTTP/1.1"));

        const auto& head = parser_->get();
        // Starting from the connection's facts also clears what the previous request on this
        // connection left behind.
        request_ = base_;
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        request_.host = std::string(head[http::field::host]);
        request_.origin = std::string(head[http::field::origin]);
        request_.authorization = std::string(head[http::field::authorization]);
        request_.cookie = std::string(head[http::field::cookie]);
        request_.contentType = std::string(head[http::field::content_type]);
        if (std::optional<HttpResponse> refusal = handler_.Precheck(request_)) {
            // Without a body the connection may go on; a body not read means it cannot.
            const bool bodyFollows = !parser_->is_done();
            return bodyFollows ? Refuse(std::move(*refusal))
                               : Respond(std::move(*refusal), parser_->keep_alive());
        }
        if (parser_->is_done()) return Dispatch();
        // Such a client may hold its body back until told to go on. The go-ahead comes after
        // Precheck, so a refused request need not send its body at all. The callback holds cont
        // because the write only refers to it.
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                           head.version());
            Lowest().expires_after(kRequestTime);
            return http::async_write(
                Self().Stream(), *cont,
                [self = Self().shared_from_this(), cont](beast::error_code e, size_t) {
                    if (e) return self->Self().Close();
                    self->ReadBody();
                });
        }
        ReadBody();
    }

    void ReadBody() {
        Lowest().expires_after(kRequestTime);
        http::async_read(
            Self().Stream(), buffer_, *parser_,
            [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                // Reached when a body without a declared length grows past the limit while it is
                // read.
                if (ec == http::error::body_limit) {
                    return self->Refuse(Refusal(413, 0x729, "the request's body is over 1 MiB"));
                }
                if (ec) return self->Self().Close();
                self->Dispatch();
            });
    }

    // While the application has the request, nothing of this connection is pending or running:
    // the answer is written from the thread that made it (a worker), which saves the hop back to
    // a connection thread; what follows the write runs on the connection's strand again.
    void Dispatch() {
        request_.body = std::move(parser_->get().body());
        const bool keepAlive = parser_->keep_alive();
        // The application may take as long as it needs; a deadline left from reading would
        // otherwise still apply to the connection.
        Lowest().expires_never();
        auto executor = Lowest().get_executor();
        // The callback holds the session, so the connection stays in existence until the reply is
        // given, however late.
        handler_.Handle(std::move(request_),
                        [self = Self().shared_from_this(), executor, keepAlive](Reply reply) {
                            if (auto* response = std::get_if<HttpResponse>(&reply))
                                return self->Respond(std::move(*response), keepAlive);
                            // A stream has reads, writes, wakes and a timer under way together, so
                            // its state is touched only on the strand.
                            net::post(executor, [self, reply = std::move(reply)]() mutable {
                                self->StartStream(std::get<StreamReply>(std::move(reply)));
                            });
                        });
    }

    // Answers, then reads what the client still sends for a while and closes.
    void Refuse(HttpResponse response) { Respond(std::move(response), false, true); }

    void Respond(HttpResponse r, bool keepAlive, bool drain = false) {
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(r.status), 11);
        response->set(http::field::server, "oxweb");
        response->set(http::field::content_type, r.contentType);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        // insert adds a field beside those of the same name, so a header such as Set-Cookie may
        // appear more than once; it does not replace the ones set above.
        for (const auto& [name, value] : r.headers) response->insert(name, value);
        response->body() = std::move(r.body);
        response->keep_alive(keepAlive);
        // Sets Content-Length from the body, so it has to come after the body is in place.
        response->prepare_payload();
        Lowest().expires_after(kRequestTime);
        http::async_write(Self().Stream(), *response,
                          [self = Self().shared_from_this(), response, keepAlive, drain](
                              beast::error_code ec, size_t) {
                              if (ec) return self->Self().Close();
                              if (drain) return self->Drain();
                              if (!keepAlive) return self->Self().Close();
                              self->ReadHeader();
                          });
    }

    // Closing a socket that still has unread input can reset the connection and lose the refusal
    // before the client reads it, hence the reading first. The deadline is set once, so it bounds
    // the whole drain and not each read.
    void Drain() {
        Self().HalfClose();
        Lowest().expires_after(kDrainTime);
        DrainMore();
    }
    void DrainMore() {
        Self().Stream().async_read_some(net::buffer(scrap_), [self = Self().shared_from_this()](
                                                                 beast::error_code ec, size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > kDrainBytes) return self->Self().Close();
            self->DrainMore();
        });
    }

    // An event stream: the head, then chunks of what the queue holds.
    void StartStream(StreamReply reply) {
        queue_ = std::move(reply.queue);
        onEnd_ = std::move(reply.onEnd);
        static const std::string head =
            "HTTP/1.1 200 OK\r\nServer: oxweb\r\nContent-Type: text/event-stream\r\nCache-Control: "
            "no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nTransfer-Encoding: chunked\r\n\r\n";
        writing_ = head;
        Lowest().expires_never();
        // The head counts as a write in progress, so a wake that comes meanwhile sends nothing.
        // Its completion calls Pump, which takes whatever was queued until then.
        WriteStream();
        WatchForClose();
        auto executor = Lowest().get_executor();
        std::weak_ptr<Derived> weak = Self().shared_from_this();
        // The queue keeps this callback and the session keeps the queue; a shared pointer here
        // would form a cycle and neither would be freed. The post moves the work from the pushing
        // thread to the strand.
        queue_->SetWake([weak, executor] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) self->Pump();
            });
        });
        Beat();
    }

    // Sends what the queue holds as one chunk: its size in hex, the bytes, a line end. Nine bytes
    // "data: x\n\n" go out as "9\r\ndata: x\n\n\r\n", and 26 bytes would begin with "1a". A wake
    // during a write may be dropped, because the write's completion pumps again.
    void Pump() {
        if (writingNow_ || ended_) return;
        std::string bytes;
        if (!queue_->Take(&bytes)) return EndStream(true);
        // An empty chunk would be read as the end of the response, so nothing is written until the
        // next wake.
        if (bytes.empty()) return;
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        writing_ = size;
        writing_ += bytes;
        writing_ += "\r\n";
        WriteStream();
    }

    // Only one write may be pending, and writing_ must stay unchanged until it completes, since
    // the operation refers to its memory.
    void WriteStream() {
        writingNow_ = true;
        writeStarted_ = std::chrono::steady_clock::now();
        net::async_write(Self().Stream(), net::buffer(writing_),
                         [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                             self->writingNow_ = false;
                             if (ec) return self->EndStream(false);
                             self->Pump();
                         });
    }

    // A client that closes its side ends the stream; what it sends is not read as requests.
    void WatchForClose() {
        Self().Stream().async_read_some(
            net::buffer(scrap_), [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                if (ec) return self->EndStream(false);
                self->WatchForClose();
            });
    }

    // A comment now and then keeps a quiet stream open through proxies and finds a client that
    // is gone; a write pending since the last beat means a client that does not read.
    void Beat() {
        heartbeat_.expires_after(kHeartbeat);
        heartbeat_.async_wait([self = Self().shared_from_this()](beast::error_code ec) {
            if (ec || self->ended_) return;
            if (self->writingNow_) {
                // A write that began shortly before the beat gets another round: started 10 s
                // after one beat, it is 5 s old at the next and goes on, then 20 s old at the one
                // after and ends the stream.
                if (std::chrono::steady_clock::now() - self->writeStarted_ >= kHeartbeat)
                    return self->EndStream(false);
            } else {
                // Going through the queue keeps the comment from cutting into a chunk that is
                // being written.
                self->queue_->Push(": keep-alive\n\n");
            }
            self->Beat();
        });
    }

    // Several handlers can get here for the same stream, for example a failed read and a failed
    // write; ended_ lets the first one through, so onEnd_ runs at most once. An unfinished stream
    // closes without the last chunk, which lets the client tell a broken response from a whole
    // one.
    void EndStream(bool finished) {
        if (ended_) return;
        ended_ = true;
        heartbeat_.cancel();
        queue_->Close();
        if (onEnd_) std::exchange(onEnd_, nullptr)();
        if (!finished || writingNow_) return Self().Close();
        writing_ = "0\r\n\r\n";  // the last chunk: the response is whole
        writingNow_ = true;
        net::async_write(Self().Stream(), net::buffer(writing_),
                         [self = Self().shared_from_this()](beast::error_code, size_t) {
                             self->Self().Close();
                         });
    }

    HttpHandler& handler_;
    // base_ holds what is the same for all requests of the connection; request_ is the current
    // one, moved away to the handler.
    HttpRequest base_, request_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    // Receives bytes that are thrown away, by the drain or by WatchForClose; a session that
    // streams does not drain, so the two never share it at once.
    std::array<char, 4096> scrap_{};
    size_t drained_ = 0;

    std::shared_ptr<StreamQueue> queue_;
    std::function<void()> onEnd_;
    std::string writing_;
    bool writingNow_ = false, ended_ = false;
    std::chrono::steady_clock::time_point writeStarted_;
    net::steady_timer heartbeat_;
};

class PlainSession : public Session<PlainSession>,
                     public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(HttpHandler& handler, tcp::socket&& socket)
        : Session(handler, socket, false), stream_(std::move(socket)) {}
    void Run() { ReadHeader(); }
    beast::tcp_stream& Stream() { return stream_; }
    // Ends only the sending side, so the client sees the end of the answer while its own bytes can
    // still be read.
    void HalfClose() {
        boost::system::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    void Close() {
        boost::system::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

private:
    friend class Session<PlainSession>;
    beast::tcp_stream stream_;
};

class TlsSession : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(HttpHandler& handler, tcp::socket&& socket, net::ssl::context& context)
        : Session(handler, socket, true), stream_(std::move(socket), context) {}
    // The handshake has to finish before HTTP can be read; a client that stalls in it is dropped
    // after kRequestTime.
    void Run() {
        Lowest().expires_after(kRequestTime);
        stream_.async_handshake(net::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (ec) return self->Close();
                                    self->ReadHeader();
                                });
    }
    beast::ssl_stream<beast::tcp_stream>& Stream() { return stream_; }
    // Nothing is shut down early under TLS: the drain runs until the client closes or a drain
    // limit is reached, and Close then ends the session.
    void HalfClose() {}
    // Sends the TLS close notice and waits for the peer's, for at most kDrainTime, then closes the
    // socket whatever the result. closing_ keeps a second call from starting another shutdown.
    void Close() {
        if (closing_) return;
        closing_ = true;
        Lowest().expires_after(kDrainTime);
        stream_.async_shutdown(
            [self = shared_from_this()](beast::error_code) { self->Lowest().close(); });
    }

private:
    friend class Session<TlsSession>;
    beast::ssl_stream<beast::tcp_stream> stream_;
    bool closing_ = false;
};

}  // namespace

struct HttpServer::Impl {
    // The acceptor has a strand of its own so that Stop's close and the accept handler cannot run
    // at the same time.
    Impl(net::io_context& io, HttpHandler& h)
        : io(io), handler(h), acceptor(net::make_strand(io)) {}

    void Accept() {
        // The new socket gets its own strand, so connections run in parallel while the handlers of
        // one do not. The callback holds a plain this, so Impl must outlive it.
        acceptor.async_accept(
            net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
                if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
                if (!ec) {
                    // No session is made for a refused connection, so no Connection(false) follows
                    // it.
                    if (!handler.Connection(true)) {
                        // Refused: the socket closes here; the count is the handler's.
                    } else if (tls) {
                        std::make_shared<TlsSession>(handler, std::move(socket), *tls)->Run();
                    } else {
                        std::make_shared<PlainSession>(handler, std::move(socket))->Run();
                    }
                }
                // Also reached after a failed accept, so one bad connection does not stop the
                // server.
                Accept();
            });
    }

    net::io_context& io;
    HttpHandler& handler;
    tcp::acceptor acceptor;
    // Null means plain HTTP; looked at for each connection accepted.
    std::unique_ptr<net::ssl::context> tls;
    tcp::endpoint local;
};

HttpServer::HttpServer(net::io_context& io, HttpHandler& handler)
    : impl_(std::make_unique<Impl>(io, handler)) {}
HttpServer::~HttpServer() = default;

// The context is stored only after each step has succeeded, so a failure leaves the server's
// earlier setting in place.
std::string HttpServer::UseTls(const std::string& certFile, const std::string& keyFile) {
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                             net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                             net::ssl::context::no_tlsv1_1,
                         ec);
    if (!ec) context->use_certificate_chain_file(certFile, ec);
    if (ec) return "cannot use the certificate " + certFile + ": " + ec.message();
    context->use_private_key_file(keyFile, net::ssl::context::pem, ec);
    if (ec) return "cannot use the private key " + keyFile + ": " + ec.message();
    impl_->tls = std::move(context);
    return {};
}

std::string HttpServer::Listen(const std::string& address, uint16_t port) {
    boost::system::error_code ec;
    const net::ip::address ip = net::ip::make_address(address, ec);
    // Only a literal address is taken; a name such as "localhost" is not resolved and ends here.
    if (ec) return "\"" + address + "\" is not an IP address";
    const tcp::endpoint endpoint(ip, port);
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    // From here each step runs only if the one before succeeded, so ec keeps the first error for
    // the message.
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    // Asked back from the socket, so that port 0 yields the port the system picked.
    if (!ec) impl_->local = a.local_endpoint(ec);
    if (ec) {
        a.close();
        return "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    }
    impl_->Accept();
    return {};
}

std::string HttpServer::Address() const { return impl_->local.address().to_string(); }
uint16_t HttpServer::Port() const { return impl_->local.port(); }
bool HttpServer::Secure() const { return impl_->tls != nullptr; }

void HttpServer::Stop() {
    // Returns before the acceptor is closed; the close then makes the pending accept finish with
    // operation_aborted, which ends the accept loop.
    net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
    });
}

}  // namespace oxqel::web
