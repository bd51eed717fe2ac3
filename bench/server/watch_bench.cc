// QelUpdateWatches over 10 000 watches of 4 bytes spread over 10 clients, beside a baseline
// measured in the same run, update by update in alternation:
//   Cyclic        every watch delivers at every update (server cycle within the time base)
//   OnChange/N    on-change watches of which N in 10 000 change per update
// The baseline is a plain loop doing the same work: it reads each value, compares it with its
// copy where on-change, builds the same streams in a buffer of the same size and hands each to
// the same send operation. Counters: ns per watch per update for both, bytes sent per update
// (the same for both), heap allocations per update. Arg 1 lets the binding serve QelAlloc from
// one kept block, so the allocations left are the watch code's own.
#include <benchmark/benchmark.h>
#include <oxqel/watch.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_counter.h"
#include "task_server.h"

namespace {

constexpr uint32_t kGroup = oxqel::bench::kTaskGroup;
constexpr uint32_t kWatches = 10000;
constexpr uint32_t kClients = 10;
constexpr uint32_t kTimeBase = 10000;
constexpr uint32_t kBufferSize = 4096 + 25;

using oxqel::bench::Sink;
using BenchServer = oxqel::bench::TaskServer;

RovAddr_ ClientAddr(uint32_t c) {
    return RovAddr_(RovNetId_{{10, 0, 0, static_cast<uint8_t>(c + 1), 1, 1}}, 33000);
}

// The careful plain loop: per client a stream buffer, per watch its offset, handle and copy.
class Baseline {
public:
    Baseline(const std::vector<uint8_t>& values, Sink& sink, bool onChange)
        : values_(values), sink_(sink), onChange_(onChange) {
        for (uint32_t c = 0; c < kClients; ++c) {
            clients_[c].stream.resize(4 + kBufferSize);
        }
        for (uint32_t i = 0; i < kWatches; ++i) {
            Watch w{i + 1, 4 * i, {}};
            std::memcpy(w.previous, values.data() + w.offset, 4);
            if (onChange_) {
                for (uint8_t& b : w.previous) b = static_cast<uint8_t>(~b);
            }
            clients_[i % kClients].watches.push_back(w);
        }
    }

    void Update(int64_t time) {
        for (Client& c : clients_) {
            uint8_t* const stream = c.stream.data() + 4;  // room for the length word
            uint32_t blocks = 0;
            uint32_t block = 4;
            uint32_t fill = block + 12;
            uint32_t items = 0;
            std::memcpy(stream + block, &time, 8);
            for (Watch& w : c.watches) {
                if (fill + 8 + 4 > kBufferSize) {
                    Close(stream, blocks, block, fill, items);
                    Flush(c, blocks, block);
                    std::memcpy(stream + block, &time, 8);
                    fill = block + 12;
                }
                uint8_t* item = stream + fill;
                std::memcpy(item + 8, values_.data() + w.offset, 4);
                if (onChange_) {
                    if (std::memcmp(item + 8, w.previous, 4) == 0) continue;
                    std::memcpy(w.previous, item + 8, 4);
                }
                std::memcpy(item, &w.handle, 4);
                const uint32_t size = 4;
                std::memcpy(item + 4, &size, 4);
                fill += 12;
                ++items;
            }
            Close(stream, blocks, block, fill, items);
            if (blocks != 0) Flush(c, blocks, block);
        }
    }

private:
    struct Watch {
        uint32_t handle;
        uint32_t offset;
        uint8_t previous[4];
    };
    struct Client {
        std::vector<uint8_t> stream;
        std::vector<Watch> watches;
    };

    static void Close(uint8_t* stream, uint32_t& blocks, uint32_t& block, uint32_t fill,
                      uint32_t& items) {
        if (items == 0) return;
        std::memcpy(stream + block + 8, &items, 4);
        ++blocks;
        block = fill;
        items = 0;
    }
    void Flush(Client& c, uint32_t& blocks, uint32_t& block) {
        uint8_t* p = c.stream.data();
        const uint32_t length = block;
        std::memcpy(p, &length, 4);
        std::memcpy(p + 4, &blocks, 4);
        sink_.Send(4 + length, p);
        blocks = 0;
        block = 4;
    }

    const std::vector<uint8_t>& values_;
    Sink& sink_;
    bool onChange_;
    Client clients_[kClients];
};

using Clock = std::chrono::steady_clock;

// changesPerUpdate < 0: cyclic watches; otherwise on-change watches of which that many change.
void RunUpdates(benchmark::State& state, int changesPerUpdate) {
    const bool onChange = changesPerUpdate >= 0;
    std::vector<uint8_t> values(4 * kWatches);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> baselineValues = values;

    Sink serverSink, baselineSink;
    BenchServer server(values, serverSink, state.range(0) != 0);
    if (server.InitWatchServer(kTimeBase, 1) != 0) {
        state.SkipWithError("InitWatchServer failed");
        return;
    }
    for (uint32_t i = 0; i < kWatches; ++i) {
        RovAddr_ addr = ClientAddr(i % kClients);
        QelNotificationAttrib attrib{
            4, onChange ? QELTRANS_SERVERONCHANGE : QELTRANS_SERVERCYCLE, 0, kTimeBase, {}};
        uint32_t handle = 0;
        if (server.QelAddWatch(addr, 0, kGroup, 4 * i, attrib, handle, 0, 0) != 0) {
            state.SkipWithError("QelAddWatch failed");
            return;
        }
    }
    Baseline baseline(baselineValues, baselineSink, onChange);

    // Two updates first: the on-change watches deliver their first values, and every buffer has
    // its size.
    for (int warm = 0; warm < 2; ++warm) {
        server.now += kTimeBase;
        server.QelUpdateWatches(server.now, 0);
        baseline.Update(server.now);
    }

    uint64_t serverNs = 0, baselineNs = 0, allocations = 0, updates = 0;
    serverSink.bytes = baselineSink.bytes = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        // Different values change each update, spread over all clients.
        for (int j = 0; j < changesPerUpdate; ++j) {
            const uint32_t i = (static_cast<uint32_t>(j) * 101 + round) % kWatches;
            ++values[4 * i];
            ++baselineValues[4 * i];
        }
        ++round;
        server.now += kTimeBase;
        const uint64_t before = oxqel::bench::AllocationCount();
        const auto t0 = Clock::now();
        server.QelUpdateWatches(server.now, 0);
        const auto t1 = Clock::now();
        allocations += oxqel::bench::AllocationCount() - before;
        baseline.Update(server.now);
        const auto t2 = Clock::now();
        serverNs += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        baselineNs += std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
        ++updates;
    }
    const double perWatch = static_cast<double>(updates) * kWatches;
    state.counters["ns_per_watch"] = static_cast<double>(serverNs) / perWatch;
    state.counters["baseline_ns_per_watch"] = static_cast<double>(baselineNs) / perWatch;
    state.counters["bytes_per_update"] = static_cast<double>(serverSink.bytes) / updates;
    state.counters["baseline_bytes_per_update"] = static_cast<double>(baselineSink.bytes) / updates;
    state.counters["allocs_per_update"] = static_cast<double>(allocations) / updates;
}

void BM_Cyclic(benchmark::State& state) { RunUpdates(state, -1); }
BENCHMARK(BM_Cyclic)->ArgName("keptSendBlock")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OnChange_100(benchmark::State& state) { RunUpdates(state, 100); }
BENCHMARK(BM_OnChange_100)->ArgName("keptSendBlock")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OnChange_0(benchmark::State& state) { RunUpdates(state, 0); }
BENCHMARK(BM_OnChange_0)->ArgName("keptSendBlock")->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
