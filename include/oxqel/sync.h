// The blocking device-services client. CQelSync sends each request through the service layer and
// blocks the calling thread until its confirmation arrives on the port's receive thread or a
// time-out passes; it also keeps the application's device notifications and delivers every
// arriving item to a callback function or a CQelNotificationClient object.
//
// Threading: any number of threads may call the QelSync… operations of one client at once; each
// waits on its own event. Confirmations and notification items are handled on the receive
// thread, one message at a time; a CQelSync itself (not a derived class) in the default mode
// lets a waiting caller handle the confirmations it finds on the connection while the receive
// thread waits with nothing else to deliver, still one message at a time (docs/sync_client.md).
// Callbacks and notification objects are called on that thread without the client's lock held;
// while one runs, the client receives nothing else, so a blocking call made from a callback cannot
// be confirmed and ends with 0x745. Ownership: every pointer handed to a callback is valid only
// during the call. The client does not own the notification objects it is given; they must outlive
// their registration.
#pragma once

#include <oxqel/export.h>
#include <oxqel/log.h>
#include <oxqel/router.h>
#include <oxqel/services.h>
#include <oxqel/transport.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Receives notification items: the server that sent it, the item (handle, the block's time
// stamp, size and data) and the value given at registration.
typedef void (*QelNotificationCallback)(RovAddr_* server, QelNotificationHeader* notification,
                                        uint32_t user);

// Told of a notification registered again with its server after the client registered again
// with the router (automatic reconnection, CRovR3Port::RovSetReconnect): the server, the handle
// the notification had, the one it has from now on (0 unless result is 0), the result of the new
// registration and the value given at registration.
typedef void (*QelNotificationRenewedCallback)(RovAddr_* server, uint32_t oldHandle,
                                               uint32_t newHandle, uint32_t result, uint32_t user);

// The object form of QelNotificationCallback, for applications that keep state per notification.
class OXQEL_API CQelNotificationClient {
public:
    virtual void OnNotification(RovAddr_* server, QelNotificationHeader* notification,
                                uint32_t user) = 0;
    virtual ~CQelNotificationClient();
};

class CQelReqMap;
namespace oxqel {
class Event;
class Mutex;
class NotificationTable;
struct QelPendingRequest;
struct QelPortGlue;
struct SyncCalls;
struct SyncState;
struct ConfirmationWait;
}  // namespace oxqel

// Results of the QelSync… operations: 0, the server's result, or
//   the system's error number  the call's event could not be made, or its wait failed;
//   0x14    the client's lock was not had within 5000 ms;
//   0x70A   no memory for the message or the waiting record, or, for every call, none for the
//           client's request map, lock or own state when it was constructed (it then does not
//           connect);
//   0x741   a non-zero length with null data;
//   0x745   no confirmation within the time-out;
//   0x746   the wait ended in another way;
//   0x751   the notification table is full (1024 records);
//   0x752   deletion of a notification that is not recorded;
//   the port's last error (13 not connected, 18 port disabled, 12 write failed) when the router
//   did not take the request; a router's refusal (6 no such port, 7 no such node, 0x502 mailbox
//   full, 1290 router stopped) as the result of the confirmation it stands for.
class OXQEL_API CQelSync : public CQel, public CQelLog, public CRovR3Port {
    friend struct oxqel::QelPortGlue;

public:
    // A port with flags 0x15 named "<name or program>.QelSync"; connects when connect is not 0.
    // A derived class whose overrides must see every message constructs it with connect 0 and
    // calls ConnectAsConstructed(connect) at the end of its own constructor; its destructor
    // calls RovDisconnect first.
    CQelSync(unsigned short port = 0, int connect = 1, const char* name = nullptr);
    ~CQelSync() override;

    // 0x747 for ms of 0 or less, changing nothing; else 0. A new time-out takes effect at the
    // next wait, also of a call already waiting.
    int32_t QelSyncSetTimeout(int32_t ms);
    int32_t QelSyncGetTimeout();

