// oxbridge end to end: a real oxrouter, the soft PLC with 10 000 more values that all change every
// 10 ms cycle (oxsoftplc --values 10000 --cycle 10), a local mosquitto on a free port, the
// oxbridge program, and a subscriber in this process. Measured in the same run, in turns:
//   changed values from the server through the bridge to the broker, counted at the subscriber,
//   held to at least 100 000 per second and to 0.8 x a plain libmosquitto publisher sending the
//   same payloads (retained, QoS 0) to the same broker, in turns with the bridge (the soft PLC
//   stopped meanwhile, so the broker serves one of them at a time);
//   a change of a value (MAIN.COUNTER of a second soft PLC, every 10 ms) from its arrival at the
//   bridge to the subscriber, p50 held to 2 ms: the arrival is taken by a client of this process
//   watching the same value, which the server notifies in the same cycle; beside it the same
//   notification published by this process's own plain libmosquitto publisher at its arrival.
#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <oxqel/client.h>
#include <oxqel/config.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "oxbridge/broker_process.h"
#include "payloads.h"
#include "platform/wait_until.h"

namespace {

using oxqel::bench::Report;
using oxqel::test::ChildProcess;
using oxqel::test::ReadFile;
using oxqel::test::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr RovNetId_ kNode = {{10, 9, 8, 7, 1, 1}};
constexpr int kValues = 10000;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kMeasure = std::chrono::seconds(2);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A program of the build as a child, started once it printed `ready` (or at once).
bool StartChild(ChildProcess& child, const std::string& out, const std::string& program,
                const std::vector<std::string>& args, const std::string& ready) {
    if (!child.Start(
            "/bin/sh",
            [&] {
                std::vector<std::string> a = {"-c", "exec \"$@\" 2>&1", "sh", program};
                a.insert(a.end(), args.begin(), args.end());
                return a;
            }(),
            out)) {
        return false;
    }
    return WaitUntil([&] { return ReadFile(out).find(ready) != std::string::npos; });
}

// The subscriber: counts what arrives under each prefix, and for the latency the time each
// counter value arrived under it.
struct Subscriber {
    mosquitto* mosq = nullptr;
    std::atomic<uint64_t> bridged{0}, plain{0};
    std::mutex lock;
    std::map<std::string, std::map<int64_t, Clock::time_point>> counterAt;  // by prefix

    bool Connect(int port) {
        mosq = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(mosq,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           static_cast<Subscriber*>(self)->Got(m);
                                       });
        if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return false;
        for (const char* t : {"bench/#", "plain/#", "lat/#", "plainlat/#"})
            mosquitto_subscribe(mosq, nullptr, t, 0);
        return mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
    }
    void Got(const mosquitto_message* m) {
        const std::string_view topic(m->topic);
        if (topic.starts_with("bench/")) {
            bridged.fetch_add(1, std::memory_order_relaxed);
        } else if (topic.starts_with("plain/")) {
            plain.fetch_add(1, std::memory_order_relaxed);
        } else if (topic.ends_with("/MAIN.COUNTER")) {
            const auto now = Clock::now();
            const std::string payload(static_cast<const char*>(m->payload), m->payloadlen);
            const size_t at = payload.find("\"value\":");
            if (at == std::string::npos || m->retain) return;
            std::lock_guard<std::mutex> hold(lock);
            counterAt[std::string(topic.substr(0, topic.find('/')))]
                     [std::stoll(payload.substr(at + 8))] = now;
        }
    }
    ~Subscriber() {
        if (!mosq) return;
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, true);
        mosquitto_destroy(mosq);
    }
};

// The baseline: a plain libmosquitto publisher on its own network thread, as a careful program
// would write one: TCP_NODELAY, and at most a window of messages handed to the library and not
// yet written, so that it never outruns the broker by more.
struct PlainPublisher {
    static constexpr int kWindow = 1024;
    mosquitto* mosq = nullptr;
    std::mutex lock;
    std::condition_variable room;
    int unwritten = 0;

    bool Connect(int port) {
        mosq = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int) {
            auto* p = static_cast<PlainPublisher*>(self);
            {
                std::lock_guard<std::mutex> hold(p->lock);
                --p->unwritten;
            }
            p->room.notify_one();
        });
        return mosquitto_connect(mosq, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
    }
    bool Publish(const std::string& topic, const std::string& payload) {
        {
            std::unique_lock<std::mutex> hold(lock);
            room.wait(hold, [&] { return unwritten < kWindow; });
            ++unwritten;
        }
        return mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 0, true) == MOSQ_ERR_SUCCESS;
    }
    ~PlainPublisher() {
        if (!mosq) return;
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, true);
        mosquitto_destroy(mosq);
    }
};

