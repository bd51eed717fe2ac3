// CRovSyncPort: the blocking request call of a user-mode port and the pairing of answers with
// waiting calls on the receive thread.
#include <oxqel/byte_order.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync_port.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>

#include "platform/event.h"
#include "platform/mutex.h"
#include "router/own_answer.h"
#include "transport/invoke_id_map.h"

// One waiting call, owned by that call.
class CRovSyncBuf {
public:
    CRovSyncBuf(RovCmd* cmd, oxqel::Event* event, uint32_t size)
        : cmd(cmd), event(event), size(size) {}
    virtual ~CRovSyncBuf() = default;

    RovCmd* cmd;              // where the answer goes: the call's request buffer
    oxqel::Event* event;      // auto-reset, set once the answer is copied
    uint32_t size;            // bytes available at cmd
    bool answered = false;    // an answer was copied
    bool routerLost = false;  // the port lost the router before an answer came
};

// The calls waiting for an answer, by invoke id; the counter starts at 0.
class CRovCmdMap : public oxqel::InvokeIdMap<CRovSyncBuf> {
public:
    CRovCmdMap() : InvokeIdMap(0) {}
};

namespace {

constexpr uint32_t kLockMs = 5000;
constexpr uint32_t kHead = sizeof(RovHead);

int32_t Code(uint32_t code) { return static_cast<int32_t>(code); }

// The answer to the one call waiting (calls on a port do not overlap): its invoke id, the answer
// flag, not the router's word.
bool CallAnswer(const uint8_t* message, uint32_t, void* id) {
    const uint16_t flags = oxqel::le::Load16(message + 18);
    return (flags & ROVSTATE_RESPONSE) && !(flags & ROVSTATE_SYSTEMCMD) &&
           oxqel::le::Load32(message + 28) == *static_cast<const uint32_t*>(id);
}

}  // namespace

CRovSyncPort::CRovSyncPort(unsigned short port, int connect, const char* name)
    // The port connects only below, once the map exists; without one every call answers 20.
    : CRovR3Port(port, 0, name, ROVPORTFLAG_SYNC), cmdMap(new (std::nothrow) CRovCmdMap) {
    RovNetId_ own{};
    if (connect != 0 && OrxRegReadLocalMachineId(own)) (void)RovConnect(0xFFFF, 4096, 80);
}

CRovSyncPort::~CRovSyncPort() { (void)RovDisconnect(); }

int32_t CRovSyncPort::RovSyncSend(RovCmd* cmd, uint32_t timeout, uint32_t size) {
    oxqel::Event event(oxqel::EventReset::kAuto);
    if (!event.Valid() || !cmdMap) return Code(oxqel::kRovErrSyncSystem);
    std::shared_ptr<oxqel::Mutex> mutex;
    try {
        mutex = std::make_shared<oxqel::Mutex>();
    } catch (const std::bad_alloc&) {
        return Code(oxqel::kRovErrSyncSystem);
    }
    {
        std::lock_guard lock(mapLock_);
        syncMutex = mutex;
    }
    const auto clearMutex = [&] {
        std::lock_guard lock(mapLock_);
        if (syncMutex == mutex) syncMutex.reset();
    };

    CRovSyncBuf buf(cmd, &event, size != 0 ? size : kHead + cmd->head.length);
    uint32_t id = 0;
    {
        std::lock_guard lock(mapLock_);
        const std::optional<uint32_t> chosen = cmdMap->ChooseId(CRovCmdMap::Counter::kKeep);
        if (!chosen) {
            if (syncMutex == mutex) syncMutex.reset();
            return Code(oxqel::kRovErrSyncMapFull);
        }
        if (!cmdMap->Insert(*chosen, &buf)) {  // no memory for the entry
            if (syncMutex == mutex) syncMutex.reset();
            return Code(oxqel::kRovErrSyncSystem);
        }
        id = *chosen;
    }
    cmd->head.invokeId = id;

    // Held while the request goes out, so that an answer is copied into the buffer only after
    // the send has finished with it.
    (void)mutex->Lock(oxqel::kWaitInfinite);
    const int sentOk = RovSend(cmd);
    (void)mutex->Unlock();
    int32_t result = 0;
    if (sentOk == 0) {
        result = Code(oxqel::kRovErrSyncSendFailed);
    } else {
        // The port of this library itself, in the default mode, takes its answer off the
        // connection while the receive thread waits with nothing to deliver; a class derived from
        // it may rely on RovReceive running on the receive thread.
        const bool readOwn = RovGetLowLatency() == 0 && typeid(*this) == typeid(CRovSyncPort);
        const oxqel::WaitResult waited =
            readOwn ? oxqel::WaitReadingOwnAnswer(*this, &CallAnswer, &id, event, timeout)
                    : event.Wait(timeout);
        switch (waited) {
            case oxqel::WaitResult::kFirst:
                break;
            case oxqel::WaitResult::kTimeout:
                result = Code(oxqel::kRovErrSyncTimeout);
                break;
            default:
                result = Code(oxqel::kRovErrSyncSystem);
        }
    }
    const bool sent = result != Code(oxqel::kRovErrSyncSendFailed);
    if (sent && !mutex->Lock(kLockMs)) {
        result = Code(oxqel::kRovErrSyncSystem);
        // The waiting record and the buffer belong to this call: it must not return while an
        // answer is being copied into them, so it waits as long as that copy takes.
        (void)mutex->Lock(oxqel::kWaitInfinite);
    }
    {
        std::lock_guard lock(mapLock_);
        cmdMap->Remove(id);
        if (buf.routerLost && result == 0) result = Code(oxqel::kRovErrNotConnected);
    }
    if (sent) (void)mutex->Unlock();
    clearMutex();
    return result;
}

void CRovSyncPort::RovReceive(RovCmd* cmd) {
    const RovHead& head = cmd->head;
    if (head.stateFlags & ROVSTATE_SYSTEMCMD) {
        if (head.commandId == ROVCMD_ROUTER_STOPPED || head.commandId == ROVCMD_ROUTER_STARTED ||
            head.commandId == ROVCMD_ROUTER_REMOVED) {
            RovDispatch(cmd);
        }
        // No answer can come any more: the calls end now instead of at their time-out.
        if (head.commandId == ROVCMD_ROUTER_REMOVED && cmdMap) {
            std::lock_guard lock(mapLock_);
            cmdMap->ForEach([](uint32_t, CRovSyncBuf* buf) {
                if (buf->answered || buf->routerLost) return;
                buf->routerLost = true;
                (void)buf->event->Set();
            });
        }
        return;
    }
    if ((head.stateFlags & ROVSTATE_RESPONSE) == 0) return;  // requests get no answer here

    std::shared_ptr<oxqel::Mutex> mutex;
    {
        std::lock_guard lock(mapLock_);
        mutex = syncMutex;
    }
    if (mutex && !mutex->Lock(kLockMs)) return;
    bool found = false;
    if (cmdMap) {
        std::lock_guard lock(mapLock_);
        if (CRovSyncBuf* buf = cmdMap->Lookup(head.invokeId)) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(uint64_t{kHead} + head.length, buf->size));
            std::memcpy(buf->cmd, cmd, n);
            buf->answered = true;
            // Signalled while the call cannot end: its event dies with it.
            (void)buf->event->Set();
            found = true;
        }
    }
    if (!found) RovDispatch(cmd);
    if (mutex) (void)mutex->Unlock();
}
