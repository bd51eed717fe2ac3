#include <errno.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/router.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "oxqel/internal/low_latency.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/spin.h"
#include "oxqel/internal/system_error.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wait.h"
#include "router/drv_iface.h"
#include "router/handed_over.h"
#include "router/port_list.h"
#include "router/r3_port_calls.h"
#include "router/receive_thread.h"
#include "router/reconnect.h"

// CRovR3Port: the user-mode port. Its receive thread and the lock order are described in
// router/receive_thread.h.

namespace {

// The state fields are read and written by the receive thread, senders and the application.
int32_t Get(int32_t& field) {
    return std::atomic_ref<int32_t>(field).load(std::memory_order_acquire);
}
void Put(int32_t& field, int32_t v) {
    std::atomic_ref<int32_t>(field).store(v, std::memory_order_release);
}
void PutError(uint32_t& field, uint32_t v) {
    std::atomic_ref<uint32_t>(field).store(v, std::memory_order_relaxed);
}
// The application may read the port's number while the reconnection thread registers it again.
// Only a change is written: the receive thread reads the number it keeps without an atomic.
void SetPort(RovAddr_& addr, unsigned short port) {
    std::atomic_ref<unsigned short> own(addr.port);
    if (own.load(std::memory_order_relaxed) != port) own.store(port, std::memory_order_relaxed);
}

constexpr uint32_t kStandardBuffer = 4096;
constexpr uint32_t kStandardPortArg = 80;
constexpr unsigned short kKeepPort = 0xFFFF;  // RovConnect's port: the one the port has
constexpr uint32_t kWaitSliceMs = 5000;
constexpr uint32_t kJoinMs = 2000;
constexpr uint32_t kRouterTookNoBytes = 1;  // lastError of a write the router did not take
// A receive thread's low-latency spin asks the socket at every step and gives the processor
// away every few.
constexpr unsigned kSpinYieldEvery = 8;

// Why the router could not be opened, as the port records it: a socket that exists but is
// closed to this user is told apart from a router that is not there.
uint32_t OpenFailure(uint32_t error) {
    return error == EACCES || error == EPERM ? oxqel::kRovErrRouterAccessDenied
                                             : oxqel::kRovErrSystemError;
}

// The node's net id from the store. In runtime mode the runtime takes one by the router's rule
// when none is stored, at its first open: so a port opens it once and reads again.
bool ReadOwnNetId(RovNetId_& id) {
    if (OrxRegReadLocalMachineId(id)) return true;
    if (oxqel::ReadRuntimeSwitch() != 1) return false;
    CDrvControl runtime;
    if (runtime.OpenRouter(0) != 0) return false;
    (void)runtime.CloseDrv();
    return OrxRegReadLocalMachineId(id) == 1;
}

// Opens the port's two connections to the router (receiving and registering, and sending);
// 0 or the number for lastError, with whatever was opened left for the caller to release.
uint32_t OpenConnections(CDrvControl*& recvDrv, CDrvControl*& sendDrv) {
    recvDrv = new (std::nothrow) CDrvControl;
    if (!recvDrv) return oxqel::kRovErrSystemError;
    if (const uint32_t error = recvDrv->OpenRouter(1)) return OpenFailure(error);
    sendDrv = new (std::nothrow) CDrvControl;
    if (!sendDrv) return oxqel::kRovErrSystemError;
    if (const uint32_t error = sendDrv->OpenRouter(0)) return OpenFailure(error);
    return 0;
}

// The router's net id must be the node's own. A router that does not answer has not named
// another net id: that is 12, not 15.
uint32_t CheckRouterNetId(CDrvControl& sendDrv, const RovNetId_& own) {
    RovNetId_ routerId{};
    uint32_t done = 0;
    if (sendDrv.IoControl(static_cast<int>(oxqel::wire::kIoNetId), nullptr, 0, routerId.octets,
                          sizeof routerId.octets, &done, nullptr) != 0) {
        return oxqel::kRovErrSystemError;
    }
    return routerId == own ? 0 : oxqel::kRovErrInvalidNetId;
}

// Sends a registration record through drv; false when the request itself failed.
bool SendRegistration(CDrvControl& drv, RovRegisterR3PortIn& record, RovRegisterPortOut* answer) {
    uint32_t done = 0;
    return drv.IoControl(static_cast<int>(oxqel::wire::kIoRegisterPort), &record, sizeof record,
                         answer, sizeof *answer, &done, nullptr) == 0;
}

}  // namespace

