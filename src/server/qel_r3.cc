// CQelR3: the symbol and watch server on a user-mode port. Construction, the send operations,
// the receiving side, the clock and the log delivery; the combined services are in
// qel_r3_combined.cc.
#include <oxqel/error_codes.h>
#include <oxqel/server.h>

#include <new>

#include "oxqel/internal/qel_port_glue.h"
#include "router/delivery_gate.h"

namespace {

constexpr uint32_t kServerPortFlags = ROVPORTFLAG_QELCLIENT;  // 0x5 with the user-mode flag

}  // namespace

CQelR3::CQelR3(unsigned short port, int connect, const char* name)
    : CQelWatchServerR3(),
      CQelLog(),
      CRovR3Port(port, 0, name, kServerPortFlags),
      gate_(new (std::nothrow) oxqel::DeliveryGate) {
    if (gate_) oxqel::QelPortConnectAsConstructed(*this, connect);
}

CQelR3::~CQelR3() {
    (void)RovDisconnect();
    // A handler still running past the port's stop is waited for, unless this runs on its thread.
    if (gate_) gate_->AwaitDeliveries();
}

int CQelR3::QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                       const void* data) {
    return oxqel::QelPortRequest(*this, addr, id, commandId, len, data);
}

int CQelR3::QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                       uint32_t len, const void* data) {
    return oxqel::QelPortForward(*this, source, target, id, commandId, len, data);
}

int CQelR3::QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                        const void* data) {
    return oxqel::QelPortResponse(*this, addr, id, commandId, len, data);
}

void CQelR3::RovReceive(RovCmd* cmd) {
    if (!gate_) return;
    const auto delivering = gate_->Enter();
    oxqel::QelPortGlue::Receive(*this, cmd);
    if (oxqel::RouterRemovedNotice(cmd->head)) QelEndPendingRequests(oxqel::kRovErrNotConnected);
}

void CQelR3::QelGetTime(int64_t& time) { time = oxqel::QelPortTime(); }

int64_t CQelR3::QelGetTime() {
    int64_t time = 0;
    QelGetTime(time);
    return time;
}

RovNetId_ CQelR3::QelGetOwnNetId() { return RovGetNetId(); }

uint32_t CQelR3::QelLogMessage(CQelLogMessage& msg) {
    return oxqel::QelPortLogMessage(*this, addr.netId, QelGetDeviceName(), QelGetTime(), msg);
}
