// The blocking client against the test device in another process through oxrouter, each figure
// beside its baseline measured in the same run, in alternating blocks so that both meet the same
// moments of a shared machine:
//   RoundTrip/relays-port-client-mosquitto
//       a 4-byte QelSyncReadReq in turns with: the least a blocking client can cost on one hop
//       (the router benchmarks' epoll relay and an echo answering with a frame of the read
//       answer's size) with a client whose receive thread hands each answer to the waiting
//       caller and with one whose caller reads the socket itself; a plain user-mode port through
//       oxrouter whose receive thread hands the answer over; and the same request and answer
//       through a local mosquitto broker (bench/mqtt_peers.h). Five runs of 400 turns;
//   ReadsPerSecond/relay-and-client
//       reads per second with 1, 4 and 16 threads calling one client, beside the relay client
//       handing answers to 8 waiting threads (9 rounds);
//   ManyClients/16-processes
//       16 processes each reading in a loop on a client of its own, beside 16 processes each
//       with a relay client;
//   NotificationItems
//       notification items delivered per second to a callback;
//   RoundTrip/low-latency-and-busy-relay
//       the same read with the low-latency mode on in the client, the router and the device,
//       beside the relay whose three ends busy-poll; then the processor share of the idle
//       router, device and client over 10 s with the mode still on.
// The closing lines give every target and whether it is met.
#include <benchmark/benchmark.h>
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/sync.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "device_setup.h"
#include "mqtt_peers.h"
#include "oxqel/internal/low_latency.h"
#include "platform/event.h"
#include "relay_read_client.h"
#include "sync/test_device_protocol.h"

namespace {

namespace dev = oxqel::test::device;
using oxqel::bench::Measure;
using oxqel::bench::Now;
using oxqel::bench::Percentiles;
using oxqel::bench::Report;
using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;

constexpr RovNetId_ kNodeId = oxqel::bench::kBenchNodeId;
constexpr uint32_t kRelayThreads = 8;
constexpr int kProcesses = 16;

std::string self;
Report report;

// The router and one device, the relay and its echo, for the whole run.
struct Setup {
    oxqel::bench::DeviceSetup peers{self, QEL_TEST_DEVICE_PATH, {}};
    bool ok = peers.ok();
    std::string relayPath = peers.RelayPath();
    RovAddr_ deviceAddr = peers.DeviceAddr();
    oxqel::test::TempFolder folder;  // the reading processes' output
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(value));
    return text;
}

oxqel::bench::Latency gRelay, gDirect, gPort, gClient, gMqtt[2];
constexpr int kRoundTripRuns = 5;
constexpr int kTurnsPerRun = 400;
constexpr uint32_t kDirectPair = 17;  // the relay pair of the client without hand-off

