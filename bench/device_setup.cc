#include "device_setup.h"

#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/services.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace oxqel::bench {

DeviceSetup::DeviceSetup(const std::string& self, const std::string& device,
                         const std::vector<std::string>& args, const SetupOptions& options)
    : relayPath_(folder_.Path() + "/relay.sock") {
    const std::string busy = options.busyRelay ? "-busy" : "";
    if (!relay_.Start(self, {"--relay" + busy, relayPath_}) ||
        !WaitUntilAccepting(relayPath_, 10000) ||
        !echo_.Start(self, {"--raw-echo" + busy, relayPath_, "0"})) {
        return;
    }
    router_ = std::make_unique<test::RouterProcess>(folder_.Path());
    if (!OrxRegWriteLocalMachineId(kBenchNodeId) || !router_->Start(options.routerOptions)) return;
    const std::string out = folder_.Path() + "/device.out";
    // The device inherits the variable; this process's own ports do not see it.
    if (!options.deviceLowLatency.empty())
        setenv("OX_LOW_LATENCY", options.deviceLowLatency.c_str(), 1);
    const bool started = device_.Start(device, args, out);
    if (!options.deviceLowLatency.empty()) unsetenv("OX_LOW_LATENCY");
    if (!started) return;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = test::ReadFile(out);
        if (text.rfind("ready ", 0) == 0 && text.back() == '\n') {
            deviceAddr_ =
                RovAddr_(kBenchNodeId, static_cast<unsigned short>(std::stoul(text.substr(6))));
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

DeviceSetup::~DeviceSetup() {
    device_.Signal(SIGTERM);
    (void)device_.Wait(10000);
}

PortReader::PortReader() : CRovR3Port(0, 0, "port-reader", 0) {
    (void)RovConnect(0xFFFF, 4096, 80);
}

PortReader::~PortReader() { (void)RovDisconnect(); }

bool PortReader::Read(const RovAddr_& target, uint32_t indexGroup, uint32_t indexOffset,
                      uint8_t* out) {
    alignas(8) uint8_t request[44];
    auto* cmd = reinterpret_cast<RovCmd*>(request);
    RovMakeHead(cmd->head, kQelCmdRead, 12, target, 1, 0, ROVSTATE_QEL);
    le::Store32(cmd->Data(), indexGroup);
    le::Store32(cmd->Data() + 4, indexOffset);
    le::Store32(cmd->Data() + 8, 4);
    if (RovSend(cmd) == 0) return false;
    if (answered_.Wait(5000) != WaitResult::kFirst) return false;
    std::memcpy(out, answer_, 4);
    return true;
}

void PortReader::RovReceive(RovCmd* cmd) {
    if (cmd->head.length >= 12) std::memcpy(answer_, cmd->Data() + 8, 4);
    (void)answered_.Set();
}

int RunRelayPeer(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (argc == 3 && (what == "--relay" || what == "--relay-busy"))
        return RunRelay(argv[2], what == "--relay-busy");
    if (argc == 4 && (what == "--raw-echo" || what == "--raw-echo-busy")) {
        return RunRawEcho(argv[2], static_cast<uint32_t>(std::atoi(argv[3])),
                          what == "--raw-echo-busy");
    }
    return -1;
}

double Now() {
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TakeTurns(const std::vector<TimedOp*>& ops, int turns) {
    for (int i = 0; i < turns; ++i) {
        for (TimedOp* op : ops) {
            const double t = Now();
            if (!op->run()) return false;
            op->ns.push_back(Now() - t);
        }
    }
    return true;
}

}  // namespace oxqel::bench
