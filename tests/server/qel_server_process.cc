// The server of the end-to-end tests, run as its own process: a soft-PLC in miniature. Its
// memory holds the variables of a table it downloads into itself; a task thread counts a counter
// and samples the watches every cycle. See server_process_protocol.h.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>
#include <oxqel/symbol_builder.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "oxqel/internal/signals.h"
#include "server_process_protocol.h"

namespace {

namespace proc = oxqel::test::serverproc;

// Indications, confirmations and the task's cycle exclude one another, as a runtime serves its
// clients between the cycles of its task: the task writes the memory and updates the watches,
// the indications read and write the memory and register watches. A task whose cycles run back
// to back (a period shorter than its work) still lets a waiting handler in between two cycles.
template <class Binding>
class Plc : public Binding {
public:
    Plc(std::chrono::microseconds cycle, unsigned short port)
        : Binding(port, 0, "plc"), memory_(proc::kMemorySize, 0), cycle_time_(cycle.count()) {
        for (uint32_t i = 0; i < proc::kValues; ++i) {
            oxqel::le::Store32(&memory_[proc::kValuesOffset + 4 * i], 1000 + i);
        }
        (void)this->InitWatchServer(proc::kCycle, 1);
        downloaded_ = Download();
        if (downloaded_ == 0) (void)this->RovConnect(0xFFFF, 4096, 80);
    }
    // 0 once the table is held, else why not.
    uint32_t Downloaded() const { return downloaded_; }
    ~Plc() override {
        StopTask();
        if constexpr (std::is_base_of_v<CQelWnd, Binding>) {
            this->RovCloseWnd();
        } else {
            (void)this->RovDisconnect();
        }
    }

    // Cycles start one period apart, however long a cycle takes.
    void StartTask() {
        task_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!stop_.load()) {
                {
                    std::lock_guard cycle(cycle_);
                    const uint32_t n = oxqel::le::Load32(&memory_[proc::kCounterOffset]);
                    oxqel::le::Store32(&memory_[proc::kCounterOffset], n + 1);
                    (void)this->QelUpdateWatches(0, 0);
                }
                while (handlersWaiting_.load() > 0 && !stop_.load()) std::this_thread::yield();
                next += std::chrono::microseconds(cycle_time_.load());
                std::this_thread::sleep_until(next);
            }
        });
    }
    void StopTask() {
        stop_ = true;
        if (task_.joinable()) task_.join();
    }
    bool Draining() const { return draining_; }

    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs,
                                        uint32_t& length) override {
        if (iGroup != proc::kIgMemory || iOffs >= memory_.size()) return nullptr;
        length = std::min<uint32_t>(length, static_cast<uint32_t>(memory_.size() - iOffs));
        return &memory_[iOffs];
    }
    void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len, void* data) override {
        if (indexGroup != proc::kIgControl) {
            return Binding::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
        }
        if (indexOffset == proc::kLog) {
            const std::string text(static_cast<const char*>(data), len);
            (void)this->QelWriteRes(addr, id, this->QelReportLog(0x14, "%s", text.c_str()));
        } else if (indexOffset == proc::kSetCycle && len == 4) {
            cycle_time_ = std::max<uint32_t>(1, oxqel::le::Load32(data));
            (void)this->QelWriteRes(addr, id, 0);
        } else if (indexOffset == proc::kStopDraining && std::is_base_of_v<CQelWnd, Binding>) {
            (void)this->QelWriteRes(addr, id, 0);
            draining_ = false;
        } else {
            (void)this->QelWriteRes(addr, id, oxqel::kQelErrInvalidIndexOffset);
        }
    }

protected:
    void QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                       void* payload) override {
        BetweenCycles turn(*this);
        Binding::QelIndication(addr, id, commandId, length, payload);
    }
    void QelConfirmation(RovAddr_& addr, uint32_t id, uint16_t commandId, int32_t errorCode,
                         uint32_t length, void* payload) override {
        BetweenCycles turn(*this);
        Binding::QelConfirmation(addr, id, commandId, errorCode, length, payload);
    }

