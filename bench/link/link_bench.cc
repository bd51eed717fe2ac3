// Links between routers measured beside their physical limit, in the same run:
//   RoundTrip   a 4-byte QelSyncReadReq from node A's client to the test device on node B,
//               through A's router, the TCP link and B's router; beside it a raw chain of the
//               same shape (a client with a receive thread -> relay end -> TCP -> relay end ->
//               echo) and the same read over a TLS link (two more routers), in alternating
//               blocks so all meet the same moments of a shared machine
//   Throughput  8 pairs, 64 messages outstanding per pair, from raw clients on A to raw echoes
//               on B across the link (plain and TLS), beside the chain with the relay's raw
//               clients and echoes
// The last lines print the ratios against the targets: round trip within 1.1 x the chain,
// throughput at least 0.95 x the chain, TLS within 1.5 x plain.
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/sync.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "chain_relay.h"
#include "device_setup.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "relay_peers.h"
#include "route_table.h"
#include "router_raw_echo.h"
#include "router_stream_client.h"
#include "routerd/router_fixture.h"
#include "sync/relay_read_client.h"
#include "sync/test_device_protocol.h"

using namespace oxqel::bench;
namespace dev = oxqel::test::device;

namespace {

// The report text in Summarize repeats the 8 and the 64 as words, so it has to change with these
// two.
constexpr uint32_t kPairs = 8;
constexpr uint32_t kWindow = 64;
// Per stream and path. Split over kBlocks this is 10000 messages a block, or 80000 over the 8
// pairs.
constexpr uint32_t kStreamMessages = 100000;
constexpr uint32_t kBlocks = 10;
constexpr int kReadsPerBlock = 100;
// With 100 reads in each block, every path gets 10000 timed reads.
constexpr int kReadBlocks = 100;

// Path of this executable, set first in main. The echoes and chain ends are this same program
// started again with another first argument.
std::string self;

// One node: a router with its own folder, store and net id, listening for links on loopback.
struct Node {
    Node(const std::string& parent, const std::string& name, RovNetId_ netId)
        : id(netId),
          folder(parent + "/" + name),
          router((std::filesystem::create_directories(folder), folder)) {
        oxqel::SqliteRegistryStore store(router.StoreFile());
        oxqel::RegKey key;
        // The net id has to be in the store before Start launches the router on that store.
        ok = store.CreateKey(oxqel::kSystemKey, &key).ok() &&
             store.SetValue(key, "RovNetId", oxqel::RegValue::Binary(id.octets, 6)).ok();
        store.CloseKey(key);
    }
    // TLS with the certificate made for this node, when tls.
    bool Start(bool tls, const std::string& certs) {
        if (tls) {
            oxqel::SqliteRegistryStore store(router.StoreFile());
            oxqel::RegKey key;
            if (!store.CreateKey(oxqel::link::kRouterKey, &key).ok()) return false;
            // The file names come from the net id, so MakeCertificates must have been called with
            // the same dotted names, such as 10.0.0.3.1.1.
            const std::string me = certs + "/" + NetIdName();
            ok = store.SetValue(key, "TlsCertificate", oxqel::RegValue::String(me + ".crt")).ok() &&
                 store.SetValue(key, "TlsKey", oxqel::RegValue::String(me + ".key")).ok() &&
                 store.SetValue(key, "TlsCa", oxqel::RegValue::String(certs + "/ca.crt")).ok();
            store.CloseKey(key);
        }
        // Port 0 leaves the choice to the system, so nodes do not collide. The port chosen is read
        // back from the router's output below.
        if (!ok || !router.Start({"--store", router.StoreFile(), tls ? "--listen-tls" : "--listen",
                                  "127.0.0.1:0"})) {
            return false;
        }
        const std::string said =
            tls ? "listening for TLS links on 127.0.0.1:" : "listening for links on 127.0.0.1:";
        // Up to 5000 looks with 2 ms between them, so a router that never reports its port fails
        // the start after 10 seconds or a little more.
        for (int i = 0; i < 5000; ++i) {
            const std::string errors = router.Errors();
            if (const size_t at = errors.find(said); at != std::string::npos) {
                // stoul stops at the first character that is not a digit, so the log text behind
                // the port does no harm.
                port = static_cast<uint16_t>(std::stoul(errors.substr(at + said.size())));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The same text names the route and the node's certificate files.
    std::string NetIdName() const { return CStringA(id.Id2String()).GetString(); }
    // Uses the port that Start of the other node found, so both nodes must be running. It adds the
    // route on this node alone; LinkedPair::Start calls it once from each side.
    bool Route(const Node& to, bool tls) {
        std::vector<std::string> args = {"ctl",          "route",
                                         "add",          to.NetIdName(),
                                         to.NetIdName(), "127.0.0.1:" + std::to_string(to.port),
                                         "--device-dir", router.DeviceFolder()};
        if (tls) args.push_back("--tls");
        return oxqel::test::RunToEnd(folder, oxqel::test::OxrouterPath(), args) == 0;
    }
    // Changes the environment of the whole process, so the last call wins. It has to come right
    // before the device or client meant for this node is created.
    void Use() const {
        setenv("OX_REGISTRY_FILE", router.StoreFile().c_str(), 1);
        setenv("OX_DEVICE_DIR", router.DeviceFolder().c_str(), 1);
    }

    RovNetId_ id;
    std::string folder;
    oxqel::test::RouterProcess router;
    uint16_t port = 0;
    bool ok = false;
};

// A test device on node b, its address once it serves.
bool StartDevice(const Node& b, oxqel::test::ChildProcess& device, RovAddr_* addr) {
    b.Use();
    const std::string out = b.folder + "/device.out";
    if (!device.Start(QEL_TEST_DEVICE_PATH, {}, out)) return false;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = oxqel::test::ReadFile(out);
        // The file may be read while the device is still writing it. Waiting for the newline keeps
        // half a port number from being parsed: "ready 30001" with its newline gives 30001.
        if (text.rfind("ready ", 0) == 0 && text.back() == '\n') {
            *addr = RovAddr_(b.id, static_cast<unsigned short>(std::stoul(text.substr(6))));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Success is judged by the exit status alone.
bool Openssl(const std::string& folder, const std::vector<std::string>& args) {
    return oxqel::test::RunToEnd(folder, "/usr/bin/openssl", args) == 0;
}

// Makes a self-signed CA, then for each name a key, a request and a certificate signed by that CA.
// Node::Start finds the results by the same names in the same folder.
bool MakeCertificates(const std::string& folder, const std::vector<std::string>& names) {
    // With -nodes the key files have no passphrase, so they can be loaded without a prompt.
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [&](std::vector<std::string> args) {
        // The key options go in behind the first word, because openssl wants its subcommand first:
        // "req -x509" becomes "req -newkey ec ... -x509".
        args.insert(args.begin() + 1, key.begin(), key.end());
        return args;
    };
    if (!Openssl(folder, with({"req", "-x509", "-keyout", folder + "/ca.key", "-out",
                               folder + "/ca.crt", "-days", "30", "-subj", "/CN=bench-ca"}))) {
        return false;
    }
    for (const std::string& n : names) {
        const std::string base = folder + "/" + n;
        // The request carries no alternative name, so it is given at signing through -extfile. If
        // this file cannot be written, the signing step fails and so does the function.
        if (std::FILE* f = std::fopen((base + ".ext").c_str(), "w")) {
            std::fprintf(f, "subjectAltName=DNS:%s\n", n.c_str());
            std::fclose(f);
        }
        if (!Openssl(folder, with({"req", "-keyout", base + ".key", "-out", base + ".csr", "-subj",
                                   "/CN=" + n})) ||
            !Openssl(folder, {"x509", "-req", "-in", base + ".csr", "-CA", folder + "/ca.crt",
                              "-CAkey", folder + "/ca.key", "-CAcreateserial", "-out",
                              base + ".crt", "-days", "30", "-extfile", base + ".ext"})) {
            return false;
        }
    }
    return true;
}

// A linked pair of nodes with the test device and raw echoes on b.
struct LinkedPair {
    LinkedPair(const std::string& parent, bool tls_, RovNetId_ aId, RovNetId_ bId)
        : tls(tls_), a(parent, tls ? "tls-a" : "a", aId), b(parent, tls ? "tls-b" : "b", bId) {}
    // The order matters: both routers must have a port before the routes are added, and device and
    // echoes must be started before the clients that wait for them. A true result means that each
    // path has already carried an answer.
    bool Start(const std::string& certs) {
        if (!a.Start(tls, certs) || !b.Start(tls, certs) || !a.Route(b, tls) || !b.Route(a, tls))
            return false;
        if (!StartDevice(b, device, &deviceAddr)) return false;
        for (uint32_t i = 0; i < kPairs; ++i) {
            echoes.push_back(std::make_unique<Child>());
            // Echo i takes port 2000 + i on node b, the address stream i connects to further down.
            if (!echoes.back()->Start(
                    self, {"--router-raw-echo", b.router.SocketPath(), std::to_string(2000 + i)})) {
                return false;
            }
        }
        // StartDevice left the environment pointing at node b. The client has to belong to node a,
        // or its reads would not cross the link.
        a.Use();
        client = std::make_unique<CQelSync>();
        uint8_t value[4];
        for (int i = 0; i < 5000; ++i) {  // until the link is up
            // Failures are expected while the link comes up. Running out of tries is not reported
            // here; the read at the end decides.
            if (client->QelSyncReadReq(deviceAddr, dev::kIgMemory, 0, 4, value) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (uint32_t i = 0; i < kPairs; ++i) {
            streams.push_back(std::make_unique<RouterStreamClient>());
            const RovAddr_ echo(b.id, static_cast<unsigned short>(2000 + i));
            if (!streams.back()->Connect(a.router.SocketPath(), a.id, echo, kPayload)) return false;
            bool reached = false;
            for (int t = 0; t < 2000 && !reached; ++t) {  // until the echo has registered
                // One message and one answer prove that the echo is there. After a failure the
                // client is replaced, so a late answer on the old connection cannot be counted in
                // a later stream.
                reached = streams.back()->Stream(1, 1);
                if (!reached) {
                    streams.back() = std::make_unique<RouterStreamClient>();
                    if (!streams.back()->Connect(a.router.SocketPath(), a.id, echo, kPayload))
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            if (!reached) return false;
        }
        return client->QelSyncReadReq(deviceAddr, dev::kIgMemory, 0, 4, value) == 0;
    }

    // tls is declared before the nodes because their folder names depend on it. Destruction runs
    // the other way: streams and client go before the echoes, the device and the routers.
    bool tls;
    Node a, b;
    oxqel::test::ChildProcess device;
    RovAddr_ deviceAddr;
    std::vector<std::unique_ptr<Child>> echoes;
    std::unique_ptr<CQelSync> client;
    std::vector<std::unique_ptr<RouterStreamClient>> streams;
};

// The chain: its two ends, the echoes on the far end.
struct Chain {
    bool Start(const std::string& folder) {
        near = folder + "/chain-near.sock";
        const std::string far = folder + "/chain-far.sock", portFile = folder + "/chain.port";
        // The far end goes first, since the near end needs its TCP port.
        if (!farEnd.Start(self, {"--chain-end", far, "0", portFile})) return false;
        std::string port;
        for (int i = 0; i < 5000 && port.empty(); ++i) {
            port = oxqel::test::ReadFile(portFile);
            // Text without the closing newline is thrown away and read again, so a half-written
            // port is not used.
            if (port.empty() || port.back() != '\n')
                port.clear(), std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The far end opens its Unix socket before it waits for TCP, so it can be reached here
        // although its loop starts only when the near end dials. The substr cuts the newline off
        // the port.
        if (port.empty() || !WaitUntilAccepting(far, 10000) ||
            !nearEnd.Start(self, {"--chain-end", near, port.substr(0, port.size() - 1), ""}) ||
            !WaitUntilAccepting(near, 10000)) {
            return false;
        }
        // One echo more than there are pairs: pair 0 serves the reader, pairs 1 to 8 the streaming
        // clients, hence i + 1 below.
        for (uint32_t i = 0; i <= kPairs; ++i) {
            echoes.push_back(std::make_unique<Child>());
            if (!echoes.back()->Start(self, {"--raw-echo", far, std::to_string(i)})) return false;
        }
        // The relay drops bytes for an id that has not greeted yet, so a client sending too early
        // would wait for an answer that never comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the far end greets them
        if (!reader.Connect(near, 0)) return false;
        for (uint32_t i = 0; i < kPairs; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            if (!clients.back()->Connect(near, i + 1)) return false;
        }
        uint8_t value[4];
        for (int i = 0; i < 5000; ++i) {
            if (reader.Read(value)) break;
        }
        // A short stream on each client shows that its pair works before anything is measured.
        for (auto& c : clients) {
            if (!c->Stream(100, kWindow)) return false;
        }
        return true;
    }

    std::string near;
    Child farEnd, nearEnd;
    std::vector<std::unique_ptr<Child>> echoes;
    RelayReadClient reader;
    std::vector<std::unique_ptr<RawClient>> clients;
};

struct Setup {
    oxqel::test::TempFolder folder;
    // The four nodes have different net ids, since routes and certificates go by them.
    LinkedPair plain{folder.Path(), false, {{10, 0, 0, 1, 1, 1}}, {{10, 0, 0, 2, 1, 1}}};
    LinkedPair tls{folder.Path(), true, {{10, 0, 0, 3, 1, 1}}, {{10, 0, 0, 4, 1, 1}}};
    Chain chain;
    // Declared last because it uses all the members above. The certificates come first in the
    // chain of conditions, as the TLS nodes need the files when they start, and the first failure
    // skips the rest.
    bool ok = MakeCertificates(folder.Path(), {"10.0.0.3.1.1", "10.0.0.4.1.1"}) &&
              chain.Start(folder.Path()) && plain.Start(folder.Path()) && tls.Start(folder.Path());
};

// The first call starts all the processes and later calls return the same setup, so both
// benchmarks measure the same routers.
Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// Filled by the two benchmarks and read by Summarize once they are done.
Latency gChain, gPlain, gTls;
std::map<std::string, Runs> gPerSecond;
// Has to divide both block counts, or the blocks left at the end would not be added to a run. Now
// a run is 20 read blocks or 2 stream blocks.
constexpr int kRuns = 5;  // each of kReadBlocks / kRuns alternating blocks, or kBlocks / kRuns

void BM_RoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("routers, devices or the chain did not start");
    std::vector<double> chainNs, plainNs, tlsNs;
    uint8_t value[4];
    for (auto _ : state) {
        for (int block = 0; block < kReadBlocks; ++block) {
            for (int i = 0; i < kReadsPerBlock; ++i) {
                double t = Now();
                if (!s.chain.reader.Read(value)) return state.SkipWithError("chain read failed");
                // The clock is read around each single read, so the percentiles come from separate
                // reads and not from block averages.
                chainNs.push_back(Now() - t);
            }
            for (LinkedPair* pair : {&s.plain, &s.tls}) {
                std::vector<double>& ns = pair->tls ? tlsNs : plainNs;
                for (int i = 0; i < kReadsPerBlock; ++i) {
                    const double t = Now();
                    if (pair->client->QelSyncReadReq(pair->deviceAddr, dev::kIgMemory, 0, 4,
                                                     value) != 0) {
                        return state.SkipWithError("read over the link failed");
                    }
                    ns.push_back(Now() - t);
                }
            }
            // After every 20th block the samples, 2000 for each path, are closed as one run and
            // the vectors start empty again.
            if ((block + 1) % (kReadBlocks / kRuns) != 0) continue;
            gChain.AddRun(chainNs);
            gPlain.AddRun(plainNs);
            gTls.AddRun(tlsNs);
            chainNs.clear();
            plainNs.clear();
            tlsNs.clear();
        }
    }
    ShowLatency(state, "chain_", gChain);
    ShowLatency(state, "link_", gPlain);
    ShowLatency(state, "tls_", gTls);
}
// One iteration already holds all the blocks, so the library must not choose a count of its own.
BENCHMARK(BM_RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// count messages on every stream at once, one thread each; the seconds it took, < 0 on failure.
template <typename Client>
double StreamAll(std::vector<std::unique_ptr<Client>>& clients, uint32_t count) {
    // Taken before the threads exist, so starting and joining them counts in the time. Blocks of
    // 10000 messages a stream keep that share small.
    const double start = Now();
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    // c is a reference to an element of the vector, so capturing it by reference stays valid after
    // the loop has moved on.
    for (auto& c : clients)
        threads.emplace_back([&c, &failed, count] {
            if (!c->Stream(count, kWindow)) failed = true;
        });
    // Every thread is joined before failed is read, even when one stream has given up early.
    for (auto& t : threads) t.join();
    // Now counts in nanoseconds, hence the division.
    return failed ? -1 : (Now() - start) / 1e9;
}

void BM_Throughput(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("routers, devices or the chain did not start");
    const uint32_t perBlock = kStreamMessages / kBlocks;
    for (auto _ : state) {
        double chain = 0, plain = 0, tls = 0;
        for (uint32_t block = 0; block < kBlocks; ++block) {
            // The three paths run one after the other, so they do not compete with each other for
            // the machine.
            const double c = StreamAll(s.chain.clients, perBlock);
            const double p = StreamAll(s.plain.streams, perBlock);
            const double t = StreamAll(s.tls.streams, perBlock);
            if (c < 0 || p < 0 || t < 0) return state.SkipWithError("a stream failed");
            chain += c, plain += p, tls += t;
            if ((block + 1) % (kBlocks / kRuns) != 0) continue;
            // 8 pairs x 10000 messages x 2 blocks make 160000 a run. If the chain's two blocks
            // took 2 seconds together, the run counts as 80000 messages per second.
            const double messages = static_cast<double>(kPairs) * perBlock * (kBlocks / kRuns);
            gPerSecond["chain"].Add(messages / chain);
            gPerSecond["link"].Add(messages / plain);
            gPerSecond["tls"].Add(messages / tls);
            chain = plain = tls = 0;
        }
        state.counters["chain_msgs_per_s"] = gPerSecond["chain"].Median();
        state.counters["link_msgs_per_s"] = gPerSecond["link"].Median();
        state.counters["tls_msgs_per_s"] = gPerSecond["tls"].Median();
    }
}
// The work is done in other threads and processes, so the CPU time of the calling thread would say
// little; real time is used.
BENCHMARK(BM_Throughput)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void Summarize() {
    using Rule = Report::Rule;
    Report report;
    // With a chain median of 50 us the link may take up to 55 us.
    report.Target("round trip p50 over the link / chain", gPlain.p50, gChain.p50, "us",
                  Rule::kAtMost, 1.1);
    report.Compare("round trip p99 over the link / chain", gPlain.p99, gChain.p99, "us");
    report.Target("round trip p50 over TLS / plain", gTls.p50, gPlain.p50, "us", Rule::kAtMost,
                  1.5);
    report.Compare("round trip p99 over TLS / plain", gTls.p99, gPlain.p99, "us");
    report.Target("throughput, 8 pairs x 64 in flight, link / chain", gPerSecond["link"],
                  gPerSecond["chain"], "msg/s", Rule::kAtLeast, 0.95);
    // The limit of 1.5 x is on time, so for a rate it turns into 1 / 1.5: with 90000 messages per
    // second on the plain link, TLS has to reach 60000.
    report.Target("throughput over TLS / plain", gPerSecond["tls"], gPerSecond["link"], "msg/s",
                  Rule::kAtLeast, 1 / 1.5);
    report.Print();
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before TheSetup, which starts children from this path.
    self = std::filesystem::canonical("/proc/self/exe").string();
    // The child modes are picked out before the benchmark library sees the arguments, as they are
    // not flags of its own.
    if (argc == 5 && std::string(argv[1]) == "--chain-end") {
        return RunChainEnd(argv[2], static_cast<uint16_t>(std::stoul(argv[3])), argv[4]);
    }
    if (argc == 4 && std::string(argv[1]) == "--router-raw-echo") {
        return RunRouterRawEcho(argv[2], static_cast<uint16_t>(std::stoul(argv[3])));
    }
    // A negative result means that the arguments ask for no relay peer, and the program goes on as
    // the benchmark.
    if (const int peer = RunRelayPeer(argc, argv); peer >= 0) return peer;
    benchmark::Initialize(&argc, argv);
    (void)TheSetup();  // the children die with the thread that started them
    // The setup is already built here, so the cost of starting it does not fall into the first
    // benchmark.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    return 0;
}