    // Reads at most length bytes into data; bytesRead receives the count received (the buffer
    // size when no confirmation came).
    int32_t QelSyncReadReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t length, void* data);
    int32_t QelSyncReadReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t length, void* data, uint32_t& bytesRead);
    int32_t QelSyncWriteReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t length, const void* data);
    // Writes writeLength bytes and reads at most readLength back into readData.
    int32_t QelSyncReadWriteReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t readLength, void* readData, uint32_t writeLength,
                                const void* writeData);
    int32_t QelSyncReadWriteReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t readLength, void* readData, uint32_t writeLength,
                                const void* writeData, uint32_t& bytesRead);
    int32_t QelSyncReadStateReq(RovAddr_& addr, uint16_t* qelState, uint16_t* deviceState);
    int32_t QelSyncWriteControlReq(RovAddr_& addr, uint16_t qelState, uint16_t deviceState,
                                   uint32_t length, const void* data);
    // The 16 name bytes as received (not necessarily terminated) and the version.
    int32_t QelSyncReadDeviceInfoReq(RovAddr_& addr, char (*name)[16], QelVersion* version);
    // Registers a notification; its items go to callback (or client) with user. The record is
    // keyed by the address the confirmation came from, the address its items come from.
    int32_t QelSyncAddDeviceNotificationReq(RovAddr_& addr, uint32_t indexGroup,
                                            uint32_t indexOffset, QelNotificationAttrib* attrib,
                                            QelNotificationCallback callback, uint32_t user,
                                            uint32_t* handle);
    int32_t QelSyncAddDeviceNotificationReq(RovAddr_& addr, uint32_t indexGroup,
                                            uint32_t indexOffset, QelNotificationAttrib* attrib,
                                            CQelNotificationClient* client, uint32_t user,
                                            uint32_t* handle);
    // Removes the record at once, whatever the server answers.
    int32_t QelSyncDelDeviceNotificationReq(RovAddr_& addr, uint32_t handle);

    // With automatic reconnection on, once the port has registered again with the router every
    // recorded notification is registered again with its server, on the library's
    // reconnection thread: its old handle is deleted there, and it is added again with what it
    // was first registered with; its items go to the same callback or object, under the new
    // handle. callback (null for none) is told each outcome on that thread; it must not destroy
    // the client. A server that cannot be reached yet (6, 7, 0x502, 0x745, the router stopped or
    // gone again) is asked again every 250 ms; any other result ends the notification and its
    // record. A call waiting for its confirmation when the port loses the router ends at once
    // with 13, with automatic reconnection or without.
    void QelSyncSetRenewedCallback(QelNotificationRenewedCallback callback);

    // Service layer overrides: notification delivery, the confirmations, and the send operations.
    void QelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t len,
                                  QelNotificationStream* stream) override;
    void QelReadDeviceInfoCon(RovAddr_& addr, uint32_t id, uint32_t result, char* deviceName,
                              QelVersion version) override;
    void QelWriteControlCon(RovAddr_& addr, uint32_t id, uint32_t result) override;
    void QelReadStateCon(RovAddr_& addr, uint32_t id, uint32_t result, uint16_t qelState,
                         uint16_t deviceState) override;
    void QelWriteCon(RovAddr_& addr, uint32_t id, uint32_t result) override;
    void QelReadCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                    void* data) override;
    void QelReadWriteCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                         void* data) override;
    void QelAddDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result,
                                     uint32_t handle) override;
    void QelDelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result) override;
    int QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override;
    int QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                   uint32_t len, const void* data) override;
    int QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override;
    // The port's handling of the router's notifications; on the router's loss it also ends the
    // calls that wait for a confirmation (13).
    void RovDispatch(RovCmd* cmd) override;

protected:
    // Now as 100-nanosecond intervals since 1 January 1601 UTC, in whole milliseconds.
    virtual int64_t QelGetTime();
    virtual void QelGetTime(int64_t& time);
    // Waits for the confirmation of invokeId, then removes it from the request map; returns 0,
    // 0x745, 0x746, 0x14 or the system's error number. The entry is gone when this returns.
    // ("Save", not "Safe": the name is the interface's own, kept as derived classes know it.)
    virtual int32_t SaveWaitForConfirmation(uint32_t invokeId, oxqel::Event* event);

    // Sends msg as a device notification to port 100 of the own net id, with the device name
    // and the time stamp set; returns the request's result without waiting.
    uint32_t QelLogMessage(CQelLogMessage& msg) override;
    void RovReceive(RovCmd* cmd) override;

    // The end of every wait: under the client's lock, the result of how the wait ended and the
    // removal of invokeId. Without the lock in 5000 ms the result is 0x14, and the entry is
    // still removed, once the lock is had.
    int32_t EndWait(uint32_t invokeId, const oxqel::ConfirmationWait& wait);

    // The constructor's connection: RovConnect(0xFFFF, 4096, 80) when connect is not 0 and the
    // node's net id could be read.
    void ConnectAsConstructed(int connect);

    std::atomic<int32_t> timeout{5000};
    std::unique_ptr<CQelReqMap> map;
    std::unique_ptr<oxqel::Mutex> clientMutex;  // guards map and table
    std::unique_ptr<oxqel::NotificationTable> table;

private:
    // The calls' frame, the notifications' registration, renewal and delivery:
    // src/services/sync_calls.h.
    friend struct oxqel::SyncCalls;

    // The client's own state (src/services/sync_state.h); null only without memory for it, and
    // then the client does not connect.
    std::unique_ptr<oxqel::SyncState> state_;
};

// The progress variant: while it waits, it calls a function of the application every interval.
using QelSyncProgressCallback = int (*)(uint32_t user, uint32_t elapsed);

class OXQEL_API CQelSyncProgress : public CQelSync {
public:
    CQelSyncProgress(unsigned short port = 0, int connect = 1, const char* name = nullptr);
    ~CQelSyncProgress() override;

    // From the next wait on: while a confirmation is awaited, callback(user, elapsed) is called
    // after every intervalMs without one, elapsed being the time before the slice that just
    // ended began; a non-zero return ends the wait with 0x745. A null callback or an interval
    // below 1 restores the plain wait.
    void QelSyncSetProgress(QelSyncProgressCallback callback, uint32_t user, int32_t intervalMs);

protected:
    int32_t SaveWaitForConfirmation(uint32_t invokeId, oxqel::Event* event) override;

    QelSyncProgressCallback progressCallback = nullptr;
    uint32_t progressUser = 0;
    int32_t progressInterval = 0;

private:
    std::mutex progressLock_;  // guards the three fields above
};