// Everything the benchmarks use, for the whole run.
struct Setup {
    oxqel::test::TempFolder folder;
    std::unique_ptr<oxqel::test::RouterProcess> router;
    ChildProcess manyValues, counter, bridgeMany, bridgeCounter;
    oxqel::bridge::test::Broker broker{folder.Path()};
    Subscriber sub;
    PlainPublisher plain;
    std::unique_ptr<oxqel::Client> many;  // the soft PLC of many values: RUN and STOP
    bool ok = false;

    Setup() {
        router = std::make_unique<oxqel::test::RouterProcess>(folder.Path());
        if (!OrxRegWriteLocalMachineId(kNode) || !router->Start() || !broker.Start()) return;
        const std::string f = folder.Path();
        if (!StartChild(manyValues, f + "/plc851.out", OXSOFTPLC_PATH,
                        {"--values", std::to_string(kValues), "--cycle", "10"}, "serving on") ||
            !StartChild(counter, f + "/plc852.out", OXSOFTPLC_PATH, {"--port", "852"},
                        "serving on")) {
            return;
        }
        auto client = oxqel::Client::Open({"851"});
        if (!client.ok() || !(*client)->WriteControl(6).ok()) return;  // STOP until measured
        many = std::move(*client);
        const auto config = [&](const std::string& prefix, const std::string& target,
                                const std::string& what) {
            const std::string path = f + "/" + prefix + ".json";
            std::ofstream(path) << R"({"broker": {"host": "127.0.0.1", "port": )" << broker.Port()
                                << R"(, "client_id": ")" << prefix << R"("}, "prefix": ")" << prefix
                                << R"(", "targets": [{"target": ")" << target
                                << R"(", "variables": [)" << what << "]}]}";
            return path;
        };
        if (!sub.Connect(broker.Port()) || !plain.Connect(broker.Port()) ||
            !StartChild(bridgeMany, f + "/bridge-many.out", OXBRIDGE_PATH,
                        {config("bench", "851", R"({"patterns": ["MAIN.VALUE_*"]})")},
                        "target 851: online") ||
            !StartChild(bridgeCounter, f + "/bridge-counter.out", OXBRIDGE_PATH,
                        {config("lat", "852", R"({"names": ["MAIN.COUNTER"]})")},
                        "target 852: online")) {
            return;
        }
        ok = true;
    }
    ~Setup() {
        for (ChildProcess* c : {&bridgeMany, &bridgeCounter, &manyValues, &counter}) {
            c->Signal(SIGTERM);
            c->Wait(10000);
        }
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

oxqel::bench::Runs gBridgeRate, gPlainRate;
// The changes, in the order they came, make this many runs of each side.
constexpr size_t kLatencyRuns = 5;
oxqel::bench::Latency gBridgeLatency, gPlainLatency;
size_t gSamples = 0;

// Counts what arrives under a prefix after the warm-up, per second.
double RateOf(std::atomic<uint64_t>& counted) {
    std::this_thread::sleep_for(kWarmUp);
    const uint64_t before = counted.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    return static_cast<double>(counted.load() - before) / Seconds(Clock::now() - start);
}

// Waits until nothing more arrives under a prefix: the broker is idle for the next block.
void Drain(std::atomic<uint64_t>& counted) {
    uint64_t last = counted.load();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t now = counted.load();
        if (now == last) return;
        last = now;
    }
}

