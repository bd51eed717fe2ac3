// The service layer's two hot paths, each a full hop through the layer: a read request encoded
// by the client and decoded into its indication at the server, and a read response encoded by
// the server and decoded into its confirmation at the client. The binding copies each payload
// into a reused message buffer, as a port does; the baselines beside them do only that copy.
#include <benchmark/benchmark.h>
#include <oxqel/services.h>

#include <cstring>
#include <vector>

#include "alloc_counter.h"

namespace {

// A binding whose send operations copy the payload behind a message header in one reused buffer,
// and whose handlers keep what they are given.
class LoopbackQel : public CQel {
public:
    LoopbackQel() : message_(sizeof(RovHead) + 64 * 1024) {}

    int QelRequest(RovAddr_&, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override {
        return Put(id, commandId, len, data);
    }
    int QelForward(RovAddr_&, RovAddr_&, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override {
        return Put(id, commandId, len, data);
    }
    int QelResponse(RovAddr_&, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override {
        return Put(id, commandId, len, data);
    }

    void Indicate(RovAddr_& addr) {
        QelIndication(addr, head_.invokeId, head_.commandId, head_.length, Payload());
    }
    void Confirm(RovAddr_& addr) {
        QelConfirmation(addr, head_.invokeId, head_.commandId, 0, head_.length, Payload());
    }

    void QelReadInd(RovAddr_&, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                    uint32_t len) override {
        sink_ = id + indexGroup + indexOffset + len;
    }
    void QelReadCon(RovAddr_&, uint32_t id, uint32_t result, uint32_t len, void* data) override {
        sink_ = id + result + len;
        benchmark::DoNotOptimize(data);
    }

    uint32_t sink() const { return sink_; }

private:
    uint8_t* Payload() { return message_.data() + sizeof(RovHead); }

    int Put(uint32_t id, uint16_t commandId, uint32_t len, const void* data) {
        head_.invokeId = id;
        head_.commandId = commandId;
        head_.length = len;
        std::memcpy(message_.data(), &head_, sizeof head_);
        if (len != 0) std::memcpy(Payload(), data, len);
        benchmark::ClobberMemory();
        return 0;
    }

    RovHead head_{};
    std::vector<uint8_t> message_;
    uint32_t sink_ = 0;
};

void BM_ReadRequestToIndication(benchmark::State& state) {
    LoopbackQel qel;
    RovAddr_ addr(RovNetId_{{10, 1, 2, 3, 1, 1}}, 851);
    uint32_t id = 0;
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qel.QelReadReq(addr, ++id, 0x4020, 0, 4));
        qel.Indicate(addr);
    }
    benchmark::DoNotOptimize(qel.sink());
}
BENCHMARK(BM_ReadRequestToIndication);

void BM_ReadResponseToConfirmation(benchmark::State& state) {
    LoopbackQel qel;
    RovAddr_ addr(RovNetId_{{10, 1, 2, 3, 1, 1}}, 32905);
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    const auto len = static_cast<uint32_t>(data.size());
    uint32_t id = 0;
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qel.QelReadRes(addr, ++id, 0, len, data.data()));
        qel.Confirm(addr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
    benchmark::DoNotOptimize(qel.sink());
}
BENCHMARK(BM_ReadResponseToConfirmation)->Arg(4)->Arg(256)->Arg(4096);

// Baselines: the copies into the message that any binding makes, and nothing else.
void BM_Baseline_CopyReadRequest(benchmark::State& state) {
    std::vector<uint8_t> message(sizeof(RovHead) + 12);
    const uint8_t payload[sizeof(RovHead) + 12] = {0x20, 0x40, 0, 0, 0, 0, 0, 0, 4};
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        std::memcpy(message.data(), payload, sizeof payload);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Baseline_CopyReadRequest);

void BM_Baseline_CopyReadResponse(benchmark::State& state) {
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> message(sizeof(RovHead) + 8 + len);
    const std::vector<uint8_t> data(len, 0x5A);
    oxqel::bench::AllocationsPerOp allocs(state);
    for (auto _ : state) {
        std::memcpy(message.data() + sizeof(RovHead) + 8, data.data(), len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_Baseline_CopyReadResponse)->Arg(4)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
