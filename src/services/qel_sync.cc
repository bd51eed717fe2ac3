// CQelSync: construction, the time-out, the common frame of every blocking call and the end of
// its wait, the send operations and the receiving side of the port.
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <cstring>
#include <new>
#include <typeinfo>

#include "oxqel/internal/qel_port_glue.h"
#include "oxqel/internal/spin.h"
#include "platform/mutex.h"
#include "router/handed_over.h"
#include "router/own_answer.h"
#include "router/reconnect.h"
#include "services/qel_notification_table.h"
#include "services/qel_pending_request.h"
#include "services/sync_calls.h"
#include "services/sync_state.h"
#include "services/sync_wait.h"

namespace {

constexpr uint32_t kLockMs = 5000;
constexpr uint32_t kSyncPortFlags = ROVPORTFLAG_QELCLIENT | ROVPORTFLAG_SYNC;  // 0x11

// The error constants are unsigned, while the blocking calls return them as int32_t.
int32_t Code(uint32_t code) { return static_cast<int32_t>(code); }

}  // namespace

using oxqel::QelPendingRequest;

CQelSync::CQelSync(unsigned short port, int connect, const char* name)
    : CQel(),
      CQelLog(),
      // The port connects only below, once the map, the lock and the table exist.
      CRovR3Port(port, 0, name, kSyncPortFlags),
      map(new (std::nothrow) CQelReqMap),
      clientMutex(new (std::nothrow) oxqel::Mutex),
      table(oxqel::NotificationTable::Create()),
      state_(new (std::nothrow) oxqel::SyncState) {
    AppendPortName("QelSync");
    oxqel::SetReconnectRenewal(
        *this, [this] { return oxqel::SyncCalls::RenewNotifications(*this); },
        [this] {
            if (state_) state_->renewCancelled = true;
            oxqel::SyncCalls::FailPendingCalls(*this, oxqel::kRovErrNotConnected, true);
        });
    ConnectAsConstructed(connect);
}

void CQelSync::ConnectAsConstructed(int connect) {
    RovNetId_ own{};
    // Without its map and lock (no memory for them) the client could pair no answer with its
    // call, and without its state it could not gate its deliveries: it stays unconnected, and
    // every call answers 0x70A.
    if (connect != 0 && map && clientMutex && state_ && OrxRegReadLocalMachineId(own)) {
        (void)RovConnect(0xFFFF, 4096, 80);
    }
}

CQelSync::~CQelSync() {
    (void)RovDisconnect();
    oxqel::SetReconnectRenewal(*this, {}, {});
    // A delivery still running past the port's stop (a callback that took longer than the port
    // waits for its thread) is waited for, unless this runs on that very thread.
    if (state_) state_->gate.AwaitDeliveries();
}

// Zero and negative values are refused and leave the old time-out in force. A new value counts
// from the next wait that begins; a sliced wait already running keeps the value it started with.
int32_t CQelSync::QelSyncSetTimeout(int32_t ms) {
    if (ms <= 0) return Code(oxqel::kQelErrInvalidTimeout);
    timeout = ms;
    return 0;
}

int32_t CQelSync::QelSyncGetTimeout() { return timeout; }

template <typename Send>
int32_t oxqel::SyncCalls::Call(CQelSync& sync, QelPendingRequest& pending, uint16_t commandId,
                               Send send) {
    uint32_t eventError = 0;
    pending.event = oxqel::ThreadCallEvent(&eventError);
    if (pending.event == nullptr) return Code(eventError);
    // A confirmation stored after this thread's last call gave up may have left its signal.
    (void)pending.event->TryWait();
    pending.commandId = commandId;
    if (!sync.map || !sync.clientMutex || !sync.state_) return Code(oxqel::kQelErrNoMemory);
    if (!sync.clientMutex->Lock(kLockMs)) return Code(oxqel::kRovErrSyncSystem);
    const std::optional<uint32_t> id = sync.map->ChooseId(CQelReqMap::Counter::kAdvance);
    // Without a free id or a map entry the call could not be paired with its answer.
    if (!id || !sync.map->Insert(*id, &pending)) {
        (void)sync.clientMutex->Unlock();
        return Code(oxqel::kQelErrNoMemory);
    }
    pending.entered = true;
    (void)sync.clientMutex->Unlock();
    // The request goes out without the lock: its entry is there before it can be answered, and
    // the callers' sends need not wait for one another's.
    const int sent = send(*id);
    if (sent != 0) {
        (void)RemovePending(sync, *id);
        AwaitHandoff(pending);  // an answer to an id nobody sent may have claimed the record
        return sent;
    }
    const int32_t waited = sync.SaveWaitForConfirmation(*id, pending.event);
    AwaitHandoff(pending);
    if (waited != 0) pending.result = static_cast<uint32_t>(waited);
    return static_cast<int32_t>(pending.result);
}

