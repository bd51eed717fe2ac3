// A good client's round trip through the router beside hostile peers, each beside the same
// client on the idle router measured just before it, in the same run:
//   silent links   connections to the links' listener that never say hello, made flat out
//   TLS handshakes four threads doing TLS handshakes without a certificate on the TLS listener
//   full ports     24 ports that never read, filled with 1 MiB messages by one sender
//   forged sources a connection sending as a port it does not hold, flat out (for the record:
//                  a flood of any messages shares the router's thread alike)
// The round trip is one message from port 700 to port 701 and its answer back (the router
// twice), in one thread. Target: the p50 beside each attack within 2 x the idle p50.
#include <openssl/ssl.h>
#include <oxqel/transport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "client.h"
#include "device_setup.h"
#include "os.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "remote/route_table.h"
#include "remote/tcp.h"
#include "routerd/router_fixture.h"

using namespace oxqel::bench;
using oxqel::router::RouterClient;
namespace tcp = oxqel::link::tcp;

namespace {

constexpr RovNetId_ kNode = {{10, 9, 0, 1, 1, 1}};
constexpr int kRoundTrips = 4000;
constexpr int kAttackSeconds = 20;  // the bound of every attack, whatever the measurement takes
constexpr int kTlsThreads = 4;
constexpr int kFullPorts = 24;

std::vector<uint8_t> Message(uint16_t target, uint16_t source, uint32_t length,
                             uint16_t flags = 0) {
    std::vector<uint8_t> m(32 + length);
    RovHead head{{kNode, target}, {kNode, source}, 7, flags, length, 0, 1};
    std::memcpy(m.data(), &head, sizeof head);
    return m;
}

bool Register(RouterClient& client, const std::string& socket, uint16_t port) {
    if (client.Connect(socket) != 0) return false;
    std::vector<uint8_t> record(oxqel::wire::kRegisterRecordSize, 0);
    oxqel::le::Store32(record.data(), port ? 1 : 0);
    oxqel::le::Store16(record.data() + 4, port);
    oxqel::le::Store32(record.data() + 8, 1);
    oxqel::le::Store32(record.data() + 12, 4);
    std::vector<uint8_t> out;
    return client.Request(oxqel::wire::kIoRegisterPort, record.data(),
                          static_cast<uint32_t>(record.size()), &out, 4) == 0 &&
           out.size() == 4 && oxqel::le::Load16(out.data() + 2) == 0;
}

// The round trips of the good client, in microseconds at the p50.
double GoodRoundTrip(RouterClient& a, RouterClient& b) {
    const auto request = Message(701, 700, 16);
    const auto answer = Message(700, 701, 16, ROVSTATE_RESPONSE);
    std::vector<double> ns;
    ns.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!a.Send(request.data(), static_cast<uint32_t>(request.size()))) return 0;
        if (b.Next(10000).kind != RouterClient::Item::kMessage) return 0;
        if (!b.Send(answer.data(), static_cast<uint32_t>(answer.size()))) return 0;
        if (a.Next(10000).kind != RouterClient::Item::kMessage) return 0;
        ns.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return Measure(ns).p50 / 1000.0;
}

// Runs attack on threads until the measurement ends (at most kAttackSeconds).
class Attack {
public:
    template <typename F>
    Attack(int threads, F work)
        : deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(kAttackSeconds)) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, work] {
                while (Going()) work();
            });
    }
    ~Attack() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    bool Going() const { return !stop_ && std::chrono::steady_clock::now() < deadline_; }

private:
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

int Connect(uint16_t port) {
    tcp::Endpoint to;
    uint32_t error = 0;
    if (!tcp::ParseAddress("127.0.0.1", port, &to)) return -1;
    const int fd = tcp::Connect(to, &error);
    if (fd >= 0) tcp::WaitWritable(fd, 1000);
    return fd;
}

// One TLS handshake without a certificate; the router refuses it at the end.
void TlsHandshake(SSL_CTX* ctx, uint16_t port) {
    const int fd = Connect(port);
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    for (int step = 0; step < 200; ++step) {
        const int rc = SSL_connect(ssl);
        if (rc == 1) break;
        const int e = SSL_get_error(ssl, rc);
        if (e == SSL_ERROR_WANT_READ) {
            oxqel::router::os::WaitReadable(fd, 50);
        } else if (e == SSL_ERROR_WANT_WRITE) {
            tcp::WaitWritable(fd, 50);
        } else {
            break;
        }
    }
    uint8_t byte = 0;
    (void)SSL_read(ssl, &byte, 1);  // the router's verdict on the missing certificate
    SSL_free(ssl);
    oxqel::router::os::Close(fd);
}

