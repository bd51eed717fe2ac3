// One router hop measured beside its physical limit, in the same run, in alternating blocks so
// both meet the same moments of a shared machine:
//   RoundTrip/relay-and-oxrouter
//                         a 44-byte message out and back through a minimal epoll relay, and the
//                         same between two user-mode ports in two processes via oxrouter
//   RoundTrip/oxrouter-socket-ends
//                         the same through oxrouter between raw socket ends: the daemon's hop
//   Stream/N              N pairs, each sender keeping 64 messages of 44 bytes in flight to an
//                         echo, with the same ends through a minimal routing relay and through
//                         oxrouter: library ports with RovSend (one write per message), library
//                         ports with RovQueue (one write per burst), and raw socket ends that
//                         batch their writes
//   RoundTrip/runtime     two ports of one process through libOxQelW32.so, with the low-latency
//                         mode off and on
// The closing lines give every figure beside its baseline and whether each target is met.
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/router.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_report.h"
#include "client.h"
#include "oxqel/internal/config_key.h"
#include "oxqel/internal/low_latency.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "relay_peers.h"
#include "router_raw_echo.h"
#include "stream_peers.h"

using namespace oxqel::bench;
using Rule = oxqel::bench::Report::Rule;
using oxqel::le::Load16;
using oxqel::le::Load32;
namespace le = oxqel::le;

namespace {

// The address all benchmark ports share; main stores it as the local machine's id before any
// benchmark runs.
constexpr RovNetId_ kNetId = {{10, 99, 0, 1, 1, 1}};
constexpr uint32_t kRoundTrips = 20000;
// Blocks of 1000 split the 20000 round trips into 20 turns for each path.
constexpr uint32_t kRoundTripBlock = 1000;
constexpr uint32_t kStreamMessages = 200000;
constexpr uint32_t kWindow = 64;

// Path of this executable, which is started again in other roles for the relay and the echoes.
std::string self;
// Temporary folder for the sockets and the store; main sets it before the benchmarks run.
std::string folder;

// Each figure's samples, taken in alternating blocks, are split into this many runs of
// consecutive blocks.
constexpr size_t kRuns = 5;

std::map<std::string, Latency> results;

// Keeps the runs of ns (in microseconds) as results[name] and shows their medians as counters
// named prefix + p50_us and prefix + p99_us.
void Report(benchmark::State& state, const std::string& name, std::vector<uint64_t>& ns,
            const std::string& prefix = "") {
    Latency& f = results[name];
    const size_t per = ns.size() / kRuns;
    for (size_t run = 0; run < kRuns && per > 0; ++run) {
        std::vector<double> part(ns.begin() + static_cast<long>(run * per),
                                 ns.begin() + static_cast<long>((run + 1) * per));
        f.AddRun(part);
    }
    ShowLatency(state, prefix, f);
}

// A port that answers every message to it in place: with RovSend, or with RovQueue, so that the
// answers to one burst go out in one write.
class EchoPort : public CRovR3Port {
public:
    explicit EchoPort(unsigned short port, bool queued = false)
        : CRovR3Port(port, 0, "bench-echo"), queued_(queued) {
        RovConnect(0xFFFF, 4096, 80);
    }
    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & (ROVSTATE_SYSTEMCMD | ROVSTATE_RESPONSE)) return;
        RovSwitchTarget(cmd);
        queued_ ? RovQueue(cmd) : RovSend(cmd);
    }

private:
    bool queued_;
};

// A port that drives its exchange from its own receive thread: each answer sends the next
// message, so no other thread is woken on the way.
class PingPort : public CRovR3Port {
public:
    // With queued, each message goes out through RovQueue: those sent from the receive thread
    // leave with one write per burst of answers.
    explicit PingPort(RovAddr_ peer, bool queued = false)
        : CRovR3Port(0, 0, "bench-ping"), peer_(peer), queued_(queued) {
        message_ = RovAlloc(32 + kPayload);
        std::memset(message_->Data(), 0x5A, kPayload);
        RovConnect(0xFFFF, 4096, 80);
    }
    ~PingPort() override {
        RovDisconnect();
        RovFree(message_);
    }