CRovR3Port::CRovR3Port(unsigned short port, int connect, const char* name, uint32_t flags)
    : CRovPort(port, name, ROVPORT_R3, flags | ROVPORTFLAG_R3) {
    if (!name) AppendPortName(program_invocation_short_name);
    threadCtl = new (std::nothrow) RovThreadCtl;  // without it the port never connects
    if (threadCtl) threadCtl->reconnect = oxqel::ReadReconnectSwitch();
    RovNetId_ netId = addr.netId;
    if (!ReadOwnNetId(netId)) return;
    addr.netId = netId;
    oxqel::AddToPortList(this);
    if (connect) (void)RovConnect(kKeepPort, kStandardBuffer, kStandardPortArg);
}

// A receive thread still running (a handler that outlasted RovDisconnect's wait) uses the port
// and its control block, so they are not freed under it: from another thread the destructor
// waits for it to end; on the thread itself (a handler destroying its port) the thread takes
// the block over and ends without touching the port.
CRovR3Port::~CRovR3Port() {
    oxqel::StopReconnecting(this);
    if (Get(connected)) RovDisconnect();
    oxqel::RemoveFromPortList(this);
    if (!threadCtl) return;
    Put(closing, 1);
    oxqel::R3PortCalls::ReleaseConnections(*this);
    if (oxqel::R3PortCalls::AwaitReceiveThread(*this)) {
        delete threadCtl;
    } else {
        threadCtl->receive.Orphan();
    }
    threadCtl = nullptr;
}

RovCmd* CRovR3Port::RovAlloc(int32_t size) {
    return size < 0 ? nullptr : static_cast<RovCmd*>(std::malloc(static_cast<size_t>(size)));
}

void CRovR3Port::RovFree(RovCmd* cmd) { std::free(cmd); }

// A receive connection its thread still reads closes when the thread is done with it.
void oxqel::R3PortCalls::ReleaseConnections(CRovR3Port& port) {
    std::unique_lock<std::shared_mutex> inUse;
    if (port.threadCtl) inUse = std::unique_lock<std::shared_mutex>(port.threadCtl->inUse);
    if (port.sendDrv) port.sendDrv->CloseDrv();
    delete port.sendDrv;
    port.sendDrv = nullptr;
    if (!port.recvDrv) return;
    if (!port.threadCtl || !port.threadCtl->receive.Release(port.recvDrv)) {
        port.recvDrv->CloseDrv();
        delete port.recvDrv;
    }
    port.recvDrv = nullptr;
}

bool oxqel::R3PortCalls::OnReceiveThread(const CRovR3Port& port) {
    return port.threadCtl->thread &&
           port.threadCtl->thread->Id() == static_cast<uint32_t>(gettid());
}

