// The server of the typed client's benchmarks, run as its own process: a CQelR3 whose table holds
// kValues UDINT symbols BENCH.V00000 ... in its memory, and a task that changes them and samples
// the watches every cycle (10 ms; a write of 4 bytes to kIgControl sets it in microseconds).
//   client_bench_server       prints "ready <port>" once it serves; SIGTERM ends it
#include "client_bench_server.h"

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>
#include <oxqel/symbol_builder.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "oxqel/internal/signals.h"

namespace {

namespace cb = oxqel::bench::client;

// Indications and the task's cycle exclude one another, as a runtime serves its clients between
// the cycles of its task.
class Server : public CQelR3 {
public:
    Server() : CQelR3(0, 0, "clientbench"), memory_(cb::kValues * 4, 0) {
        (void)InitWatchServer(cb::kTimeBase, 1);
        downloaded_ = Download();
        if (downloaded_ == 0) (void)RovConnect(0xFFFF, 4096, 80);
    }
    ~Server() override {
        stop_ = true;
        if (task_.joinable()) task_.join();
        (void)RovDisconnect();
    }
    uint32_t Downloaded() const { return downloaded_; }

    void StartTask() {
        task_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!stop_.load()) {
                {
                    std::lock_guard cycle(cycle_);
                    for (uint32_t i = 0; i < cb::kValues; ++i) {
                        oxqel::le::Store32(&memory_[4 * i], oxqel::le::Load32(&memory_[4 * i]) + 1);
                    }
                    (void)QelUpdateWatches(0, 0);
                }
                // A task that falls behind waits a cycle all the same: the indications get the
                // lock.
                const auto now = std::chrono::steady_clock::now();
                next = std::max(next + std::chrono::microseconds(cycleUs_.load()),
                                now + std::chrono::microseconds(1));
                std::this_thread::sleep_until(next);
            }
        });
    }

    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs,
                                        uint32_t& length) override {
        if (iGroup != cb::kIgMemory || iOffs >= memory_.size()) return nullptr;
        length = std::min<uint32_t>(length, static_cast<uint32_t>(memory_.size() - iOffs));
        return &memory_[iOffs];
    }
    void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len, void* data) override {
        if (indexGroup != cb::kIgControl)
            return CQelR3::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
        if (len != 4) return (void)QelWriteRes(addr, id, oxqel::kQelErrInvalidSize);
        cycleUs_ = std::max<uint32_t>(1, oxqel::le::Load32(data));
        (void)QelWriteRes(addr, id, 0);
    }

protected:
    void QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                       void* payload) override {
        std::lock_guard cycle(cycle_);
        CQelR3::QelIndication(addr, id, commandId, length, payload);
    }
    void QelConfirmation(RovAddr_& addr, uint32_t id, uint16_t commandId, int32_t errorCode,
                         uint32_t length, void* payload) override {
        std::lock_guard cycle(cycle_);
        CQelR3::QelConfirmation(addr, id, commandId, errorCode, length, payload);
    }

private:
    uint32_t Download() {
        oxqel::SymbolTableBuilder b;
        for (uint32_t i = 0; i < cb::kValues; ++i)
            b.Symbol(cb::ValueName(i), "UDINT", cb::kIgMemory, 4 * i);
        b.SetMaxDynSymbols(1000);
        oxqel::SymbolTableBuilder::Result table = b.Build();
        if (table.code != 0) return table.code;
        auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(table.block.data());
        const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(header);
        uint8_t* symbols = table.block.data() + sizeof h;
        OxQelSymbolData* data = AllocSymbolData(header, symbols, symbols + h.nSymSize);
        return data != nullptr ? QelSymbolDownload(data) : oxqel::kQelErrNoMemory;
    }

    uint32_t downloaded_ = 0;
    std::vector<uint8_t> memory_;
    std::mutex cycle_;
    std::atomic<uint32_t> cycleUs_{10000};
    std::thread task_;
    std::atomic<bool> stop_{false};
};

}  // namespace

int main() {
    oxqel::BlockSignals({SIGTERM, SIGINT});
    Server server;
    if (server.Downloaded() != 0 || server.RovPortConnected() != 1) {
        std::fprintf(stderr, "client_bench_server: cannot serve (0x%x, error %u)\n",
                     server.Downloaded(), server.RovGetLastError());
        return 1;
    }
    server.StartTask();
    std::printf("ready %u\n", server.RovGetPort());
    std::fflush(stdout);
    (void)oxqel::WaitForSignal({SIGTERM, SIGINT});
    return 0;
}