// Round trips of the relays, the port, the client and the broker, taking turns so that all see
// the same machine state: each run is a block of turns, its p50 and p99 recorded per way.
void BM_RoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router, device or relay did not start");
        return;
    }
    oxqel::bench::Child directEcho;
    oxqel::bench::RelayReadClient relay, direct;
    if (!directEcho.Start(self, {"--raw-echo", s.relayPath, std::to_string(kDirectPair)}) ||
        !relay.Connect(s.relayPath, 0) || !direct.Connect(s.relayPath, kDirectPair, false)) {
        state.SkipWithError("relay connect failed");
        return;
    }
    oxqel::bench::MqttBroker broker(MOSQUITTO_PATH, s.folder.Path());
    oxqel::bench::Child answerer;
    using Mqtt = oxqel::bench::MqttRequester;
    Mqtt callerLoop(Mqtt::Mode::kCallerLoop), networkThread(Mqtt::Mode::kNetworkThread);
    if (!broker.ok() || !answerer.Start(self, {"--mqtt-answerer", std::to_string(broker.Port())}) ||
        !callerLoop.Connect(broker.Port()) || !networkThread.Connect(broker.Port())) {
        state.SkipWithError("mosquitto or its clients did not start");
        return;
    }
    oxqel::bench::PortReader port;
    CQelSync client;
    uint8_t value[4];
    oxqel::bench::TimedOp relayRead{[&] { return relay.Read(value); }, {}};
    oxqel::bench::TimedOp directRead{[&] { return direct.ReadDirect(value); }, {}};
    oxqel::bench::TimedOp portRead{
        [&] { return port.Read(s.deviceAddr, dev::kIgMemory, 0, value); }, {}};
    oxqel::bench::TimedOp clientRead{
        [&] { return client.QelSyncReadReq(s.deviceAddr, dev::kIgMemory, 0, 4, value) == 0; }, {}};
    oxqel::bench::TimedOp mqttCaller{[&] { return callerLoop.RoundTrip(); }, {}};
    oxqel::bench::TimedOp mqttThread{[&] { return networkThread.RoundTrip(); }, {}};
    std::vector<oxqel::bench::TimedOp*> ops{&relayRead,  &directRead, &portRead,
                                            &clientRead, &mqttCaller, &mqttThread};
    if (!oxqel::bench::TakeTurns(ops, 200)) return state.SkipWithError("a warm-up read failed");
    for (auto _ : state) {
        for (oxqel::bench::TimedOp* op : ops) op->ns.clear();
        if (!oxqel::bench::TakeTurns(ops, kTurnsPerRun))
            return state.SkipWithError("a read failed");
        gRelay.AddRun(relayRead.ns);
        gDirect.AddRun(directRead.ns);
        gPort.AddRun(portRead.ns);
        gClient.AddRun(clientRead.ns);
        gMqtt[0].AddRun(mqttCaller.ns);
        gMqtt[1].AddRun(mqttThread.ns);
    }
    state.counters["relay_p50_us"] = gRelay.p50.Median();
    state.counters["direct_relay_p50_us"] = gDirect.p50.Median();
    state.counters["port_p50_us"] = gPort.p50.Median();
    state.counters["client_p50_us"] = gClient.p50.Median();
    state.counters["client_p99_us"] = gClient.p99.Median();
    state.counters["mosquitto_p50_us"] = std::min(gMqtt[0].p50.Median(), gMqtt[1].p50.Median());
}
BENCHMARK(BM_RoundTrip)
    ->Name("RoundTrip/relays-port-client-mosquitto")
    ->Iterations(kRoundTripRuns)
    ->Unit(benchmark::kMillisecond);

// Runs call(thread) in a loop on threads threads for about ms; the calls per second, or -1 when
// a call failed.
double CallsPerSecond(uint32_t threads, int ms, const std::function<bool(uint32_t)>& call) {
    std::atomic<bool> go{false}, stop{false}, failed{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!call(t)) {
                    failed = true;
                    break;
                }
                ++n;
            }
            calls += n;
        });
    }
    const double start = Now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop = true;
    for (std::thread& t : pool) t.join();
    const double seconds = (Now() - start) / 1e9;
    return failed ? -1 : static_cast<double>(calls) / seconds;
}

oxqel::bench::Runs gRelayReads, gClientReads[3];
constexpr uint32_t kClientThreads[3] = {1, 4, 16};

// Reads per second of one client with 1, 4 and 16 calling threads, and of the relay client with
// 8, in alternating blocks.
void BM_ReadsPerSecond(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or device did not start");
    oxqel::bench::RelayReadClient relay;
    if (!relay.Connect(s.relayPath, 0)) return state.SkipWithError("relay connect failed");
    CQelSync client;
    RovAddr_ addr = s.deviceAddr;
    auto relayRead = [&](uint32_t slot) {
        uint8_t value[4];
        return relay.Read(slot, value);
    };
    std::atomic<int32_t> failure{0};
    auto clientRead = [&](uint32_t) {
        uint8_t value[4];
        const int32_t r = client.QelSyncReadReq(addr, dev::kIgMemory, 0, 4, value);
        if (r != 0) failure = r;
        return r == 0;
    };
    constexpr int kRounds = 9, kBlockMs = 250;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double r = CallsPerSecond(kRelayThreads, kBlockMs, relayRead);
            if (r < 0) return state.SkipWithError("relay read failed");
            gRelayReads.Add(r);
            for (int i = 0; i < 3; ++i) {
                const double c = CallsPerSecond(kClientThreads[i], kBlockMs, clientRead);
                if (c < 0) return state.SkipWithError(("read failed: 0x" + Hex(failure)).c_str());
                gClientReads[i].Add(c);
            }
        }
    }
    state.counters["relay8_reads_per_s"] = gRelayReads.Median();
    state.counters["client1_reads_per_s"] = gClientReads[0].Median();
    state.counters["client4_reads_per_s"] = gClientReads[1].Median();
    state.counters["client16_reads_per_s"] = gClientReads[2].Median();
}
BENCHMARK(BM_ReadsPerSecond)
    ->Name("ReadsPerSecond/relay-and-client")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A child's loop: reads for ms on one client (or one relay client) after connecting, then