int CRovR3Port::RovConnect(unsigned short port, uint32_t bufSize, uint32_t portArg) {
    if (Get(connected) == 1) {
        PutError(lastError, oxqel::kRovErrAlreadyConnected);
        return 0;
    }
    if (!threadCtl) {
        PutError(lastError, oxqel::kRovErrSystemError);
        return 0;
    }
    // A connection asked for by the application ends the automatic one.
    if (!oxqel::OnReconnectThread()) oxqel::StopReconnecting(this);
    if (port != kKeepPort) SetPort(addr, port);
    threadCtl->wantedPort = addr.port;
    threadCtl->portArg = portArg;
    threadCtl->processSpinUs.store(oxqel::ReadLowLatencyUs(), std::memory_order_relaxed);
    RovRegisterR3PortIn record(addr.port, portName, addr.port != 0 ? 1 : 0, 0,
                               static_cast<uint16_t>(portArg), portType, portFlags);
    // The thread of an earlier connection must be gone before its events are replaced. A
    // handler of that thread that connects again cannot wait for it: the thread keeps its
    // events and reads the new connection once the handler has returned. So does a window
    // port's handler, which the receive thread waits for.
    const bool handOver =
        oxqel::R3PortCalls::OnReceiveThread(*this) || oxqel::HandlingForReceiveThread::Now(this);
    if (handOver) {
        (void)threadCtl->readEvent->Reset();
        (void)threadCtl->stopEvent->Reset();
    } else {
        (void)oxqel::R3PortCalls::AwaitReceiveThread(*this);
        threadCtl->readEvent.reset(new (std::nothrow) oxqel::Event(oxqel::EventReset::kManual));
        threadCtl->stopEvent.reset(new (std::nothrow) oxqel::Event(oxqel::EventReset::kManual));
        if (!threadCtl->readEvent || !threadCtl->stopEvent) {
            PutError(lastError, oxqel::kRovErrSystemError);
            return 0;
        }
    }
    recvBufSize = bufSize;
    Put(closing, 0);

    auto fail = [this](uint32_t error) {
        PutError(lastError, error);
        oxqel::R3PortCalls::ReleaseConnections(*this);
        return 0;
    };
    CDrvControl* recv = nullptr;
    CDrvControl* send = nullptr;
    const uint32_t opened = OpenConnections(recv, send);
    {
        // Senders and a borrowing caller read the connections under this lock.
        std::unique_lock<std::shared_mutex> inUse(threadCtl->inUse);
        recvDrv = recv;
        sendDrv = send;
        threadCtl->sendLost.store(false, std::memory_order_relaxed);
    }
    if (opened != 0) return fail(opened);
    if (const uint32_t error = CheckRouterNetId(*sendDrv, addr.netId)) return fail(error);
    RovRegisterPortOut answer{};
    if (!SendRegistration(*recvDrv, record, &answer)) return fail(oxqel::kRovErrSystemError);
    if (answer.result != 0 && answer.result != oxqel::kRovErrRouterNotActivated)
        return fail(answer.result);
    Put(enabled, answer.result == 0 ? 1 : 0);

    // The second registration, on the sending connection, which carries the port's messages
    // from now on; its answer is not looked at.
    SetPort(addr, answer.port);
    record.port = answer.port;
    record.usePort = answer.port != 0 ? 1 : 0;
    record.portFlags |= ROVPORTFLAG_SECOND_REGISTRATION;
    {
        std::lock_guard<std::mutex> lock(threadCtl->lock);
        Put(connected, 1);
    }
    RovRegisterPortOut ignored{};
    (void)SendRegistration(*sendDrv, record, &ignored);

    // The socket reader's wait set is made now, not at the reader's first wait, so that every
    // descriptor of the port is open once it is connected, by a new thread or a handed-over one.
    if (oxqel::DeviceHandle* device = oxqel::InPlaceDevice(recvDrv)) (void)device->ReadSignal();
    if (handOver) {
        threadCtl->receive.HandOver(recvDrv);
    } else {
        oxqel::R3PortCalls::StartReceiveThread(*this);
    }
    return Get(connected);
}

// Without a thread the port is registered and can send, but receives nothing.
void oxqel::R3PortCalls::StartReceiveThread(CRovR3Port& port) {
    try {
        port.threadCtl->thread = oxqel::Thread::CreateSuspended(
            [&port, ctl = port.threadCtl, drv = port.recvDrv] { ReceiveLoop(port, ctl, drv); });
    } catch (const std::bad_alloc&) {
        port.threadCtl->thread.reset();
    }
    if (!port.threadCtl->thread) return;
    port.threadCtl->receive.Started(port.recvDrv);
    (void)port.threadCtl->thread->RaisePriority();
    port.threadCtl->thread->Resume();
}

// Ends the receive thread's reading: the copying reader hears the stop event, the socket reader
// a socket shut for reading.
void oxqel::R3PortCalls::WakeReceiveThread(CRovR3Port& port) {
    Put(port.closing, 1);
    if (port.threadCtl->stopEvent) (void)port.threadCtl->stopEvent->Set();
    std::shared_lock<std::shared_mutex> inUse(port.threadCtl->inUse);
    if (oxqel::DeviceHandle* device = oxqel::InPlaceDevice(port.threadCtl->receive.Reading()))
        device->StopReading();
}

// A thread still running after the wait (one that called this from its own handler) keeps its
// handles, so that a later stop, at the latest the destructor's, collects it.
void oxqel::R3PortCalls::StopReceiveThread(CRovR3Port& port) {
    if (!port.threadCtl) return;
    if (port.threadCtl->thread) {
        WakeReceiveThread(port);
        if (!port.threadCtl->thread->Join(kJoinMs)) return;
        port.threadCtl->thread.reset();
    }
    port.threadCtl->readEvent.reset();
    port.threadCtl->stopEvent.reset();
}