void BM_ChangedValuesToTheBroker(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router, soft PLC, broker or bridge did not start");
        return;
    }
    // The baseline's payloads: the bridge's form, the values of a few cycles, formatted before.
    std::vector<std::string> topics;
    for (int i = 1; i <= kValues; ++i)
        topics.push_back("plain/10.9.8.7.1.1/851/MAIN.VALUE_" + std::to_string(i));
    std::vector<std::string> payloads;
    const std::string ts = oxqel::bridge::UtcIsoTime(oxqel::bridge::NowStamp());
    for (int i = 0; i < 4 * kValues; ++i) {
        payloads.push_back(oxqel::bridge::ValuePayload(
            oxqel::Value::Real(std::sin(i * 0.001)).ToJson(), ts, oxqel::bridge::Quality::kGood));
    }
    std::vector<double> bridge, plain;
    for (auto _ : state) {
        if (!s.many->WriteControl(5).ok()) {  // RUN: every value changes every cycle
            state.SkipWithError("the soft PLC did not start its task");
            return;
        }
        bridge.push_back(RateOf(s.sub.bridged));
        (void)s.many->WriteControl(6);
        Drain(s.sub.bridged);

        std::atomic<bool> stop{false};
        std::thread publisher([&] {
            for (size_t n = 0; !stop; ++n) {
                if (!s.plain.Publish(topics[n % kValues], payloads[n % payloads.size()])) break;
            }
        });
        plain.push_back(RateOf(s.sub.plain));
        stop = true;
        publisher.join();
        Drain(s.sub.plain);
    }
    gBridgeRate = oxqel::bench::RunsOf(bridge);
    gPlainRate = oxqel::bench::RunsOf(plain);
    state.counters["bridge_values_per_s"] = gBridgeRate.Median();
    state.counters["plain_values_per_s"] = gPlainRate.Median();
}
BENCHMARK(BM_ChangedValuesToTheBroker)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ChangeToSubscriber(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("router, soft PLC, broker or bridge did not start");
        return;
    }
    auto client = oxqel::Client::Open({"852"});
    if (!client.ok()) {
        state.SkipWithError("no client for the second soft PLC");
        return;
    }
    std::mutex lock;
    std::map<int64_t, Clock::time_point> arrived;
    const std::string plainTopic = "plainlat/10.9.8.7.1.1/852/MAIN.COUNTER";
    auto watch = (*client)->Watch(
        {"MAIN.COUNTER"}, oxqel::WatchOptions::OnChange(), [&](const oxqel::WatchEvent& e) {
            if (e.kind != oxqel::WatchEvent::Kind::kValue) return;
            const auto now = Clock::now();
            {
                std::lock_guard<std::mutex> hold(lock);
                arrived[static_cast<int64_t>(e.value.AsUInt())] = now;
            }
            // The baseline: the same payload, published at once by a plain publisher.
            const std::string json = e.value.ToJson();
            (void)s.plain.Publish(plainTopic, oxqel::bridge::ValuePayload(
                                                  json, oxqel::bridge::UtcIsoTime(e.timeStamp),
                                                  oxqel::bridge::Quality::kGood));
        });
    if (!watch.ok()) {
        state.SkipWithError("cannot watch the counter");
        return;
    }
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watch->reset();
    // Each change's delay in nanoseconds, in the order the changes came (the counter's).
    const auto latencies = [&](const std::string& prefix) {
        std::vector<double> ns;
        std::lock_guard<std::mutex> a(lock), b(s.sub.lock);
        for (const auto& [value, at] : s.sub.counterAt[prefix]) {
            const auto it = arrived.find(value);
            if (it != arrived.end()) ns.push_back(Ms(at - it->second) * 1e6);
        }
        return ns;
    };
    const std::vector<double> bridged = latencies("lat"), plain = latencies("plainlat");
    if (bridged.empty() || plain.empty()) {
        state.SkipWithError("no change reached the subscriber");
        return;
    }
    gSamples = bridged.size();
    gBridgeLatency.AddRuns(bridged, kLatencyRuns);
    gPlainLatency.AddRuns(plain, kLatencyRuns);
    oxqel::bench::ShowLatency(state, "bridge_", gBridgeLatency);
    oxqel::bench::ShowLatency(state, "plain_", gPlainLatency);
}
BENCHMARK(BM_ChangeToSubscriber)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    mosquitto_lib_init();
    Report report;
    benchmark::Initialize(&argc, argv);
    (void)TheSetup();  // the children die with the thread that started them
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report.Target(
        "changed values from one server through oxbridge to a local broker, beside a plain "
        "libmosquitto publisher of the same payloads",
        gBridgeRate, gPlainRate, "values/s", Report::Rule::kAtLeast, 0.8);
    report.Bound("changed values from one server through oxbridge to a local broker", gBridgeRate,
                 "values/s", Report::Rule::kAtLeast, 100000);
    report.Bound("a change from its arrival at the bridge to a subscriber, p50", gBridgeLatency.p50,
                 "us", Report::Rule::kAtMost, 2000);
    report.Compare("the same, p50, beside a plain publisher at the arrival", gBridgeLatency.p50,
                   gPlainLatency.p50, "us");
    report.Compare("the same, p99, beside a plain publisher at the arrival", gBridgeLatency.p99,
                   gPlainLatency.p99, "us");
    report.Note("changes measured: " + std::to_string(gSamples));
    report.Print();
    return 0;
}