// The entry has left the map, so no handler claims the record any more; one that did may still
// be waking the caller, and the record and the event must outlive that.
void oxqel::SyncCalls::AwaitHandoff(QelPendingRequest& pending) {
    for (unsigned i = 0;
         pending.handoff.load(std::memory_order_acquire) == QelPendingRequest::kSignalling; ++i) {
        if (i < 64) {
            oxqel::CpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
}

bool oxqel::SyncCalls::ClientAnswer(const uint8_t* message, uint32_t, void*) {
    const uint16_t command = oxqel::le::Load16(message + 16);
    const uint16_t flags = oxqel::le::Load16(message + 18);
    const bool confirmation =
        (flags & ROVSTATE_RESPONSE) && (flags & ROVSTATE_QEL) && !(flags & ROVSTATE_SYSTEMCMD);
    return confirmation && command >= oxqel::kQelCmdReadDeviceInfo &&
           command <= oxqel::kQelCmdReadWrite && command != oxqel::kQelCmdDeviceNotification;
}

void oxqel::SyncCalls::TakeOwnAnswers(CQelSync& sync, DeviceHandle::AnswerMatch match) {
    if (sync.state_) sync.state_->ownAnswers = match;
}

namespace {

// The caller takes the confirmations match accepts off the port itself while the receive thread
// waits with nothing to deliver; their handlers run as they would on the receive thread.
class OwnConfirmation final : public oxqel::AnswerReader {
public:
    OwnConfirmation(CRovR3Port& port, oxqel::DeviceHandle::AnswerMatch match, uint32_t spinUs)
        : port_(port), match_(match), spinUs_(spinUs) {}
    oxqel::WaitResult Wait(oxqel::Event& event, uint32_t timeoutMs,
                           uint32_t* systemError) override {
        return oxqel::WaitReadingOwnAnswer(port_, match_, nullptr, event, timeoutMs, systemError,
                                           spinUs_);
    }

private:
    CRovR3Port& port_;
    oxqel::DeviceHandle::AnswerMatch match_;
    uint32_t spinUs_;
};

}  // namespace

int32_t CQelSync::SaveWaitForConfirmation(uint32_t invokeId, oxqel::Event* event) {
    const uint32_t spinUs = RovGetLowLatency();
    // The client of this library itself takes its confirmations; a class derived from it may rely
    // on its confirmation handlers running on the receive thread, unless it chose which of them
    // its callers take. In the low-latency mode the caller watches its socket for the answer
    // (when it cannot take it, its receive thread does, and the caller watches for the event
    // instead).
    const oxqel::DeviceHandle::AnswerMatch match = typeid(*this) == typeid(CQelSync)
                                                       ? &oxqel::SyncCalls::ClientAnswer
                                                   : state_ ? state_->ownAnswers
                                                            : nullptr;
    OwnConfirmation own(*this, match, spinUs);
    return EndWait(invokeId,
                   oxqel::WaitForConfirmation(*event, timeout, oxqel::ConfiguredTimeoutPolicy(),
                                              match ? 0 : spinUs, match ? &own : nullptr));
}

bool oxqel::SyncCalls::RemovePending(CQelSync& sync, uint32_t invokeId) {
    const bool inTime = sync.clientMutex->Lock(kLockMs);
    // The pending record lives in the caller's frame: it must leave the map before the call
    // returns, so without the lock in time the removal waits for it as long as it takes. Every
    // holder of the lock keeps it only for bounded work.
    if (!inTime) (void)sync.clientMutex->Lock(oxqel::kWaitInfinite);
    sync.map->Remove(invokeId);
    (void)sync.clientMutex->Unlock();
    return inTime;
}

int32_t CQelSync::EndWait(uint32_t invokeId, const oxqel::ConfirmationWait& wait) {
    const int32_t result = Code(oxqel::ConfirmationResult(wait));
    return oxqel::SyncCalls::RemovePending(*this, invokeId) ? result
                                                            : Code(oxqel::kRovErrSyncSystem);
}

int32_t CQelSync::QelSyncReadReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, void* data) {
    // Discarded here; a caller that must notice an answer shorter than its buffer uses the
    // overload with bytesRead.
    uint32_t count = 0;
    return QelSyncReadReq(addr, indexGroup, indexOffset, length, data, count);
}

int32_t CQelSync::QelSyncReadReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, void* data, uint32_t& bytesRead) {
    QelPendingRequest pending;
    pending.data = data;
    pending.length = length;
    const int32_t result = oxqel::SyncCalls::Call(
        *this, pending, oxqel::kQelCmdRead,
        [&](uint32_t id) { return QelReadReq(addr, id, indexGroup, indexOffset, length); });
    if (pending.entered) bytesRead = pending.length;
    return result;
}