// Stops the receive thread and waits for it to end, however long its handler takes. False on
// the receive thread itself, which cannot wait for its own end.
bool oxqel::R3PortCalls::AwaitReceiveThread(CRovR3Port& port) {
    if (port.threadCtl->thread && !port.threadCtl->thread->Join(0)) {
        if (OnReceiveThread(port)) return false;
        WakeReceiveThread(port);
        (void)port.threadCtl->thread->Join(oxqel::kWaitInfinite);
    }
    StopReceiveThread(port);
    return true;
}

int CRovR3Port::RovDisconnect() {
    if (!threadCtl) return 0;
    oxqel::StopReconnecting(this);
    (void)RovFlush();  // what was queued goes out while the port is still registered
    {
        std::unique_lock<std::mutex> lock(threadCtl->lock);
        if (Get(connected) == 0) {
            lock.unlock();
            oxqel::StopReconnecting(this);  // a loss just handled may have asked for a reconnection
            oxqel::R3PortCalls::StopReceiveThread(*this);
            return 0;
        }
        Put(connected, 0);
    }
    RovRegisterR3PortIn record(addr.port, nullptr, 0, 1, 0, ROVPORT_R3, ROVPORTFLAG_R3);
    Put(closing, 1);
    if (!sendDrv) return 0;
    RovRegisterPortOut ignored{};
    (void)SendRegistration(*recvDrv, record, &ignored);
    oxqel::R3PortCalls::StopReceiveThread(*this);
    oxqel::R3PortCalls::ReleaseConnections(*this);
    return 1;
}

// The checks that come before every write; false with lastError set when none may be made.
bool oxqel::R3PortCalls::MaySend(CRovR3Port& port) {
    if (Get(port.connected) == 0 || port.threadCtl->sendLost.load(std::memory_order_relaxed)) {
        PutError(port.lastError, oxqel::kRovErrNotConnected);
        return false;
    }
    if (Get(port.enabled) == 0) {
        PutError(port.lastError, oxqel::kRovErrPortDisabled);
        return false;
    }
    return true;
}

// Under inUse, so the connections are those the write used. A write that finds the router's
// end closed means the router has ended or let the port go: every send says 13 from now on, the
// port is disabled, and its receive connection is shut for reading, so that the receive thread
// hears the loss (if the router's end of that one is not closed already) and tears the port
// down as for a removal, registering again where reconnection is on.
void oxqel::R3PortCalls::WriteFailed(CRovR3Port& port, uint32_t error) {
    if (error != EPIPE && error != ECONNRESET) {
        PutError(port.lastError, oxqel::kRovErrSystemError);
        return;
    }
    port.threadCtl->sendLost.store(true, std::memory_order_relaxed);
    Put(port.enabled, 0);
    PutError(port.lastError, oxqel::kRovErrNotConnected);
    if (oxqel::DeviceHandle* device = oxqel::InPlaceDevice(port.recvDrv)) device->StopReading();
}

int CRovR3Port::RovSend(RovCmd* cmd) {
    if (!oxqel::R3PortCalls::MaySend(*this)) return 0;
    // What was queued goes first, so a port's messages keep their order.
    if (threadCtl->queue.Waiting() && RovFlush() == 0) return 0;
    std::shared_lock<std::shared_mutex> inUse(threadCtl->inUse);
    if (!sendDrv) {
        PutError(lastError, oxqel::kRovErrNotConnected);
        return 0;
    }
    uint32_t done = 0;
    if (const uint32_t error =
            sendDrv->Write(cmd, sizeof(RovHead) + cmd->head.length, &done, nullptr)) {
        oxqel::R3PortCalls::WriteFailed(*this, error);
        return 0;
    }
    if (done == 0) {
        PutError(lastError, kRouterTookNoBytes);
        return 0;
    }
    return 1;
}

int CRovR3Port::RovQueue(RovCmd* cmd) {
    if (!oxqel::R3PortCalls::MaySend(*this)) return 0;
    bool full = false;
    if (cmd->head.length > oxqel::wire::kMaxMessagePayload ||
        !threadCtl->queue.Append(cmd, &full)) {
        PutError(lastError, oxqel::kRovErrSystemError);
        return 0;
    }
    return full ? RovFlush() : 1;
}

int CRovR3Port::RovFlush() {
    if (!threadCtl) return 0;
    return threadCtl->queue.Flush([this](const uint8_t* frames, size_t size) {
        return oxqel::R3PortCalls::WriteQueued(*this, frames, size);
    });
}