    // Waits until the peer answers (its port may still be registering). The minimal relay drops
    // a message to a port not yet registered, so each try waits briefly for its answer.
    bool Reach() {
        for (int i = 0; i < 2000; ++i) {
            Begin(1, 1, nullptr);
            if (Wait(std::chrono::milliseconds(100)) && error_ == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Begin(uint32_t count, uint32_t window, std::vector<uint64_t>* samples) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            count_ = count;
            sent_ = answered_ = 0;
            error_ = 0;
            done_ = false;
            samples_ = samples;
        }
        for (uint32_t i = 0; i < window && i < count; ++i) SendNext();
        if (queued_) RovFlush();
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return finished_.wait_for(lock, limit, [&] { return done_; });
    }
    uint32_t Error() const { return error_; }

    void RovReceive(RovCmd* cmd) override {
        if (!(cmd->head.stateFlags & ROVSTATE_RESPONSE)) return;
        const uint64_t now = NowNs();
        // There is one send time for the whole port, so a sample is right only with a single
        // message outstanding. Callers with a larger window pass no samples.
        if (samples_) samples_->push_back(now - sentAt_);
        if (cmd->head.errorCode) error_ = cmd->head.errorCode;
        // The first error ends the exchange, however many answers are still due.
        if (++answered_ == count_ || error_) {
            // done_ changes under the mutex so that a waiter cannot miss the notification between
            // testing it and going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            finished_.notify_all();
            return;
        }
        // One send per answer keeps the number outstanding at the window until count_ messages
        // have gone out.
        if (sent_ < count_) SendNext();
    }

private:
    void SendNext() {
        RovMakeHead(message_->head, 7, kPayload, peer_, static_cast<int32_t>(sent_++), 0, 0);
        message_->head.source = RovGetAddr();
        sentAt_ = NowNs();
        queued_ ? RovQueue(message_) : RovSend(message_);
    }

    RovAddr_ peer_;
    bool queued_;
    RovCmd* message_;
    std::mutex mutex_;
    std::condition_variable finished_;
    // Atomic because the thread calling Begin and the receive thread both use them.
    std::atomic<uint32_t> count_{0}, sent_{0}, answered_{0};
    std::atomic<uint32_t> error_{0};
    bool done_ = false;
    std::vector<uint64_t>* samples_ = nullptr;
    uint64_t sentAt_ = 0;
};

// oxrouter on the bench folder, started for the oxrouter benchmarks.
struct RouterRun {
    Child daemon;
    std::vector<std::unique_ptr<Child>> echoes;
    bool Start(uint32_t pairs) {
        if (!daemon.Start(OXROUTER_PATH, {"--foreground", "--device-dir", folder + "/dev"}) ||
            !WaitUntilAccepting(folder + "/dev/OxRouter", 10000)) {
            return false;
        }
        for (uint32_t i = 0; i < pairs; ++i) {
            echoes.push_back(std::make_unique<Child>());
            if (!echoes.back()->Start(self, {"--port-echo", std::to_string(1000 + i)}))
                return false;
        }
        return true;
    }
};

struct RelayRun {
    Child relay;
    std::vector<std::unique_ptr<Child>> echoes;
    // Copied from folder on construction, so folder must be set by then.
    std::string path = folder + "/relay.sock";
    bool Start(uint32_t pairs) {
        if (!relay.Start(self, {"--relay", path}) || !WaitUntilAccepting(path, 10000)) return false;
        for (uint32_t i = 0; i < pairs; ++i) {
            echoes.push_back(std::make_unique<Child>());
            // Echo i joins the client that connects with the same number. There is no need to wait
            // for it, because the relay keeps a client's bytes until its partner arrives.
            if (!echoes.back()->Start(self, {"--raw-echo", path, std::to_string(i)})) return false;
        }
        return true;
    }
};

// Warms both paths up, then takes kRoundTrips of each, a block of the relay's and a block of
// oxrouter's in turn; the iteration time is oxrouter's mean.
void RoundTripRelayAndRouter(benchmark::State& state) {
    RelayRun relayRun;
    RawClient client;
    if (!relayRun.Start(1) || !client.Connect(relayRun.path, 0))
        return state.SkipWithError("relay did not start");
    RouterRun routerRun;
    if (!routerRun.Start(1)) return state.SkipWithError("oxrouter did not start");
    PingPort ping({kNetId, 1000});
    if (!ping.RovPortConnected() || !ping.Reach())
        return state.SkipWithError("echo port not reached");
    std::vector<uint64_t> relayNs, routerNs, block;
    relayNs.reserve(kRoundTrips);
    routerNs.reserve(kRoundTrips);
    block.reserve(kRoundTripBlock);
    client.RoundTrips(1000, &block);
    ping.Begin(1000, 1, &block);
    ping.Wait();
    for (auto _ : state) {
        uint64_t total = 0;
        for (uint32_t done = 0; done < kRoundTrips; done += kRoundTripBlock) {
            block.clear();
            if (!client.RoundTrips(kRoundTripBlock, &block))
                return state.SkipWithError("relay round trip failed");
            relayNs.insert(relayNs.end(), block.begin(), block.end());
            block.clear();
            ping.Begin(kRoundTripBlock, 1, &block);
            if (!ping.Wait() || ping.Error()) return state.SkipWithError("round trip failed");
            for (uint64_t v : block) total += v;
            routerNs.insert(routerNs.end(), block.begin(), block.end());
        }
        state.SetIterationTime(static_cast<double>(total) / 1e9 / kRoundTrips);
    }
    Report(state, "roundtrip/relay", relayNs, "relay_");
    Report(state, "roundtrip/oxrouter", routerNs, "oxrouter_");
}

// The daemon's hop alone: both ends speak the socket protocol without port objects.
void RoundTripRouterRaw(benchmark::State& state) {
    Child daemon, echo;
    const std::string socket = folder + "/dev/OxRouter";
    if (!daemon.Start(OXROUTER_PATH, {"--foreground", "--device-dir", folder + "/dev"}) ||
        !WaitUntilAccepting(socket, 10000) ||
        !echo.Start(self, {"--router-raw-echo", socket, "1300"})) {
        return state.SkipWithError("oxrouter did not start");
    }
    oxqel::router::RouterClient client;
    uint8_t record[52] = {};
    le::Store32(record, 1);
    le::Store16(record + 4, 1301);
    le::Store32(record + 8, 1);
    std::vector<uint8_t> out;
    if (client.Connect(socket) != 0 ||
        client.Request(oxqel::wire::kIoRegisterPort, record, 52, &out, 4) != 0) {
        return state.SkipWithError("cannot register");
    }
    std::vector<uint8_t> message(32 + kPayload, 0x5A);
    RovHead head{{kNetId, 1300}, {kNetId, 1301}, 7, 0, kPayload, 0, 0};
    std::memcpy(message.data(), &head, sizeof head);
    auto trip = [&]() {
        if (!client.Send(message.data(), static_cast<uint32_t>(message.size()))) return false;
        for (;;) {
            auto item = client.Next(10000);
            if (item.kind == oxqel::router::RouterClient::Item::kMessage) {
                return (le::Load16(item.message.data() + 18) & ROVSTATE_RESPONSE) &&
                       le::Load32(item.message.data() + 24) == 0;
            }
            if (item.kind != oxqel::router::RouterClient::Item::kStatus) return false;
        }
    };
    for (int i = 0; i < 2000; ++i) {
        if (!trip()) {
            if (i > 1000) return state.SkipWithError("round trip failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the echo still registers
        }
    }
    std::vector<uint64_t> ns;
    ns.reserve(kRoundTrips);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kRoundTrips; ++i) {
            const uint64_t start = NowNs();
            if (!trip()) return state.SkipWithError("round trip failed");
            ns.push_back(NowNs() - start);
        }
        uint64_t total = 0;
        for (uint64_t v : ns) total += v;
        state.SetIterationTime(static_cast<double>(total) / 1e9 / kRoundTrips);
    }
    Report(state, "roundtrip/oxrouter-raw", ns);
}