int32_t CQelSync::QelSyncWriteReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                  uint32_t length, const void* data) {
    QelPendingRequest pending;
    return oxqel::SyncCalls::Call(*this, pending, oxqel::kQelCmdWrite, [&](uint32_t id) {
        return QelWriteReq(addr, id, indexGroup, indexOffset, length, data);
    });
}

int32_t CQelSync::QelSyncReadWriteReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                      uint32_t readLength, void* readData, uint32_t writeLength,
                                      const void* writeData) {
    uint32_t count = 0;
    return QelSyncReadWriteReq(addr, indexGroup, indexOffset, readLength, readData, writeLength,
                               writeData, count);
}

int32_t CQelSync::QelSyncReadWriteReq(RovAddr_& addr, uint32_t indexGroup, uint32_t indexOffset,
                                      uint32_t readLength, void* readData, uint32_t writeLength,
                                      const void* writeData, uint32_t& bytesRead) {
    QelPendingRequest pending;
    pending.data = readData;
    pending.length = readLength;
    const int32_t result =
        oxqel::SyncCalls::Call(*this, pending, oxqel::kQelCmdReadWrite, [&](uint32_t id) {
            return QelReadWriteReq(addr, id, indexGroup, indexOffset, readLength, writeLength,
                                   writeData);
        });
    if (pending.entered) bytesRead = pending.length;
    return result;
}

int32_t CQelSync::QelSyncReadStateReq(RovAddr_& addr, uint16_t* qelState, uint16_t* deviceState) {
    QelPendingRequest pending;
    pending.qelState = qelState;
    pending.deviceState = deviceState;
    return oxqel::SyncCalls::Call(*this, pending, oxqel::kQelCmdReadState,
                                  [&](uint32_t id) { return QelReadStateReq(addr, id); });
}

int32_t CQelSync::QelSyncWriteControlReq(RovAddr_& addr, uint16_t qelState, uint16_t deviceState,
                                         uint32_t length, const void* data) {
    QelPendingRequest pending;
    return oxqel::SyncCalls::Call(*this, pending, oxqel::kQelCmdWriteControl, [&](uint32_t id) {
        return QelWriteControlReq(addr, id, qelState, deviceState, length, data);
    });
}

int32_t CQelSync::QelSyncReadDeviceInfoReq(RovAddr_& addr, char (*name)[16], QelVersion* version) {
    QelPendingRequest pending;
    pending.name = name;
    pending.version = version;
    return oxqel::SyncCalls::Call(*this, pending, oxqel::kQelCmdReadDeviceInfo,
                                  [&](uint32_t id) { return QelReadDeviceInfoReq(addr, id); });
}

int32_t CQelSync::QelSyncAddDeviceNotificationReq(RovAddr_& addr, uint32_t indexGroup,
                                                  uint32_t indexOffset,
                                                  QelNotificationAttrib* attrib,
                                                  QelNotificationCallback callback, uint32_t user,
                                                  uint32_t* handle) {
    return oxqel::SyncCalls::AddNotification(*this, addr, indexGroup, indexOffset, attrib, callback,
                                             nullptr, user, handle);
}

