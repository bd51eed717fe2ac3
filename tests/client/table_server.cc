// A server for the typed client's tests whose table changes on command: a CQelR3 on a router
// port that holds the first of two tables and, on a write to kIgControl, downloads the other one
// into itself (a fresh download: a new symbol version, every handle renumbered), as a runtime
// does when a new program is loaded. A task samples the watches every 10 ms.
//   table_server          prints "ready <port>" once it serves; SIGTERM ends it
//
//   first table:  T.X UDINT at 0 (value 1), T.Y UDINT at 4 (value 2)
//   second table: T.A UDINT at 8 (value 3), T.X UDINT at 0, T.Y UDINT at 12 (value 4)
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>
#include <oxqel/symbol_builder.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "client/table_server_protocol.h"
#include "oxqel/internal/signals.h"

namespace {

namespace ts = oxqel::test::tableserver;

class Server : public CQelR3 {
public:
    Server() : CQelR3(0, 0, "tables") {
        for (uint32_t i = 0; i < 4; ++i) oxqel::le::Store32(&memory_[4 * i], i + 1);
        (void)InitWatchServer(100000, 1);
        downloaded_ = Download(false);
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
            while (!stop_) {
                {
                    std::lock_guard<std::recursive_mutex> hold(lock_);
                    (void)QelUpdateWatches(0, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }

    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs,
                                        uint32_t& length) override {
        if (iGroup != ts::kIgMemory || iOffs >= sizeof memory_) return nullptr;
        length = std::min<uint32_t>(length, static_cast<uint32_t>(sizeof memory_ - iOffs));
        return &memory_[iOffs];
    }
    void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len, void* data) override {
        if (indexGroup != ts::kIgControl)
            return CQelR3::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
        (void)QelWriteRes(addr, id, Download(true));
    }

protected:
    void RovReceive(RovCmd* cmd) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        CQelR3::RovReceive(cmd);
    }

private:
    uint32_t Download(bool second) {
        oxqel::SymbolTableBuilder b;
        if (second) b.Symbol("T.A", "UDINT", ts::kIgMemory, 8);
        b.Symbol("T.X", "UDINT", ts::kIgMemory, 0);
        b.Symbol("T.Y", "UDINT", ts::kIgMemory, second ? 12 : 4);
        b.SetMaxDynSymbols(100);
        oxqel::SymbolTableBuilder::Result table = b.Build();
        if (table.code != 0) return table.code;
        auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(table.block.data());
        const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(header);
        uint8_t* symbols = table.block.data() + sizeof h;
        OxQelSymbolData* data = AllocSymbolData(header, symbols, symbols + h.nSymSize);
        return data != nullptr ? QelSymbolDownload(data) : oxqel::kQelErrNoMemory;
    }

    uint32_t downloaded_ = 0;
    uint8_t memory_[16] = {};
    std::recursive_mutex lock_;
    std::thread task_;
    std::atomic<bool> stop_{false};
};

}  // namespace

int main() {
    oxqel::BlockSignals({SIGTERM, SIGINT});
    Server server;
    if (server.Downloaded() != 0 || server.RovPortConnected() != 1) {
        std::fprintf(stderr, "table_server: cannot serve (0x%x)\n", server.Downloaded());
        return 1;
    }
    server.StartTask();
    std::printf("ready %u\n", server.RovGetPort());
    std::fflush(stdout);
    (void)oxqel::WaitForSignal({SIGTERM, SIGINT});
    return 0;
}
