// What the end-to-end benchmarks share: the router benchmark's relay and its echo (children of
// the benchmark program itself), a real oxrouter on a private folder and store, and one server
// program that prints "ready <port>" once it serves; and the percentiles of round trips.
#pragma once

#include <oxqel/router.h>
#include <oxqel/transport.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "platform/event.h"
#include "relay_peers.h"
#include "routerd/router_fixture.h"

namespace oxqel::bench {

// How a setup runs its peers.
struct SetupOptions {
    // The relay and its echo busy-poll ("--relay-busy", "--raw-echo-busy").
    bool busyRelay = false;
    // Options for oxrouter, and OX_LOW_LATENCY for the device process (empty: none).
    std::vector<std::string> routerOptions;
    std::string deviceLowLatency;
};

class DeviceSetup {
public:
    // Starts everything: the relay as "self --relay PATH", its echo as "self --raw-echo PATH 0",
    // the router, then the device program with args. ok() tells whether all came up. The
    // router's store and folder become those of this process (OX_REGISTRY_FILE, OX_DEVICE_DIR),
    // so the ports it makes from now on reach this router.
    DeviceSetup(const std::string& self, const std::string& device,
                const std::vector<std::string>& args, const SetupOptions& options = {});
    ~DeviceSetup();

    bool ok() const { return ok_; }
    const std::string& RelayPath() const { return relayPath_; }
    RovAddr_ DeviceAddr() const { return deviceAddr_; }
    int RouterPid() const { return router_ ? router_->Pid() : -1; }
    int DevicePid() const { return device_.Pid(); }
    // Stops the relay and its echo (a busy pair keeps two processors busy).
    void StopRelay() {
        echo_.Kill();
        relay_.Kill();
    }

private:
    test::TempFolder folder_;
    std::unique_ptr<test::RouterProcess> router_;
    test::ChildProcess device_;
    Child relay_, echo_;
    std::string relayPath_;
    RovAddr_ deviceAddr_;
    bool ok_ = false;
};

// The net id the setup stores for the node.
inline constexpr RovNetId_ kBenchNodeId = {{10, 9, 8, 7, 1, 1}};

// The second reference of the read benchmarks: a plain user-mode port through oxrouter that sends
// a prepared 4-byte read request and waits on an event its receive thread sets once it has
// copied the answer.
class PortReader : public CRovR3Port {
public:
    PortReader();
    ~PortReader() override;
    bool Read(const RovAddr_& target, uint32_t indexGroup, uint32_t indexOffset, uint8_t* out);
    void RovReceive(RovCmd* cmd) override;

private:
    Event answered_{EventReset::kAuto};
    uint8_t answer_[4] = {};
};

// Runs the relay or its echo, busy or not, when argv asks for one (the setup starts them so);
// returns their exit code, or -1 when argv is a benchmark's own command line.
int RunRelayPeer(int argc, char** argv);

// The steady clock in nanoseconds.
double Now();

// One operation of a comparison and the nanoseconds each of its runs took.
struct TimedOp {
    std::function<bool()> run;  // false when it failed
    std::vector<double> ns;
};
// Runs every operation once per turn, in order, so that all meet the same load; false as soon as
// one fails.
bool TakeTurns(const std::vector<TimedOp*>& ops, int turns);

}  // namespace oxqel::bench
