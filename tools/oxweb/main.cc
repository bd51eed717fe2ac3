// oxweb: an HTTP/JSON API on the typed client, live values as server-sent events, the router's
// and its own figures for Prometheus, and a panel for the browser (docs/web.md).
#include <oxqel/version.h>
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "http_server.h"
#include "listen_address.h"
#include "oxqel/internal/signals.h"
#include "page_files.h"
#include "web_app.h"

namespace {

constexpr const char* kDescription =
    "oxweb serves the values of a device through HTTP: a JSON API under /api/v1/ (the node and\n"
    "its router, symbols, types, values read and written by name, live values as server-sent\n"
    "events fed by notifications), /metrics for Prometheus (the router's counters and oxweb's\n"
    "own), and a panel for the browser at / (symbol tree, live table, trend chart). The target\n"
    "is a query parameter (target=NETID:PORT or a port); without one, $OX_TARGET, else port 851\n"
    "of this node. It listens on 127.0.0.1:8351 unless told otherwise, refuses requests whose\n"
    "Host is not its address or a --host-name, and refuses writes unless --allow-write is\n"
    "given (then it takes only names matching a --write-pattern, if any is given). SIGTERM or\n"
    "SIGINT ends it.";

// The threads run the same io_context, so two of its handlers can run at the same time unless a
// strand orders them.
constexpr int kIoThreads = 2;

// The token: the file's first line without the spaces around it; printable ASCII only, so that
// it fits a header. Empty with *why set when it cannot be used; the token is never shown.
std::string ReadToken(const std::string& file, std::string* why) {
    // The caller tells success from failure by *why alone, so it must pass it in empty.
    std::ifstream in(file);
    if (!in) {
        *why = "cannot read the token file " + file;
        return {};
    }
    std::string line;
    // An empty file leaves line empty, which is reported below. The carriage return of a CRLF line
    // end counts as space and is trimmed.
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    line.erase(0, start);
    // No return is needed here: the loop has nothing to check and the empty line goes back with
    // *why set.
    if (line.empty()) *why = "the token file " + file + " holds no token on its first line";
    for (char c : line) {
        // This holds for either signedness of char: bytes from 0x80 up are negative and so below
        // the space, or positive and above the tilde.
        if (c <= ' ' || c > '~') {
            *why = "the token in " + file +
                   " holds a space or a character that is not printable ASCII";
            return {};
        }
    }
    return line;
}

// Room for every connection allowed: the soft limit of descriptors raised to the hard one.
void RaiseDescriptorLimit() {
    struct rlimit limit {};
    // Raising the soft limit up to the hard one needs no privilege. If a call fails, the program
    // goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// Does whatever can fail on bad input first, then fixes the signal mask, builds the application
// and the server, and starts the I/O threads last. The main thread then only waits for a signal
// and takes everything down. A bad option value ends with the usage code, a token, TLS or
// listening failure with 1.
int main(int argc, char** argv) {
    // The default is text like the option's own, so both go through ParseListenAddress.
    std::string listen = "127.0.0.1:" + std::to_string(oxqel::web::kDefaultPort);
    std::string tlsCert, tlsKey, tokenFile, deviceDir;
    bool allowWrite = false;
    oxqel::web::WebConfig config;
    std::vector<std::string> patterns;

    CLI::App app{kDescription, "oxweb"};
    app.add_option("--listen", listen,
                   "ADDRESS[:PORT] to listen on (127.0.0.1:8351; port 0: any free one)");
    auto* cert =
        app.add_option("--tls-cert", tlsCert, "serve HTTPS with this certificate chain (PEM)");
    auto* key = app.add_option("--tls-key", tlsKey, "the certificate's private key (PEM)");
    // Each needs the other, so a certificate without a key is refused here, and testing tlsCert
    // alone is enough further down.
    cert->needs(key);
    key->needs(cert);
    app.add_option("--token-file", tokenFile,
                   "require the token on the file's first line: a bearer header for the API, a "
                   "cookie for the page");
    auto* allow = app.add_flag("--allow-write", allowWrite, "allow writes (POST /api/v1/values)");
    // Patterns without --allow-write are refused as a usage error, not silently ignored.
    app.add_option("--write-pattern", patterns,
                   "allow writes only to names matching this shell-style pattern over the whole "
                   "name (repeatable)")
        ->needs(allow);
    app.add_option("--host-name", config.hostNames,
                   "a name (or address) that the Host of requests may carry beside the listening "
                   "address (repeatable)");
    app.add_option("--page-dir", config.pageFolder,
                   "the panel's files (else those installed with oxweb)");
    app.add_option("--device-dir", deviceDir, "the router's device folder (else $OX_DEVICE_DIR)");
    app.add_option("--timeout", config.timeoutMs,
                   "milliseconds to wait for each answer of a device (5000)")
        ->check(CLI::Range(1, 600000));
    app.add_option("--max-connections", config.maxConnections,
                   "HTTP connections served at once (512)")
        ->check(CLI::Range(1, 100000));
    app.set_version_flag("--version", std::string("oxweb ") + OXQEL_VERSION_STRING);
    // A value means that the program ends here with that exit code.
    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    const std::optional<oxqel::web::ListenAddress> where = oxqel::web::ParseListenAddress(listen);
    if (!where) {
        std::fprintf(stderr,
                     "oxweb: --listen: \"%s\" is not ADDRESS[:PORT] with an IP address and a port "
                     "0 to 65535\n",
                     listen.c_str());
        return oxqel::tool::kExitUsage;
    }
    if (!tokenFile.empty()) {
        std::string why;
        // The token is assigned even when it came back empty, but a reason in why ends the program
        // before it is used.
        config.token = ReadToken(tokenFile, &why);
        if (!why.empty()) {
            std::fprintf(stderr, "oxweb: %s\n", why.c_str());
            return 1;
        }
    }
    // This comes before the I/O threads start, because setenv must not run beside a getenv in
    // another thread. Without the option the variable keeps its value and config.deviceFolder
    // stays empty.
    if (!deviceDir.empty()) setenv("OX_DEVICE_DIR", deviceDir.c_str(), 1);
    config.deviceFolder = deviceDir;
    config.writes = oxqel::tool::WritePolicy(allowWrite, patterns);
    if (config.pageFolder.empty()) config.pageFolder = oxqel::web::PageFiles::DefaultPageFolder();
    RaiseDescriptorLimit();

    // Blocked before any thread exists, so that only the wait below takes them.
    oxqel::BlockSignals({SIGTERM, SIGINT});
    // A write to a connection the peer has closed then fails with EPIPE and does not end the
    // process.
    signal(SIGPIPE, SIG_IGN);

    auto web = std::make_unique<oxqel::web::WebApp>(config);
    for (const std::string& problem : web->Page().Problems())
        std::fprintf(stderr, "oxweb: %s\n", problem.c_str());
    if (!web->Page().PageComplete()) {
        std::fprintf(
            stderr,
            "oxweb: the panel's files are missing (--page-dir); the API is served all the same\n");
    }
    auto io = std::make_unique<boost::asio::io_context>();
    // The server is given references to io and web, so both must outlive it. The early returns
    // below keep to that too, since locals are destroyed in reverse order: server, io, web.
    auto server = std::make_unique<oxqel::web::HttpServer>(*io, *web);
    if (!tlsCert.empty()) {
        if (std::string why = server->UseTls(tlsCert, tlsKey); !why.empty()) {
            std::fprintf(stderr, "oxweb: %s\n", why.c_str());
            return 1;
        }
    }
    if (std::string why = server->Listen(where->address, where->port); !why.empty()) {
        std::fprintf(stderr, "oxweb: %s\n", why.c_str());
        return 1;
    }
    // A colon marks an IPv6 address, which a URL needs in brackets: ::1 is shown as [::1]. The
    // address and port are asked of the server, since port 0 in the option names no real port.
    const std::string host = server->Address().find(':') == std::string::npos
                                 ? server->Address()
                                 : "[" + server->Address() + "]";
    std::printf("oxweb: serving %s://%s:%u/%s%s\n", server->Secure() ? "https" : "http",
                host.c_str(), server->Port(), config.token ? " (token required)" : "",
                allowWrite ? " (writes allowed)" : "");
    // Output to a pipe or a file is buffered in full, so without the flush the line would wait
    // there as long as the program runs.
    std::fflush(stdout);

    std::vector<std::thread> threads;
    // run() returns once the context is out of work, so the threads start only after Listen.
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([&io] { io->run(); });
    (void)oxqel::WaitForSignal({SIGTERM, SIGINT});

    // Streams end and watches go first, then the connections, then the workers; the
    // connections are gone before the application they report to.
    server->Stop();
    web->StopStreams();
    // This makes run() return as soon as the handlers in progress are done; those still queued are
    // not run.
    io->stop();
    // After the joins no thread runs a handler of io, so the resets below cannot race with one.
    for (std::thread& t : threads) t.join();
    web->Join();
    server.reset();
    io.reset();
    web.reset();
    return 0;
}