// Under the queue's lock: the socket takes the frames with one write; another driver takes the
// messages one by one.
int oxqel::R3PortCalls::WriteQueued(CRovR3Port& port, const uint8_t* frames, size_t size) {
    if (!MaySend(port)) return 0;
    std::shared_lock<std::shared_mutex> inUse(port.threadCtl->inUse);
    if (!port.sendDrv) {
        PutError(port.lastError, oxqel::kRovErrNotConnected);
        return 0;
    }
    if (oxqel::DeviceHandle* device = oxqel::InPlaceDevice(port.sendDrv)) {
        const uint32_t error = device->WriteFrames(frames, size);
        if (error == 0) return 1;
        WriteFailed(port, error);
        return 0;
    }
    for (size_t pos = 0; pos < size;) {
        const oxqel::wire::FrameHeader h = oxqel::wire::LoadFrameHeader(frames + pos);
        uint32_t done = 0;
        if (const uint32_t error = port.sendDrv->Write(frames + pos + oxqel::wire::kFrameHeaderSize,
                                                       h.size, &done, nullptr)) {
            WriteFailed(port, error);
            return 0;
        }
        if (done == 0) {
            PutError(port.lastError, kRouterTookNoBytes);
            return 0;
        }
        pos += oxqel::wire::FrameSpan(h.size);
    }
    return 1;
}

void CRovR3Port::RovReceive(RovCmd* cmd) { RovDispatch(cmd); }

void CRovR3Port::RovDispatch(RovCmd* cmd) {
    uint16_t command = cmd->head.commandId;
    if (!(cmd->head.stateFlags & ROVSTATE_SYSTEMCMD)) {
        if (command == ROVCMD_ROUTER_START) {
            command = ROVCMD_ROUTER_STARTED;
        } else if (command == ROVCMD_ROUTER_STOP) {
            command = ROVCMD_ROUTER_STOPPED;
        } else {
            CRovPort::RovDispatch(cmd);
            return;
        }
    }
    switch (command) {
        case ROVCMD_ROUTER_STOPPED:
            Put(enabled, 0);
            RovOnSystemStartStop(0);
            break;
        case ROVCMD_ROUTER_STARTED:
            Put(enabled, 1);
            RovOnSystemStartStop(1);
            break;
        case ROVCMD_ROUTER_REMOVED: {
            RovOnSystemRemoved();
            Put(enabled, 0);
            // Only a loss that ended the connection asks for the next one, under the lock: a
            // RovDisconnect that came first has let the port go, one that comes after takes the
            // port off the reconnection list.
            std::lock_guard<std::mutex> lock(threadCtl->lock);
            if (Get(connected)) {
                oxqel::R3PortCalls::ReleaseConnections(*this);
                Put(connected, 0);
                if (threadCtl->reconnect) oxqel::ReconnectLater(this);
            }
            break;
        }
        default:
            break;
    }
}

void CRovR3Port::RovOnSystemStartStop(int) {}
void CRovR3Port::RovOnSystemRemoved() {}
int CRovR3Port::RovPortEnabled() { return Get(enabled); }

void CRovR3Port::RovSetReconnect(int on) {
    if (threadCtl) threadCtl->reconnect = on != 0;
}

int CRovR3Port::RovGetReconnect() const { return threadCtl && threadCtl->reconnect ? 1 : 0; }

void CRovR3Port::RovSetLowLatency(uint32_t spinUs) {
    if (threadCtl)
        threadCtl->ownSpinUs.store(oxqel::BoundLowLatency(spinUs), std::memory_order_relaxed);
}

uint32_t CRovR3Port::RovGetLowLatency() const {
    if (!threadCtl) return 0;
    const int64_t own = threadCtl->ownSpinUs.load(std::memory_order_relaxed);
    return own >= 0 ? static_cast<uint32_t>(own)
                    : threadCtl->processSpinUs.load(std::memory_order_relaxed);
}
int CRovR3Port::RovPortConnected() { return Get(connected); }
uint32_t CRovR3Port::RovGetLastError() {
    return std::atomic_ref<uint32_t>(lastError).load(std::memory_order_relaxed);
}