int32_t CQelSync::QelSyncAddDeviceNotificationReq(RovAddr_& addr, uint32_t indexGroup,
                                                  uint32_t indexOffset,
                                                  QelNotificationAttrib* attrib,
                                                  CQelNotificationClient* client, uint32_t user,
                                                  uint32_t* handle) {
    return oxqel::SyncCalls::AddNotification(*this, addr, indexGroup, indexOffset, attrib, nullptr,
                                             client, user, handle);
}

int32_t oxqel::SyncCalls::AddNotification(CQelSync& sync, RovAddr_& addr, uint32_t indexGroup,
                                          uint32_t indexOffset, QelNotificationAttrib* attrib,
                                          QelNotificationCallback callback,
                                          CQelNotificationClient* client, uint32_t user,
                                          uint32_t* handle) {
    if (attrib == nullptr) return Code(oxqel::kQelErrInvalidParamAtServiceCall);
    if (!sync.map || !sync.clientMutex || !sync.state_) return Code(oxqel::kQelErrNoMemory);
    {
        oxqel::MutexLock lock(*sync.clientMutex, kLockMs);
        if (!lock) return Code(oxqel::kRovErrSyncSystem);
        if (!sync.table) return Code(oxqel::kQelErrNoMemory);
        if (sync.table->Full()) return Code(oxqel::kQelErrNotificationTableFull);
    }
    QelPendingRequest pending;
    pending.handle = handle;
    pending.target = {callback, client, user};
    const QelNotificationAttrib copy = *attrib;
    pending.registration = {indexGroup, indexOffset, copy};
    return Call(sync, pending, oxqel::kQelCmdAddDeviceNotification, [&](uint32_t id) {
        return sync.QelAddDeviceNotificationReq(addr, id, indexGroup, indexOffset, copy);
    });
}

int32_t CQelSync::QelSyncDelDeviceNotificationReq(RovAddr_& addr, uint32_t handle) {
    if (!map || !clientMutex || !state_) return Code(oxqel::kQelErrNoMemory);
    {
        oxqel::MutexLock lock(*clientMutex, kLockMs);
        if (!lock) return Code(oxqel::kRovErrSyncSystem);
        if (!table || !table->Remove(addr, handle)) {
            return Code(oxqel::kQelErrNotificationHandleInvalid);
        }
    }
    QelPendingRequest pending;
    return oxqel::SyncCalls::Call(
        *this, pending, oxqel::kQelCmdDelDeviceNotification,
        [&](uint32_t id) { return QelDelDeviceNotificationReq(addr, id, handle); });
}

int CQelSync::QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                         const void* data) {
    return oxqel::QelPortRequest(*this, addr, id, commandId, len, data);
}

int CQelSync::QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                         uint32_t len, const void* data) {
    return oxqel::QelPortForward(*this, source, target, id, commandId, len, data);
}

int CQelSync::QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                          const void* data) {
    return oxqel::QelPortResponse(*this, addr, id, commandId, len, data);
}

void CQelSync::RovReceive(RovCmd* cmd) {
    if (!state_) return;  // never connected
    // A caller taking its own confirmation stands in for the receive thread: it is not that thread.
    const auto delivering = state_->gate.Enter(!oxqel::HandlingForReceiveThread::Now(this));
    oxqel::QelPortGlue::Receive(*this, cmd);
}

int64_t CQelSync::QelGetTime() {
    int64_t time = 0;
    QelGetTime(time);
    return time;
}

void CQelSync::QelGetTime(int64_t& time) { time = oxqel::QelPortTime(); }

uint32_t CQelSync::QelLogMessage(CQelLogMessage& msg) {
    return oxqel::QelPortLogMessage(*this, addr.netId, QelGetDeviceName(), QelGetTime(), msg);
}

void CQelSync::RovDispatch(RovCmd* cmd) {
    const bool lost = oxqel::RouterRemovedNotice(cmd->head);
    if (lost && RovGetReconnect() && map && clientMutex) {
        oxqel::MutexLock lock(*clientMutex, kLockMs);
        if (lock && table) table->MarkAllStale();
        if (state_) state_->renewCancelled = false;
    }
    CRovR3Port::RovDispatch(cmd);
    // No answer can come any more: the calls end now instead of at their time-out. The port is
    // no longer connected, so a call that has not sent yet fails at its send.
    if (lost) oxqel::SyncCalls::FailPendingCalls(*this, oxqel::kRovErrNotConnected, false);
}