// prints the count.
int RunReadLoop(const std::string& kind, const std::string& target, int ms) {
    uint64_t count = 0;
    uint8_t value[4];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (kind == "client") {
        CQelSync client;
        RovAddr_ device(kNodeId, static_cast<unsigned short>(std::stoul(target)));
        if (client.RovPortConnected() == 0) return 1;
        while (std::chrono::steady_clock::now() < end) {
            if (client.QelSyncReadReq(device, dev::kIgMemory, 0, 4, value) != 0) return 1;
            ++count;
        }
    } else {
        const size_t colon = target.rfind(':');
        oxqel::bench::RelayReadClient relay;
        if (!relay.Connect(target.substr(0, colon),
                           static_cast<uint32_t>(std::stoul(target.substr(colon + 1))))) {
            return 1;
        }
        while (std::chrono::steady_clock::now() < end) {
            if (!relay.Read(0, value)) return 1;
            ++count;
        }
    }
    std::printf("%llu\n", static_cast<unsigned long long>(count));
    return 0;
}

// Starts kProcesses children running RunReadLoop at once and sums their reads per second; -1
// when one failed.
double ProcessesReadsPerSecond(const std::string& folder, const std::string& kind,
                               const std::function<std::string(int)>& target, int ms) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<ChildProcess>());
        const std::string out = folder + "/loop" + std::to_string(i) + ".out";
        if (!children.back()->Start(self, {"--read-loop", kind, target(i), std::to_string(ms)},
                                    out)) {
            return -1;
        }
    }
    double total = 0;
    for (int i = 0; i < kProcesses; ++i) {
        if (children[i]->Wait(ms + 30000) != 0) return -1;
        total += std::stod("0" + ReadFile(folder + "/loop" + std::to_string(i) + ".out"));
    }
    return total / (ms / 1000.0);
}

oxqel::bench::Runs gManyClients, gManyRelays;

// 16 processes with a client each, and 16 with a relay client each (every one with an echo of
// its own), in alternating blocks.
void BM_ManyClients(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError("router or device did not start");
    std::vector<std::unique_ptr<oxqel::bench::Child>> echoes;
    for (int i = 1; i <= kProcesses; ++i) {
        echoes.push_back(std::make_unique<oxqel::bench::Child>());
        if (!echoes.back()->Start(self, {"--raw-echo", s.relayPath, std::to_string(i)})) {
            return state.SkipWithError("relay echo did not start");
        }
    }
    const std::string folder = s.folder.Path();
    auto relayTarget = [&](int i) { return s.relayPath + ":" + std::to_string(i + 1); };
    auto deviceTarget = [&](int) { return std::to_string(s.deviceAddr.port); };
    constexpr int kRounds = 3, kBlockMs = 1500;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double r = ProcessesReadsPerSecond(folder, "relay", relayTarget, kBlockMs);
            const double c = ProcessesReadsPerSecond(folder, "client", deviceTarget, kBlockMs);
            if (r < 0 || c < 0) return state.SkipWithError("a reading process failed");
            gManyRelays.Add(r);
            gManyClients.Add(c);
        }
    }
    state.counters["relay_reads_per_s"] = gManyRelays.Median();
    state.counters["client_reads_per_s"] = gManyClients.Median();
}
BENCHMARK(BM_ManyClients)
    ->Name("ManyClients/16-processes")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The CPU time a process has used, in seconds (every thread, user and system).
