// The binding of the service layer to a port, shared by every device-services class that is
// both a CQel and a port (the blocking client, the server bindings): sending a payload as a
// request, an answer or a forward, and routing each received message to the service layer's
// dispatchers or to the port's own handling.
#pragma once

#include <oxqel/log.h>
#include <oxqel/router.h>
#include <oxqel/services.h>
#include <oxqel/transport.h>

#include <cstdint>

namespace oxqel {

// Sends len bytes copied from data to target in one RovAlloc block: a request (flags 0x0004) or
// an answer (0x0005) from the port's own address, or a forward, a request whose header names
// *forwardSource as its sender. Returns 0 when the port took the message, else the port's last
// error (13 when a failed send left none). Nothing is sent, and the result is 0x70A when no block
// was had, 0x741 for a non-zero len with null data.
int QelSendFromPort(CRovPort& port, const RovAddr_& target, const RovAddr_* forwardSource,
                    uint32_t id, uint16_t commandId, uint16_t stateFlags, uint32_t len,
                    const void* data);

inline int QelPortRequest(CRovPort& port, const RovAddr_& target, uint32_t id, uint16_t commandId,
                          uint32_t len, const void* data) {
    return QelSendFromPort(port, target, nullptr, id, commandId, ROVSTATE_QEL, len, data);
}

inline int QelPortResponse(CRovPort& port, const RovAddr_& target, uint32_t id, uint16_t commandId,
                           uint32_t len, const void* data) {
    return QelSendFromPort(port, target, nullptr, id, commandId, ROVSTATE_QEL | ROVSTATE_RESPONSE,
                           len, data);
}

inline int QelPortForward(CRovPort& port, const RovAddr_& source, const RovAddr_& target,
                          uint32_t id, uint16_t commandId, uint32_t len, const void* data) {
    return QelSendFromPort(port, target, &source, id, commandId, ROVSTATE_QEL, len, data);
}

// Now as 100-nanosecond intervals since 1 January 1601 UTC, in whole milliseconds: the time of
// every binding's QelGetTime.
int64_t QelPortTime();

// The log delivery of a binding: msg, with deviceName and time put in, as a device notification
// with invoke id 0 from qel to port 100 of the node own. Returns the request's result; nothing
// is waited for.
uint32_t QelPortLogMessage(CQel& qel, const RovNetId_& own, const char* deviceName, int64_t time,
                           CQelLogMessage& msg);

// The connection a binding's constructor makes once the object is complete:
// RovConnect(0xFFFF, 4096, 80) when connect is not 0 and the node's net id can be read.
void QelPortConnectAsConstructed(CRovR3Port& port, int connect);

// Whether a received notification says the router is gone (removed, or the connection ended).
inline bool RouterRemovedNotice(const RovHead& head) {
    return (head.stateFlags & ROVSTATE_SYSTEMCMD) != 0 && head.commandId == ROVCMD_ROUTER_REMOVED;
}

// The receiving half. A binding names this struct its friend, so that the routing reaches the
// service layer's protected dispatchers through the binding.
struct QelPortGlue {
    // A message without the device-services flag goes to the port's RovDispatch; an answer to
    // QelConfirmation, a request to QelIndication, with the payload behind the header and the
    // header's length.
    template <typename Binding>
    static void Receive(Binding& binding, RovCmd* cmd) {
        RovHead& head = cmd->head;
        if ((head.stateFlags & ROVSTATE_QEL) == 0) {
            binding.RovDispatch(cmd);
        } else if ((head.stateFlags & ROVSTATE_RESPONSE) != 0) {
            binding.QelConfirmation(head.source, head.invokeId, head.commandId,
                                    static_cast<int32_t>(head.errorCode), head.length, cmd->Data());
        } else {
            binding.QelIndication(head.source, head.invokeId, head.commandId, head.length,
                                  cmd->Data());
        }
    }
};

}  // namespace oxqel