// Hands one read result to RovReceive: a message as it lies, a status as a notification. The
// router's notifications come only as statuses: a message dressed as one is another port's
// forgery, and is dropped.
void oxqel::R3PortCalls::Deliver(CRovR3Port& port, RovCmd* cmd, uint32_t n) {
    if (n > oxqel::wire::kReadRemoved) {  // every count above the statuses is a message
        if (n != sizeof(RovHead) + cmd->head.length) {
            cmd->head.errorCode = oxqel::kRovErrInvalidLength;
            cmd->head.length = 0;
        }
        if (oxqel::wire::SpeaksForTheRouter(cmd->head.commandId, cmd->head.stateFlags)) return;
        port.RovReceive(cmd);
        return;
    }
    alignas(8) uint8_t notice[sizeof(RovCmd)];
    auto* note = reinterpret_cast<RovCmd*>(notice);
    const uint16_t command =
        n == oxqel::wire::kReadRemoved ? ROVCMD_ROUTER_REMOVED : static_cast<uint16_t>(n);
    port.RovMakeHead(note->head, command, 0, port.addr, 0, 0, ROVSTATE_SYSTEMCMD);
    port.RovReceive(note);
}

// Acts on one read result (data holds a message when n is 6 or more). False when the thread
// stops reading its connection: the router reports the port unregistered or removed, the port
// is gone, or a handler connected it again.
bool oxqel::R3PortCalls::HandleRead(CRovR3Port& port, RovThreadCtl& ctl, uint8_t* data,
                                    uint32_t n) {
    if (n == oxqel::wire::kReadNotRegistered) {
        PutError(port.lastError, oxqel::kRovErrPortNotRegistered);
        return false;
    }
    if (n == oxqel::wire::kReadNothing) return true;
    Deliver(port, reinterpret_cast<RovCmd*>(data), n);
    if (n == oxqel::wire::kReadRemoved) return false;
    return ctl.receive.KeepReading();
}

// The socket path: messages are handed over where the device received them. In the
// low-latency mode a thread that has just delivered a message asks for the next one for the
// spin time before it sleeps. A stop shuts the socket for reading, which ends the wait.
bool oxqel::R3PortCalls::ReceiveInPlace(CRovR3Port& port, RovThreadCtl& ctl, CDrvControl* drv) {
    oxqel::DeviceHandle* device = oxqel::InPlaceDevice(drv);
    if (!device) return false;
    bool delivered = false;
    while (Get(port.closing) == 0) {
        uint8_t* message = nullptr;
        uint32_t n = 0;
        uint32_t r = device->ReadInPlace(&message, &n);
        // Every message read is delivered: what the handlers queued goes out before the wait.
        if (r == oxqel::kWinErrIoPending && ctl.queue.Waiting()) (void)port.RovFlush();
        if (r == oxqel::kWinErrIoPending && delivered) {
            (void)oxqel::SpinUntil(
                port.RovGetLowLatency(),
                [&] {
                    r = device->ReadInPlace(&message, &n);
                    return r != oxqel::kWinErrIoPending || Get(port.closing) != 0;
                },
                kSpinYieldEvery, 1);
        }
        delivered = false;
        if (r == oxqel::kWinErrIoPending) {
            if (oxqel::WaitForOne(device->ReadSignal(), kWaitSliceMs) == oxqel::WaitResult::kFailed)
                break;
            continue;
        }
        if (r != 0 || Get(port.closing) == 1 || !HandleRead(port, ctl, message, n)) break;
        delivered = true;
    }
    return true;
}