double ProcessCpuSeconds(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Keeps this process's store and router folder across a setup that replaces them.
class EnvironmentKept {
public:
    EnvironmentKept() {
        for (const char* name : kNames)
            saved_.push_back(std::getenv(name) ? std::getenv(name) : "");
    }
    ~EnvironmentKept() {
        for (size_t i = 0; i < saved_.size(); ++i) setenv(kNames[i], saved_[i].c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"OX_REGISTRY_FILE", "OX_DEVICE_DIR"};
    std::vector<std::string> saved_;
};

constexpr uint32_t kSpinUs = oxqel::kLowLatencyDefaultUs;
oxqel::bench::Latency gBusyRelay, gLowLatency;
oxqel::bench::Runs gIdleRouterCpu, gIdleDeviceCpu, gIdleClientCpu;
constexpr int kLowLatencyRuns = 5;

// The low-latency mode: a client with the mode on through a router and a device with it on,
// beside the relay whose three ends busy-poll, in alternating blocks; then the share of one
// processor that the router, the device and this process use over 10 s once idle.
void BM_LowLatency(benchmark::State& state) {
    EnvironmentKept kept;
    oxqel::bench::SetupOptions options;
    options.busyRelay = true;
    options.routerOptions = {"--low-latency-us", std::to_string(kSpinUs)};
    options.deviceLowLatency = std::to_string(kSpinUs);
    oxqel::bench::DeviceSetup fast(self, QEL_TEST_DEVICE_PATH, {}, options);
    if (!fast.ok()) return state.SkipWithError("router, device or relay did not start");
    oxqel::bench::RelayReadClient relay;
    if (!relay.Connect(fast.RelayPath(), 0, false))
        return state.SkipWithError("relay connect failed");
    std::vector<double> relayNs, clientNs;
    {
        CQelSync client;
        client.RovSetLowLatency(kSpinUs);
        RovAddr_ device = fast.DeviceAddr();
        uint8_t value[4];
        auto clientRead = [&] {
            return client.QelSyncReadReq(device, dev::kIgMemory, 0, 4, value) == 0;
        };
        for (int i = 0; i < 1000; ++i) {
            if (!relay.ReadBusy(value) || !clientRead())
                return state.SkipWithError("warm-up failed");
        }
        // Each run alternates blocks of the two ways.
        constexpr int kBlock = 500, kBlocksPerRun = 4;
        for (auto _ : state) {
            relayNs.clear();
            clientNs.clear();
            for (int block = 0; block < kBlocksPerRun; ++block) {
                for (int i = 0; i < kBlock; ++i) {
                    const double t = Now();
                    if (!relay.ReadBusy(value)) return state.SkipWithError("relay read failed");
                    relayNs.push_back(Now() - t);
                }
                for (int i = 0; i < kBlock; ++i) {
                    const double t = Now();
                    if (!clientRead()) return state.SkipWithError("read failed");
                    clientNs.push_back(Now() - t);
                }
            }
            gBusyRelay.AddRun(relayNs);
            gLowLatency.AddRun(clientNs);
        }

        // Idle: the client stays connected and the mode stays on, but no message comes.
        fast.StopRelay();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        constexpr double kIdleSeconds = 10;
        const double router0 = ProcessCpuSeconds(fast.RouterPid());
        const double device0 = ProcessCpuSeconds(fast.DevicePid());
        const double client0 = ProcessCpuSeconds(getpid());
        std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
        gIdleRouterCpu.Add((ProcessCpuSeconds(fast.RouterPid()) - router0) / kIdleSeconds * 100);
        gIdleDeviceCpu.Add((ProcessCpuSeconds(fast.DevicePid()) - device0) / kIdleSeconds * 100);
        gIdleClientCpu.Add((ProcessCpuSeconds(getpid()) - client0) / kIdleSeconds * 100);
    }
    oxqel::bench::ShowLatency(state, "busy_relay_", gBusyRelay);
    oxqel::bench::ShowLatency(state, "client_", gLowLatency);
    state.counters["idle_router_cpu_pct"] = gIdleRouterCpu.Median();
    state.counters["idle_device_cpu_pct"] = gIdleDeviceCpu.Median();
    state.counters["idle_client_cpu_pct"] = gIdleClientCpu.Median();
}
BENCHMARK(BM_LowLatency)
    ->Name("RoundTrip/low-latency-and-busy-relay")
    ->Iterations(kLowLatencyRuns)
    ->Unit(benchmark::kMillisecond);

std::atomic<uint64_t> gItems{0};
void CountItem(RovAddr_*, QelNotificationHeader*, uint32_t) {
    gItems.fetch_add(1, std::memory_order_relaxed);
}

// Notification items delivered to a callback: each command has the device send one stream of
// 10 blocks of 100 items.
void BM_NotificationItems(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router or device did not start");
        return;
    }
    CQelSync client;
    QelNotificationAttrib attrib{4, QELTRANS_SERVERONCHANGE, 0, 100, {}};
    uint32_t handle = 0;
    if (client.QelSyncAddDeviceNotificationReq(s.deviceAddr, dev::kIgMemory, 0, &attrib, &CountItem,
                                               0, &handle) != 0) {
        state.SkipWithError("registration failed");
        return;
    }
    constexpr uint32_t kBlocks = 10, kPerBlock = 100;
    std::vector<uint8_t> command(16 + 4 * kPerBlock);
    oxqel::le::Store32(command.data(), kBlocks);
    oxqel::le::Store64(command.data() + 4, 0);
    oxqel::le::Store32(command.data() + 12, kPerBlock);
    for (uint32_t i = 0; i < kPerBlock; ++i)
        oxqel::le::Store32(command.data() + 16 + 4 * i, handle);
    gItems = 0;
    for (auto _ : state) {
        if (client.QelSyncWriteReq(s.deviceAddr, dev::kIgControl, dev::kSendNotifications,
                                   static_cast<uint32_t>(command.size()), command.data()) != 0) {
            state.SkipWithError("command failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(gItems.load()));
    (void)client.QelSyncDelDeviceNotificationReq(s.deviceAddr, handle);
}
BENCHMARK(BM_NotificationItems)->Name("NotificationItems")->UseRealTime();

void Summarize() {
    using Rule = Report::Rule;
    // The broker's faster client is the baseline: its own network thread or a loop in the caller.
    const bool callerLoopFaster = gMqtt[0].p50.Median() <= gMqtt[1].p50.Median();
    const oxqel::bench::Latency& mqtt = gMqtt[callerLoopFaster ? 0 : 1];
    report.Compare(
        "mosquitto round trip p50, client reading in its own loop / in its network thread",
        gMqtt[0].p50, gMqtt[1].p50, "us");
    report.Target("round trip p50, client / mosquitto (QoS 0, the faster client)", gClient.p50,
                  mqtt.p50, "us", Rule::kAtMost, 0.8);
    report.Target("round trip p50, client / relay without hand-off", gClient.p50, gDirect.p50, "us",
                  Rule::kAtMost, 1.0);
    report.Target("round trip p99, client / relay with hand-off", gClient.p99, gRelay.p99, "us",
                  Rule::kAtMost, 1.0);
    report.Target("round trip p50, client / relay with hand-off", gClient.p50, gRelay.p50, "us",
                  Rule::kAtMost, 1.3);
    report.Target("round trip p50, client / plain port", gClient.p50, gPort.p50, "us",
                  Rule::kAtMost, 1.3);
    report.Compare("round trip p50, relay without hand-off / with hand-off", gDirect.p50,
                   gRelay.p50, "us");
    report.Compare("round trip p99, client / mosquitto", gClient.p99, mqtt.p99, "us");
    report.Target("low-latency round trip p50, client / busy-polling relay", gLowLatency.p50,
                  gBusyRelay.p50, "us", Rule::kAtMost, 2.0);
    report.Target("low-latency round trip p99, client / busy-polling relay", gLowLatency.p99,
                  gBusyRelay.p99, "us", Rule::kAtMost, 2.0);
    if (gIdleRouterCpu.Count()) {
        report.Bound("idle with the mode on, router's share of one CPU over 10 s", gIdleRouterCpu,
                     "%", Rule::kAtMost, 1.0);
        report.Bound("idle with the mode on, device's share of one CPU over 10 s", gIdleDeviceCpu,
                     "%", Rule::kAtMost, 1.0);
        report.Bound("idle with the mode on, client process's share of one CPU over 10 s",
                     gIdleClientCpu, "%", Rule::kAtMost, 1.0);
    }
    report.Target("reads/s, client with 16 threads / relay with 8", gClientReads[2], gRelayReads,
                  "reads/s", Rule::kAtLeast, 1.0);
    report.Target("reads/s, client with 4 threads / with 1", gClientReads[1], gClientReads[0],
                  "reads/s", Rule::kAtLeast, 1.0);
    report.Target("reads/s, client with 16 threads / with 4", gClientReads[2], gClientReads[1],
                  "reads/s", Rule::kAtLeast, 1.0);
    report.Compare("reads/s in all, 16 client processes / 16 relay client processes", gManyClients,
                   gManyRelays, "reads/s");
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (const int peer = oxqel::bench::RunRelayPeer(argc, argv); peer >= 0) return peer;
    if (argc == 5 && std::string(argv[1]) == "--read-loop")
        return RunReadLoop(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "--mqtt-answerer")
        return oxqel::bench::RunMqttAnswerer(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    // Started here: the fixture's children die with the thread that started them, and the
    // threads of a multi-threaded benchmark end after each of its runs.
    (void)TheSetup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarize();
    report.Print();
    return 0;
}