// The stream benchmark's four ways: the same ends through the routing relay and through
// oxrouter.
enum StreamWay {
    kPortsRelay,
    kPortsRouter,
    kQueuedRelay,
    kQueuedRouter,
    kRawRelay,
    kRawRouter,
    kWays
};
const char* const kWayNames[kWays] = {
    "library ports via relay",          "library ports via oxrouter",
    "queueing library ports via relay", "queueing library ports via oxrouter",
    "batching socket ends via relay",   "batching socket ends via oxrouter"};
// Messages per second by pairs and way.
std::map<uint32_t, std::array<Runs, kWays>> streamRates;

// Runs make with OX_DEVICE_DIR set to folder: ports made in it reach the router (or relay)
// serving OxRouter there.
template <typename F>
auto WithDeviceFolder(const std::string& deviceFolder, F&& make) {
    const std::string saved = std::getenv("OX_DEVICE_DIR") ? std::getenv("OX_DEVICE_DIR") : "";
    setenv("OX_DEVICE_DIR", deviceFolder.c_str(), 1);
    auto result = make();
    setenv("OX_DEVICE_DIR", saved.c_str(), 1);
    return result;
}

// N pairs on each way, a block of each way in turn; the iteration time is oxrouter's with
// library ports.
void StreamWays(benchmark::State& state) {
    const auto pairs = static_cast<uint32_t>(state.range(0));
    const std::string relayFolder = folder + "/relaydev";
    const std::string sockets[2] = {relayFolder + "/OxRouter", folder + "/dev/OxRouter"};
    Child relay;
    std::filesystem::create_directories(relayFolder);
    if (!relay.Start(self, {"--routing-relay", sockets[0]}) ||
        !WaitUntilAccepting(sockets[0], 10000)) {
        return state.SkipWithError("relay did not start");
    }
    RouterRun routerRun;
    if (!routerRun.Start(0)) return state.SkipWithError("oxrouter did not start");
    std::vector<std::unique_ptr<Child>> echoes;
    std::vector<std::unique_ptr<PingPort>> pings[2], queuedPings[2];
    std::vector<std::unique_ptr<BatchingSender>> senders[2];
    for (int side = 0; side < 2; ++side) {
        const std::string deviceFolder =
            std::filesystem::path(sockets[side]).parent_path().string();
        for (uint32_t i = 0; i < pairs; ++i) {
            const auto echoPort = static_cast<unsigned short>(1000 + i);
            const auto queuedEchoPort = static_cast<unsigned short>(1500 + i);
            const auto rawEchoPort = static_cast<unsigned short>(2000 + i);
            for (const auto& echo :
                 {std::pair{echoPort, "send"}, std::pair{queuedEchoPort, "queue"}}) {
                echoes.push_back(std::make_unique<Child>());
                const bool started = WithDeviceFolder(deviceFolder, [&] {
                    return echoes.back()->Start(
                        self, {"--port-echo", std::to_string(echo.first), echo.second});
                });
                if (!started) return state.SkipWithError("an echo did not start");
            }
            echoes.push_back(std::make_unique<Child>());
            if (!echoes.back()->Start(
                    self, {"--batching-echo", sockets[side], std::to_string(rawEchoPort)})) {
                return state.SkipWithError("an echo did not start");
            }
            pings[side].push_back(WithDeviceFolder(deviceFolder, [&] {
                return std::make_unique<PingPort>(RovAddr_{kNetId, echoPort});
            }));
            queuedPings[side].push_back(WithDeviceFolder(deviceFolder, [&] {
                return std::make_unique<PingPort>(RovAddr_{kNetId, queuedEchoPort}, true);
            }));
            if (!pings[side].back()->Reach() || !queuedPings[side].back()->Reach()) {
                return state.SkipWithError("echo port not reached");
            }
            senders[side].push_back(std::make_unique<BatchingSender>());
            bool connected = false;
            for (int attempt = 0; attempt < 2000 && !connected; ++attempt) {
                connected =
                    senders[side].back()->Connect(sockets[side], static_cast<uint16_t>(3000 + i),
                                                  {kNetId, rawEchoPort}, kPayload) &&
                    senders[side].back()->Stream(1, 1);  // the echo still registers
                if (!connected) {
                    senders[side].back() = std::make_unique<BatchingSender>();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            if (!connected) return state.SkipWithError("batching echo not reached");
        }
    }
    constexpr uint32_t kBlocks = 10;
    constexpr uint32_t kBlockMessages = kStreamMessages / kBlocks;
    auto runPorts = [&](std::vector<std::unique_ptr<PingPort>>& ports) {
        for (auto& p : ports) p->Begin(kBlockMessages, kWindow, nullptr);
        for (auto& p : ports) {
            if (!p->Wait() || p->Error()) return false;
        }
        return true;
    };
    auto runRaw = [&](int side) {
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (auto& s : senders[side]) {
            threads.emplace_back([&s, &failed] {
                if (!s->Stream(kBlockMessages, kWindow)) failed = true;
            });
        }
        for (auto& t : threads) t.join();
        return !failed;
    };
    // Each run is two rounds of blocks, every way once per round.
    constexpr uint32_t kBlocksPerRun = kBlocks / kRuns;
    static_assert(kBlocksPerRun * kRuns == kBlocks);
    for (auto _ : state) {
        std::array<double, kWays> seconds{}, total{};
        for (uint32_t block = 0; block < kBlocks; ++block) {
            for (int way = 0; way < kWays; ++way) {
                const int side = way % 2;  // the relay, then oxrouter
                const uint64_t start = NowNs();
                const bool ok = way < kQueuedRelay ? runPorts(pings[side])
                                : way < kRawRelay  ? runPorts(queuedPings[side])
                                                   : runRaw(side);
                if (!ok)
                    return state.SkipWithError(
                        (std::string(kWayNames[way]) + ": stream failed").c_str());
                seconds[way] += static_cast<double>(NowNs() - start) / 1e9;
            }
            if ((block + 1) % kBlocksPerRun != 0) continue;
            const double messages = static_cast<double>(pairs) * kBlockMessages * kBlocksPerRun;
            for (int way = 0; way < kWays; ++way) {
                streamRates[pairs][way].Add(messages / seconds[way]);
                total[way] += seconds[way];
                seconds[way] = 0;
            }
        }
        state.SetIterationTime(total[kPortsRouter]);
    }
    state.counters["ports_relay_msgs_per_s"] = streamRates[pairs][kPortsRelay].Median();
    state.counters["ports_oxrouter_msgs_per_s"] = streamRates[pairs][kPortsRouter].Median();
    state.counters["queued_relay_msgs_per_s"] = streamRates[pairs][kQueuedRelay].Median();
    state.counters["queued_oxrouter_msgs_per_s"] = streamRates[pairs][kQueuedRouter].Median();
    state.counters["raw_relay_msgs_per_s"] = streamRates[pairs][kRawRelay].Median();
    state.counters["raw_oxrouter_msgs_per_s"] = streamRates[pairs][kRawRouter].Median();
}

// Two ports of one process through the in-process runtime: blocks with the low-latency mode off
// and on, in turn.
void RoundTripRuntime(benchmark::State& state) {
    oxqel::ConfigKey system;
    if (!system.Create(oxqel::kSystemKey) || !system.WriteDword("OxQelWin32", 1) ||
        !system.WriteString("OxQelWin32Path", CStringA(OXQELW32_DIR))) {
        return state.SkipWithError("cannot set the runtime switch");
    }
    {
        EchoPort echo(1100);
        PingPort ping({kNetId, 1100});
        if (!echo.RovPortConnected() || !ping.RovPortConnected() || !ping.Reach()) {
            state.SkipWithError("runtime ports did not connect");
        } else {
            std::vector<uint64_t> ns[2], block;
            block.reserve(kRoundTripBlock);
            for (auto _ : state) {
                uint64_t total = 0;
                for (uint32_t done = 0; done < kRoundTrips; done += kRoundTripBlock) {
                    for (int mode = 0; mode < 2; ++mode) {
                        const uint32_t spinUs = mode == 0 ? 0 : oxqel::kLowLatencyDefaultUs;
                        echo.RovSetLowLatency(spinUs);
                        ping.RovSetLowLatency(spinUs);
                        block.clear();
                        ping.Begin(kRoundTripBlock, 1, &block);
                        if (!ping.Wait() || ping.Error())
                            return state.SkipWithError("round trip failed");
                        if (mode == 0)
                            for (uint64_t v : block) total += v;
                        ns[mode].insert(ns[mode].end(), block.begin(), block.end());
                    }
                }
                state.SetIterationTime(static_cast<double>(total) / 1e9 / kRoundTrips);
            }
            Report(state, "roundtrip/runtime", ns[0]);
            Report(state, "roundtrip/runtime-low-latency", ns[1], "low_latency_");
        }
    }
    (void)system.WriteDword("OxQelWin32", 0);
}

BENCHMARK(RoundTripRelayAndRouter)
    ->Name("RoundTrip/relay-and-oxrouter")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTripRouterRaw)
    ->Name("RoundTrip/oxrouter-socket-ends")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamWays)
    ->Name("Stream")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTripRuntime)
    ->Name("RoundTrip/runtime")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