void oxqel::SyncCalls::FailPendingCalls(CQelSync& sync, uint32_t result, bool renewalsOnly) {
    if (!sync.map || !sync.clientMutex) return;
    oxqel::MutexLock lock(*sync.clientMutex, kLockMs);
    if (!lock) return;
    sync.map->ForEach([&](uint32_t, QelPendingRequest* p) {
        if (renewalsOnly && !p->renewal) return;
        if (p->handoff.load(std::memory_order_relaxed) != QelPendingRequest::kNone) return;
        p->result = result;
        p->handoff.store(QelPendingRequest::kSignalling, std::memory_order_relaxed);
        (void)p->event->Set();
        p->handoff.store(QelPendingRequest::kSignalled, std::memory_order_release);
    });
}

void CQelSync::QelSyncSetRenewedCallback(QelNotificationRenewedCallback callback) {
    if (state_) state_->renewed = callback;
}

namespace {

// Results after which a renewal is tried again: the server or the router cannot be reached yet.
bool ReachableLater(int32_t result) {
    switch (static_cast<uint32_t>(result)) {
        case oxqel::kRovErrTargetPortNotFound:
        case oxqel::kRovErrTargetMachineNotFound:
        case oxqel::kRovErrSystemError:
        case oxqel::kRovErrNotConnected:
        case oxqel::kRovErrPortDisabled:
        case oxqel::kRovErrSyncSystem:
        case oxqel::kRovErrRouterNotActivated:
        case oxqel::kRovErrMailboxFull:
        case oxqel::kQelErrTimeout:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool oxqel::SyncCalls::RenewNotifications(CQelSync& sync) {
    if (!sync.map || !sync.clientMutex || !sync.table || !sync.state_) return true;
    bool done = true;
    size_t index = 0;
    while (!sync.state_->renewCancelled) {
        oxqel::NotificationRenewal r;
        {
            oxqel::MutexLock lock(*sync.clientMutex, kLockMs);
            if (!lock) return false;
            if (!sync.table->NextStale(&index, &r)) break;
        }
        // The server may still hold the old registration, for this very address: it goes first.
        QelPendingRequest del;
        del.renewal = true;
        (void)Call(sync, del, oxqel::kQelCmdDelDeviceNotification, [&](uint32_t id) {
            return sync.QelDelDeviceNotificationReq(r.server, id, r.handle);
        });
        uint32_t handle = 0;
        QelPendingRequest add;
        add.renewal = true;
        add.renewedServer = r.server;
        add.renewedHandle = r.handle;
        add.handle = &handle;
        add.target = r.target;
        add.registration = r.registration;
        const int32_t result =
            Call(sync, add, oxqel::kQelCmdAddDeviceNotification, [&](uint32_t id) {
                return sync.QelAddDeviceNotificationReq(r.server, id, r.registration.indexGroup,
                                                        r.registration.indexOffset,
                                                        r.registration.attrib);
            });
        if (result != 0 && ReachableLater(result)) {
            done = false;  // stays stale: the next pass asks again
            continue;
        }
        if (result == static_cast<int32_t>(oxqel::kQelErrNotificationHandleInvalid) &&
            handle != 0) {
            // The application deleted the notification meanwhile: the new registration goes too.
            QelPendingRequest gone;
            gone.renewal = true;
            (void)Call(sync, gone, oxqel::kQelCmdDelDeviceNotification, [&](uint32_t id) {
                return sync.QelDelDeviceNotificationReq(r.server, id, handle);
            });
        } else if (result != 0) {
            oxqel::MutexLock lock(*sync.clientMutex, kLockMs);
            if (lock) (void)sync.table->Remove(r.server, r.handle);
        }
        if (QelNotificationRenewedCallback callback = sync.state_->renewed.load()) {
            RovAddr_ server = r.server;
            callback(&server, r.handle, result == 0 ? handle : 0, static_cast<uint32_t>(result),
                     r.target.user);
        }
    }
    return done;
}