uint16_t ListenPort(const oxqel::test::RouterProcess& router, const std::string& said) {
    for (int i = 0; i < 5000; ++i) {
        const std::string errors = router.Errors();
        if (const size_t at = errors.find(said); at != std::string::npos) {
            return static_cast<uint16_t>(std::stoul(errors.substr(at + said.size())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// A store with the node's net id and a self-signed TLS identity that is its own CA.
bool PrepareStore(const std::string& folder, const std::string& storeFile) {
    const std::string cert = folder + "/node.crt", key = folder + "/node.key";
    if (oxqel::test::RunToEnd(
            folder, "/usr/bin/openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=10.9.0.1.1.1"}) != 0) {
        return false;
    }
    oxqel::SqliteRegistryStore store(storeFile);
    oxqel::RegKey system, routerKey;
    bool ok = store.CreateKey(oxqel::kSystemKey, &system).ok() &&
              store.SetValue(system, "RovNetId", oxqel::RegValue::Binary(kNode.octets, 6)).ok();
    store.CloseKey(system);
    ok = ok && store.CreateKey(oxqel::link::kRouterKey, &routerKey).ok() &&
         store.SetValue(routerKey, "TlsCertificate", oxqel::RegValue::String(cert)).ok() &&
         store.SetValue(routerKey, "TlsKey", oxqel::RegValue::String(key)).ok() &&
         store.SetValue(routerKey, "TlsCa", oxqel::RegValue::String(cert)).ok();
    store.CloseKey(routerKey);
    return ok;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);  // TLS writes to connections the router closed
    Report report;
    using Rule = Report::Rule;
    oxqel::test::TempFolder folder;
    oxqel::test::RouterProcess router(folder.Path());
    if (!PrepareStore(folder.Path(), router.StoreFile()) ||
        !router.Start({"--store", router.StoreFile(), "--listen", "127.0.0.1:0", "--listen-tls",
                       "127.0.0.1:0"})) {
        std::fprintf(stderr, "hostile_bench: the router did not start: %s\n",
                     router.Errors().c_str());
        return 1;
    }
    const uint16_t plain = ListenPort(router, "listening for links on 127.0.0.1:");
    const uint16_t tls = ListenPort(router, "listening for TLS links on 127.0.0.1:");
    RouterClient a, b;
    if (!plain || !tls || !Register(a, router.SocketPath(), 700) ||
        !Register(b, router.SocketPath(), 701)) {
        std::fprintf(stderr, "hostile_bench: the router does not serve\n");
        return 1;
    }
    GoodRoundTrip(a, b);  // warm

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

    std::vector<std::unique_ptr<RouterClient>> full;
    for (int i = 0; i < kFullPorts; ++i) {
        full.push_back(std::make_unique<RouterClient>());
        if (!Register(*full.back(), router.SocketPath(), static_cast<uint16_t>(800 + i))) return 1;
    }
    RouterClient filler, forger;
    if (!Register(filler, router.SocketPath(), 702) || forger.Connect(router.SocketPath()) != 0)
        return 1;
    const auto big = Message(800, 702, 1u << 20);
    const auto forged = Message(701, 999, 16);
    int next = 0;

    struct Case {
        const char* what;
        int threads;
        std::function<void()> work;
        bool target = true;
    } cases[] = {
        {"silent link connections", 1, [&] { oxqel::router::os::Close(Connect(plain)); }},
        {"TLS handshakes without a certificate", kTlsThreads, [&] { TlsHandshake(ctx, tls); }},
        {"24 ports that never read, filled", 1,
         [&] {
             std::vector<uint8_t> m = big;
             oxqel::le::Store16(m.data() + 6, static_cast<uint16_t>(800 + next++ % kFullPorts));
             (void)filler.Send(m.data(), static_cast<uint32_t>(m.size()));
             while (filler.Next(0).kind == RouterClient::Item::kMessage) {
             }
         }},
        {"forged sources", 1,
         [&] { (void)forger.Send(forged.data(), static_cast<uint32_t>(forged.size())); }, false},
    };
    // Each case alternates idle and attacked runs, so that both meet the same load.
    constexpr int kRuns = 5;
    for (Case& c : cases) {
        oxqel::bench::Runs idle, attacked;
        for (int run = 0; run < kRuns; ++run) {
            idle.Add(GoodRoundTrip(a, b));
            Attack attack(c.threads, c.work);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the attack under way
            attacked.Add(GoodRoundTrip(a, b));
        }
        const std::string what = std::string("round trip beside ") + c.what + ", p50";
        if (c.target) {
            report.Target(what, attacked, idle, "us", Rule::kAtMost, 2.0);
        } else {
            report.Compare(what, attacked, idle, "us");
        }
    }
    SSL_CTX_free(ctx);
    report.Print();
    return 0;
}