void Summarize() {
    oxqel::bench::Report report;
    const Latency& relay = results["roundtrip/relay"];
    const Latency& router = results["roundtrip/oxrouter"];
    report.Target("round trip p50, oxrouter / relay", router.p50, relay.p50, "us", Rule::kAtMost,
                  1.3);
    report.Target("round trip p99, oxrouter / relay", router.p99, relay.p99, "us", Rule::kAtMost,
                  1.3);
    report.Figure("round trip p50 through oxrouter between socket ends",
                  results["roundtrip/oxrouter-raw"].p50, "us");
    const Latency& runtime = results["roundtrip/runtime"];
    const Latency& fast = results["roundtrip/runtime-low-latency"];
    report.Compare("in-process runtime round trip p50, low-latency mode on / off", fast.p50,
                   runtime.p50, "us");
    report.Compare("in-process runtime round trip p99, low-latency mode on / off", fast.p99,
                   runtime.p99, "us");
    for (const auto& [pairs, rates] : streamRates) {
        const std::string n = std::to_string(pairs) + (pairs == 1 ? " pair" : " pairs");
        report.Target("stream, " + n + ", library ports (RovSend): oxrouter / relay",
                      rates[kPortsRouter], rates[kPortsRelay], "msg/s", Rule::kAtLeast, 0.8);
        report.Target("stream, " + n + ", library ports (RovQueue): oxrouter / relay",
                      rates[kQueuedRouter], rates[kQueuedRelay], "msg/s", Rule::kAtLeast, 0.8);
        report.Target("stream, " + n + ", batching socket ends: oxrouter / relay",
                      rates[kRawRouter], rates[kRawRelay], "msg/s", Rule::kAtLeast, 0.8);
        if (pairs == 8) {
            report.Target(
                "stream, 8 pairs, library ports (RovQueue) via oxrouter / batching socket ends via "
                "relay",
                rates[kQueuedRouter], rates[kRawRelay], "msg/s", Rule::kAtLeast, 0.6);
            report.Compare(
                "stream, 8 pairs, library ports (RovSend) via oxrouter / batching socket ends via "
                "relay",
                rates[kPortsRouter], rates[kRawRelay], "msg/s");
        }
    }
    report.Print();
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 3 && std::string(argv[1]) == "--relay") return RunRelay(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--routing-relay")
        return RunRoutingRelay(argv[2], kNetId);
    if (argc == 4 && std::string(argv[1]) == "--batching-echo") {
        return RunBatchingEcho(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
    }
    if (argc == 4 && std::string(argv[1]) == "--raw-echo")
        return RunRawEcho(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--router-raw-echo") {
        return RunRouterRawEcho(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
    }
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--port-echo") {
        EchoPort echo(static_cast<unsigned short>(std::atoi(argv[2])),
                      argc == 4 && std::string(argv[3]) == "queue");
        if (!echo.RovPortConnected()) return 1;
        for (;;) pause();
    }

    char pattern[] = "/tmp/oxqel-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    folder = pattern;
    setenv("OX_REGISTRY_FILE", (folder + "/store.db").c_str(), 1);
    setenv("OX_DEVICE_DIR", (folder + "/dev").c_str(), 1);
    if (OrxRegWriteLocalMachineId(kNetId) != 1) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