// Every other driver: each message is read into the thread's own buffer.
void oxqel::R3PortCalls::ReceiveCopied(CRovR3Port& port, RovThreadCtl& ctl, CDrvControl* drv) {
    OVERLAPPED ov{};
    ov.hEvent = ctl.readEvent.get();
    ov.Offset = port.addr.port;
    oxqel::Event& readEvent = *ctl.readEvent;
    oxqel::Event& stop = *ctl.stopEvent;
    uint32_t size = port.recvBufSize;
    auto* buf = static_cast<uint8_t*>(std::malloc(size));
    bool delivered = false;
    while (buf && Get(port.closing) == 0) {
        if (size != port.recvBufSize) {
            auto* smaller = static_cast<uint8_t*>(std::realloc(buf, port.recvBufSize));
            if (!smaller) break;
            buf = smaller;
            size = port.recvBufSize;
        }
        uint32_t n = 0;
        uint32_t r = drv->Read(buf, size, &n, &ov);
        bool complete = r == 0;
        if (r != 0 && r != oxqel::kWinErrIoPending) break;
        if (!complete && ctl.queue.Waiting()) (void)port.RovFlush();
        if (!complete) {
            // In the low-latency mode, right after a message, the read is watched before the
            // thread sleeps.
            complete = oxqel::SpinUntil(delivered ? port.RovGetLowLatency() : 0, [&] {
                return drv->GetOverlappedResult(&ov, &n, 0) != 0 || Get(port.closing) != 0;
            });
        }
        delivered = false;
        bool stopped = false;
        while (!complete && !stopped) {
            switch (oxqel::WaitForEither(readEvent, stop, kWaitSliceMs)) {
                case oxqel::WaitResult::kFirst:
                    (void)readEvent.Reset();
                    complete = drv->GetOverlappedResult(&ov, &n, 0) != 0;
                    break;
                case oxqel::WaitResult::kTimeout:
                    complete = drv->GetOverlappedResult(&ov, &n, 0) != 0;
                    break;
                default:
                    stopped = true;
            }
        }
        if (stopped || Get(port.closing) == 1) break;
        if (n == oxqel::wire::kReadTooLarge) {
            const uint32_t wanted = oxqel::le::Load32(buf);
            // No message is shorter than its header or longer than the router passes on: a
            // driver announcing such a size is broken, and the port stops reading from it.
            if (wanted < oxqel::wire::kMessageHeaderSize || wanted > oxqel::wire::kMaxMessageBody)
                break;
            auto* larger = static_cast<uint8_t*>(std::realloc(buf, wanted));
            if (!larger) break;
            buf = larger;
            size = wanted;
            r = drv->Read(buf, size, &n, &ov);
            if (r != 0 && !(r == oxqel::kWinErrIoPending && drv->GetOverlappedResult(&ov, &n, 0)))
                break;
            if (n == oxqel::wire::kReadTooLarge) break;
        }
        if (!HandleRead(port, ctl, buf, n)) break;
        delivered = true;
    }
    // A read still posted must not outlive the buffer and the record it was given.
    (void)drv->CancelIo();
    std::free(buf);
}

// The thread's control block and receive connection come as arguments: both outlive the
// thread, while the port's own fields may change under it. The connection a handler made
// anew is read by the same thread, once the old one is done with.
void oxqel::R3PortCalls::ReceiveLoop(CRovR3Port& port, RovThreadCtl* ctl, CDrvControl* drv) {
    for (;;) {
        if (ctl->announce.exchange(false)) {
            Deliver(port, nullptr,
                    Get(port.enabled) ? oxqel::wire::kReadStarted : oxqel::wire::kReadStopped);
        }
        if (!ReceiveInPlace(port, *ctl, drv)) ReceiveCopied(port, *ctl, drv);
        CDrvControl* retired = nullptr;
        CDrvControl* next = ctl->receive.Next(&retired);
        if (retired) {
            std::unique_lock<std::shared_mutex> inUse(ctl->inUse);  // no caller reads it any more
            retired->CloseDrv();
            delete retired;
        }
        if (!next) break;
        drv = next;
    }
    if (ctl->receive.Orphaned()) delete ctl;
}

namespace oxqel {

ReconnectStep StepReconnect(CRovR3Port& port) {
    RovThreadCtl* ctl = port.threadCtl;
    if (ctl == nullptr || !ctl->reconnect) return ReconnectStep::kDone;
    if (port.RovPortConnected() == 0) {
        // The thread that handled the loss may not have ended yet; connecting waits for it.
        if (ctl->receive.Running()) return ReconnectStep::kAgain;
        ctl->announce = true;
        if (port.RovConnect(ctl->wantedPort, port.recvBufSize, ctl->portArg) == 0) {
            ctl->announce = false;
            return ReconnectStep::kAgain;
        }
    }
    return !ctl->renew || ctl->renew() ? ReconnectStep::kDone : ReconnectStep::kAgain;
}

void CancelReconnectStep(CRovR3Port& port) {
    if (port.threadCtl && port.threadCtl->cancelRenew) port.threadCtl->cancelRenew();
}

void SetReconnectRenewal(CRovR3Port& port, std::function<bool()> renew,
                         std::function<void()> cancel) {
    if (port.threadCtl == nullptr) return;
    port.threadCtl->renew = std::move(renew);
    port.threadCtl->cancelRenew = std::move(cancel);
}

}  // namespace oxqel
