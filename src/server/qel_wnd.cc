// CQelWnd: the symbol and watch server on a window port; every handler runs on the thread that
// constructed it.
#include <oxqel/error_codes.h>
#include <oxqel/server.h>

#include "oxqel/internal/qel_port_glue.h"

namespace {

constexpr uint32_t kServerPortFlags = ROVPORTFLAG_QELCLIENT;  // 0x7 with the window port's flags

}  // namespace

CQelWnd::CQelWnd(unsigned short port, int connect, const char* name)
    : CQelWatchServerR3(), CRovWndPort(port, 0, name, kServerPortFlags), CQelLog() {
    if (wnd.load() != nullptr) oxqel::QelPortConnectAsConstructed(*this, connect);
}

CQelWnd::~CQelWnd() { RovCloseWnd(); }

int CQelWnd::QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                        const void* data) {
    return oxqel::QelPortRequest(*this, addr, id, commandId, len, data);
}

int CQelWnd::QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                        uint32_t len, const void* data) {
    return oxqel::QelPortForward(*this, source, target, id, commandId, len, data);
}

int CQelWnd::QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                         const void* data) {
    return oxqel::QelPortResponse(*this, addr, id, commandId, len, data);
}

void CQelWnd::OnRovReceive(RovCmd* cmd) {
    oxqel::QelPortGlue::Receive(*this, cmd);
    if (oxqel::RouterRemovedNotice(cmd->head)) QelEndPendingRequests(oxqel::kRovErrNotConnected);
}

void CQelWnd::QelGetTime(int64_t& time) { time = oxqel::QelPortTime(); }

int64_t CQelWnd::QelGetTime() {
    int64_t time = 0;
    QelGetTime(time);
    return time;
}

RovNetId_ CQelWnd::QelGetOwnNetId() { return RovGetNetId(); }

uint32_t CQelWnd::QelLogMessage(CQelLogMessage& msg) {
    return oxqel::QelPortLogMessage(*this, addr.netId, QelGetDeviceName(), QelGetTime(), msg);
}
