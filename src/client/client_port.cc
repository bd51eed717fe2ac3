#include "client/client_port.h"

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <chrono>

#include "oxqel/internal/qel_port_glue.h"
#include "services/sync_calls.h"

namespace oxqel {

namespace {

// Registrations and deletions unanswered at once: enough to keep the server busy, few enough that
// the answers fit the port's mailbox at the router.
constexpr size_t kWindow = 256;

using Clock = std::chrono::steady_clock;

// The confirmations a waiting caller takes off the port itself: CQelSync's own but those of the
// notifications' registrations and deletions, whose handlers are the port's and take its lock
// (which the caller may hold, and whose Confirmed callback must come before later items).
bool CallerAnswer(const uint8_t* message, uint32_t size, void* context) {
    const uint16_t command = le::Load16(message + 16);
    return SyncCalls::ClientAnswer(message, size, context) &&
           command != kQelCmdAddDeviceNotification && command != kQelCmdDelDeviceNotification;
}

}  // namespace

ClientPort::ClientPort(const char* name, StreamSink sink)
    : CQelSync(0, 0, name), sink_(std::move(sink)) {
    SyncCalls::TakeOwnAnswers(*this, &CallerAnswer);
}

ClientPort::~ClientPort() { (void)RovDisconnect(); }

template <typename Send, typename Finish>
void ClientPort::Exchange(size_t count, bool add, const Confirmed* confirmed, Send send,
                          Finish finish) {
    const auto timeout = std::chrono::milliseconds(QelSyncGetTimeout());
    struct InFlight {
        size_t index;
        uint32_t id;
        Clock::time_point sent;
    };
    std::vector<InFlight> inFlight;
    size_t next = 0;
    std::unique_lock<std::mutex> lock(lock_);
    while (next < count || !inFlight.empty()) {
        while (next < count && inFlight.size() < kWindow) {
            uint32_t id = nextId_++;
            while (id == 0 || pending_.count(id)) id = nextId_++;
            pending_[id] = Pending{add, false, 0, 0, next, confirmed};
            lock.unlock();
            const int r = send(next, id);
            lock.lock();
            if (r != 0) {
                Pending failed{add, true, static_cast<uint32_t>(r)};
                pending_.erase(id);
                finish(next, failed);
            } else {
                inFlight.push_back({next, id, Clock::now()});
            }
            ++next;
        }
        const auto now = Clock::now();
        Clock::time_point earliest = Clock::time_point::max();
        for (size_t k = 0; k < inFlight.size();) {
            auto it = pending_.find(inFlight[k].id);
            const bool late = now - inFlight[k].sent >= timeout;
            if (it != pending_.end() && (it->second.done || late)) {
                Pending p = it->second;
                if (!p.done) p.result = kQelErrTimeout;
                pending_.erase(it);
                finish(inFlight[k].index, p);
                inFlight[k] = inFlight.back();
                inFlight.pop_back();
                continue;
            }
            earliest = std::min(earliest, inFlight[k].sent + timeout);
            ++k;
        }
        if (next < count && inFlight.size() < kWindow) continue;
        if (!inFlight.empty()) confirmed_.wait_until(lock, earliest);
    }
}

void ClientPort::AddNotifications(RovAddr_ target, std::vector<Registration>* regs,
                                  const Confirmed& confirmed) {
    Exchange(
        regs->size(), true, confirmed ? &confirmed : nullptr,
        [&](size_t i, uint32_t id) {
            const Registration& r = (*regs)[i];
            return QelAddDeviceNotificationReq(target, id, r.indexGroup, r.indexOffset, r.attrib);
        },
        [&](size_t i, const Pending& p) {
            (*regs)[i].result = p.result;
            (*regs)[i].handle = p.result == 0 ? p.handle : 0;
        });
}

std::vector<uint32_t> ClientPort::DeleteNotifications(RovAddr_ target,
                                                      const std::vector<uint32_t>& handles) {
    std::vector<uint32_t> results(handles.size(), 0);
    Exchange(
        handles.size(), false, nullptr,
        [&](size_t i, uint32_t id) { return QelDelDeviceNotificationReq(target, id, handles[i]); },
        [&](size_t i, const Pending& p) { results[i] = p.result; });
    return results;
}

void ClientPort::QelDeviceNotificationInd(RovAddr_& addr, uint32_t, uint32_t len,
                                          QelNotificationStream* stream) {
    if (stream != nullptr && sink_) sink_(addr, reinterpret_cast<const uint8_t*>(stream), len);
}

void ClientPort::QelAddDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result,
                                             uint32_t handle) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = pending_.find(id);
        if (it != pending_.end() && it->second.add && !it->second.done) {
            Pending& p = it->second;
            p.done = true;
            p.result = result;
            p.handle = handle;
            if (result == 0 && p.confirmed) (*p.confirmed)(p.index, handle);
            confirmed_.notify_all();
            return;
        }
    }
    // A registration whose call gave up: the server holds it for nobody.
    if (result == 0) (void)QelDelDeviceNotificationReq(addr, 0, handle);
}

void ClientPort::QelDelDeviceNotificationCon(RovAddr_&, uint32_t id, uint32_t result) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.add || it->second.done) return;
    it->second.done = true;
    it->second.result = result;
    confirmed_.notify_all();
}

void ClientPort::RovDispatch(RovCmd* cmd) {
    const bool lost = RouterRemovedNotice(cmd->head);
    CQelSync::RovDispatch(cmd);
    if (!lost) return;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& [id, p] : pending_) {
        if (p.done) continue;
        p.done = true;
        p.result = kRovErrNotConnected;
    }
    confirmed_.notify_all();
}

}  // namespace oxqel