private:
    // A handler's turn: the task waits after its cycle until the handler has the lock.
    class BetweenCycles {
    public:
        explicit BetweenCycles(Plc& plc) : plc_(plc) {
            ++plc_.handlersWaiting_;
            plc_.cycle_.lock();
            --plc_.handlersWaiting_;
        }
        ~BetweenCycles() { plc_.cycle_.unlock(); }
        BetweenCycles(const BetweenCycles&) = delete;
        BetweenCycles& operator=(const BetweenCycles&) = delete;

    private:
        Plc& plc_;
    };

    uint32_t Download() {
        oxqel::SymbolTableBuilder b;
        b.Struct("ST_POINT").Member("X", "DINT").Member("Y", "DINT");
        b.Symbol("MAIN.COUNTER", "DINT", proc::kIgMemory, proc::kCounterOffset);
        b.Symbol("MAIN.VALUE", "DINT", proc::kIgMemory, proc::kValueOffset)
            .Comment("set by clients");
        b.Symbol("MAIN.POINT", "ST_POINT", proc::kIgMemory, proc::kPointOffset);
        b.Array("ARR_T", "INT", {{1, 4}});
        b.Symbol("MAIN.ARR", "ARR_T", proc::kIgMemory, proc::kArrayOffset);
        b.Symbol("MAIN.LOCKED", "DINT", proc::kIgMemory, proc::kLockedOffset).ReadOnly();
        for (uint32_t i = 0; i < proc::kValues; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "MAIN.V%03u", i);
            b.Symbol(name, "DINT", proc::kIgMemory, proc::kValuesOffset + 4 * i);
        }
        b.SetMaxDynSymbols(proc::kMaxDynSymbols);
        oxqel::SymbolTableBuilder::Result table = b.Build();
        if (table.code != 0) return table.code;
        auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(table.block.data());
        const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(header);
        uint8_t* symbols = table.block.data() + sizeof h;
        OxQelSymbolData* data = this->AllocSymbolData(header, symbols, symbols + h.nSymSize);
        return data != nullptr ? this->QelSymbolDownload(data) : oxqel::kQelErrNoMemory;
    }

    uint32_t downloaded_ = 0;
    std::vector<uint8_t> memory_;
    std::mutex cycle_;
    std::atomic<int> handlersWaiting_{0};
    std::atomic<int64_t> cycle_time_;  // microseconds
    std::thread task_;
    std::atomic<bool> stop_{false};
    bool draining_ = true;  // the main thread's, as are the handlers of a window port
};

int Usage(FILE* to, int code) {
    std::fprintf(to, "usage: qel_server_process r3|wnd [--port N]\n");
    return code;
}

// Serves until SIGTERM: the loop's hand-overs while the server drains, SIGUSR1 as a log report.
template <class Binding>
int Serve(int signals, std::chrono::microseconds cycle, unsigned short port) {
    Plc<Binding> plc(cycle, port);
    if (plc.Downloaded() != 0) {
        std::fprintf(stderr, "qel_server_process: the table was refused (0x%x)\n",
                     plc.Downloaded());
        return 1;
    }
    if (!plc.RovPortConnected()) {
        std::fprintf(stderr, "qel_server_process: cannot connect to the router (error %u)\n",
                     plc.RovGetLastError());
        return 1;
    }
    plc.StartTask();
    std::printf("ready %u\n", plc.RovGetPort());
    std::fflush(stdout);
    CRovMessageLoop loop;
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {loop.WaitFd(), POLLIN, 0}};
        const bool drains = std::is_base_of_v<CQelWnd, Binding> && plc.Draining();
        if (poll(fds, drains ? 2 : 1, -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGTERM) return 0;
            (void)plc.QelReportLog(0x14, "%s", proc::kSignalledText);
        }
        if (drains && (fds[1].revents & POLLIN)) (void)loop.Pump(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--port")) return Usage(stderr, 2);
    const std::string mode = argv[1];
    if (mode == "--help" || mode == "-h") return Usage(stdout, 0);
    const auto port =
        static_cast<unsigned short>(argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0);
    const std::chrono::microseconds cycle(proc::kCycle / 10);
    // Before any thread exists, so all inherit the mask.
    const int signals = oxqel::BlockedSignalsFd({SIGTERM, SIGUSR1}, false);
    if (signals < 0) return 1;
    if (mode == "r3") return Serve<CQelR3>(signals, cycle, port);
    if (mode == "wnd") return Serve<CQelWnd>(signals, cycle, port);
    return Usage(stderr, 2);
}
