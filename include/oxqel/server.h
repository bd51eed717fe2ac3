// Server bindings: the symbol and watch server (<oxqel/watch.h>) on a router port, serving
// clients in any process of the node.
//
// CQelR3 runs the server on a user-mode port: indications are handled on the port's receive
// thread. It also serves three combined services, ReadWrite requests that bundle many requests
// in one (index groups 0xF081 write, 0xF082 read-write, 0xF084 read; indexOffset is their
// number n; the written data holds n entries of {indexGroup, indexOffset, length} (0xF082:
// {indexGroup, indexOffset, readLength, writeLength}), then the write data back to back). The
// answer is one ReadWrite answer: 0xF081 n results; 0xF082 and 0xF084 n pairs {result, length}
// and then the bytes each returned, back to back. A request whose lengths do not match its
// entries is answered 0x705, one that finds no memory for its answer 0x70A. A sub-request whose
// handler did not answer, or whose answer did not fit, gets 0x704 and its room goes out as
// zeros; a combined request inside a combined read-write is not served and gets 0x705. Each
// written sub-request passes the server's QelCheckClientWrite with the requester of the whole
// request, so that a combined request may do no more than its sub-requests sent one by one.
//
// CQelWnd runs the server on a window port (<oxqel/wnd_port.h>): indications are handled on the
// thread that constructed it, while that thread drains its message loop.
//
// Both give the server its clock (QelGetTime: 100-nanosecond intervals since 1 January 1601,
// universal time, in whole milliseconds) and send its log reports (QelReportLog of CQelLog) to
// the logger on port 100 of the node. To have the table's own diagnostic reports sent too, a
// derived server returns this from GetQelLog.
//
// A server maps its index groups to memory by deriving from a binding and overriding
// QelInterpretGroupOffsetLength (and QelLock/QelUnlock when other threads write that memory).
// Such a class constructs the binding with connect 0 and, at the end of its own constructor,
// calls RovConnect(0xFFFF, 4096, 80), so that no message meets a half-made object; its destructor
// first calls RovDisconnect (CQelR3) or RovCloseWnd (CQelWnd). Watches are sampled by
// QelUpdateWatches on the application's task thread; registrations arrive on the delivering
// thread, and the two must not change one list at the same time.
#pragma once

#include <oxqel/export.h>
#include <oxqel/log.h>
#include <oxqel/router.h>
#include <oxqel/watch.h>
#include <oxqel/wnd_port.h>

#include <cstdint>
#include <memory>

namespace oxqel {
class DeliveryGate;
struct QelPortGlue;
}  // namespace oxqel

class OXQEL_API CQelR3 : public CQelWatchServerR3, public CQelLog, public CRovR3Port {
    friend struct oxqel::QelPortGlue;

public:
    // A user-mode port with flags 0x5; connects with RovConnect(0xFFFF, 4096, 80) once the
    // object is complete, when connect is not 0 and the node's net id could be read.
    CQelR3(unsigned short port = 0, int connect = 1, const char* name = nullptr);
    // Disconnects first, and waits for a handler that outlasted the disconnect.
    ~CQelR3() override;

    // The combined services; every other index group goes to the watch server.
    void QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t readLength, uint32_t writeLength, void* data) override;

    // Send operations: 0, 0x70A without a message block, or the port's last error when the
    // router did not take the message.
    int QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override;
    int QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                   uint32_t len, const void* data) override;
    int QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override;

    void QelGetTime(int64_t& time) override;
    virtual int64_t QelGetTime();
    // The port's net id: the node whose requesters may download a table, when allowed.
    RovNetId_ QelGetOwnNetId() override;

protected:
    // Sends msg as a device notification to port 100 of the own net id, with the device name and
    // the time stamp set; returns the request's result without waiting.
    uint32_t QelLogMessage(CQelLogMessage& msg) override;
    // Routes as the blocking client does: answers to QelConfirmation, requests to QelIndication,
    // everything else to RovDispatch. When the router is lost, the server's own request still
    // waiting for it (a pool request) ends at once with 13.
    void RovReceive(RovCmd* cmd) override;

private:
    // Passed by every delivery of a received message, so that the destructor can wait for one
    // that outlasts the port's stop (src/router/delivery_gate.h); null only without memory for
    // it, and then the port delivers nothing.
    std::unique_ptr<oxqel::DeliveryGate> gate_;
};

class OXQEL_API CQelWnd : public CQelWatchServerR3, public CRovWndPort, public CQelLog {
    friend struct oxqel::QelPortGlue;

public:
    // A window port with flags 0x7, bound to the calling thread's loop; connects with
    // RovConnect(0xFFFF, 4096, 80) once the object is complete, when connect is not 0 and the
    // node's net id could be read.
    CQelWnd(unsigned short port = 0, int connect = 1, const char* name = nullptr);
    // Closes the window and disconnects first.
    ~CQelWnd() override;

    int QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override;
    int QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                   uint32_t len, const void* data) override;
    int QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override;

    void QelGetTime(int64_t& time) override;
    virtual int64_t QelGetTime();
    RovNetId_ QelGetOwnNetId() override;

protected:
    uint32_t QelLogMessage(CQelLogMessage& msg) override;
    // On the owning thread: routes as CQelR3::RovReceive does, and ends the server's own
    // request on the router's loss as it does.
    void OnRovReceive(RovCmd* cmd) override;
};
