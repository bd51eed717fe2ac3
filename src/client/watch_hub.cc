/*
 * Keeps a client's watches registered at the server and carries samples and events to their
 * callbacks. Received copies each stream into queue_, and DispatchLoop swaps the queue out and
 * runs the callbacks with lock_ released. SuperviseLoop moves between up, router gone and server
 * gone, and uses Renew and Register to set registrations up again. The queue, the handle map, the
 * watch list and the renewal flags are shared under lock_, while each watch's callLock orders its
 * callbacks against Stop. Requests for registering and deleting go out with lock_ released.
 */
#include "client/watch_hub.h"

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <algorithm>
#include <cstring>

#include "client/client_core.h"
#include "client/value_codec.h"
#include "oxqel/internal/base_types.h"
#include "oxqel/internal/qel_port_glue.h"
#include "services/notification_stream.h"

namespace oxqel {

namespace {

using Clock = std::chrono::steady_clock;

// How often the supervision looks at the port and the server.
constexpr auto kTurn = std::chrono::milliseconds(250);
// After this long without a notification the server is asked whether it is still there; its
// answer is waited for at most kProbeMs, so that a server gone is noticed within 2 s.
constexpr auto kSilence = std::chrono::seconds(1);
// The parts add up to the 2 s: 1 s of silence, up to 250 ms until the next turn and 750 ms of
// waiting.
constexpr int32_t kProbeMs = 750;
// Streams queued for the callbacks at most; beyond, their samples are dropped and counted.
constexpr size_t kMaxQueuedBytes = 64u << 20;
// Notification times count in units of 100 ns, so a cycle of 10 ms is sent as 100000.
constexpr uint32_t k100nsPerMs = 10000;

// Codes that say the server (or the way to it) is not there now, rather than refusing a name.
bool Unreachable(uint32_t code) {
    // Register and Renew leave a name open when they meet one of these codes; any other failure
    // ends the name during a renewal.
    return code == kRovErrTargetPortNotFound || code == kRovErrTargetMachineNotFound ||
           code == kRovErrNotConnected || code == kRovErrMailboxFull ||
           code == kRovErrRouterNotActivated || code == kRovErrPortDisabled ||
           code == kRovErrSystemError || code == kRovErrNoLinkToNode || code == kQelErrTimeout;
}

// Used for a stream that is dropped whole, so that a loss is told in samples and not in streams:
// one stream with three items adds 3.
uint64_t ItemCount(const uint8_t* stream, uint32_t length) {
    uint64_t items = 0;
    ForEachNotificationItem(stream, length,
                            [&](int64_t, uint32_t, const uint8_t*, uint32_t) { ++items; });
    return items;
}

QelNotificationAttrib AttribOf(const WatchOptions& o, uint32_t size) {
    QelNotificationAttrib a{};
    a.dataLength = size;
    a.transMode =
        o.mode == WatchOptions::Mode::kOnChange ? QELTRANS_SERVERONCHANGE : QELTRANS_SERVERCYCLE;
    a.maxDelay = o.maxDelayMs * k100nsPerMs;
    a.cycleTime = o.cycleMs * k100nsPerMs;
    return a;
}

}  // namespace

WatchHub::WatchHub(ClientCore& core)
    : core_(core), alive_(std::make_shared<std::atomic<bool>>(true)) {
    // A port of its own for the question whether the server is there, with a short time-out,
    // so that the answer does not wait for the client's.
    const char* name = core.options.name.empty() ? nullptr : core.options.name.c_str();
    probe_ = std::make_unique<CQelSync>(0, 0, name);
    probe_->addr.netId = core.port->RovGetNetId();
    if (probe_->RovConnect(0xFFFF, 4096, 80) == 1) {
        probe_->RovSetReconnect(1);
        (void)probe_->QelSyncSetTimeout(kProbeMs);
    } else {
        // Without a port of its own Probe asks through the client's port, and then waits as long
        // as that port's time-out says.
        probe_.reset();
    }
    // Set before the threads start, since supervision compares it with the clock; a default value
    // would look like a long silence.
    lastArrival_ = Clock::now();
    dispatch_ = std::thread([this] { DispatchLoop(); });
    supervise_ = std::thread([this] { SuperviseLoop(); });
}

WatchHub::~WatchHub() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Set under lock_, so that neither thread can test its wait condition, miss the change and
        // then sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    delivered_.notify_all();
    // Joined before probe_ is released, because this thread may be in the middle of a Probe; the
    // join then lasts until that request returns.
    supervise_.join();
    *alive_ = false;
    // Destroyed from a callback (its watch and client gone): the dispatch thread ends by itself
    // once that callback returns, touching nothing of the hub.
    if (dispatch_.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself. The loop holds its own reference to the flag, so it can
        // still read it after the hub's members are gone.
        dispatch_.detach();
    } else {
        dispatch_.join();
    }
    probe_.reset();
}

void WatchHub::Received(const RovAddr_& from, const uint8_t* stream, uint32_t length) {
    if (!(from == core_.target)) return;  // only the server watched sends what is watched
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return;
    // Noted before the size check, so even a stream that is dropped counts as a sign of life from
    // the server.
    lastArrival_ = Clock::now();
    // Only waiting bytes count, not the batch being dispatched. With 63 MiB waiting, a stream of 2
    // MiB is dropped whole, while one of 1 MiB still fits.
    if (queuedBytes_ + length > kMaxQueuedBytes) {
        lost_ += ItemCount(stream, length);
        delivered_.notify_one();
        return;
    }
    Delivery d;
    d.stream.assign(stream, stream + length);
    queuedBytes_ += length;
    queue_.push_back(std::move(d));
    delivered_.notify_one();
}

// Events bypass the byte limit, so a full queue does not drop them, and they keep their place
// behind samples queued earlier. The caller must not hold lock_, which is taken here.
void WatchHub::Post(Delivery d) {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.push_back(std::move(d));
    delivered_.notify_one();
}

// The watches are gathered under lock_ and posted to after its release, since Post takes the same
// mutex. A watch stopped in the meantime is skipped later by Call.
void WatchHub::Tell(WatchEvent::Kind kind, WatchEvent::Cause cause) {
    std::vector<std::shared_ptr<Watch::State>> watches;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& w : watches_) {
            if (auto s = w.lock()) watches.push_back(std::move(s));
        }
    }
    for (auto& w : watches) {
        Delivery d;
        d.watch = w;
        d.event.kind = kind;
        d.event.cause = cause;
        d.event.timeStamp = QelPortTime();
        Post(std::move(d));
    }
}

void WatchHub::DispatchLoop() {
    // A copy on the stack, because the member alive_ is itself destroyed with the hub when a
    // callback lets the hub go.
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    // Lets Stop recognise that it was called from inside a callback.
    dispatcher_ = std::this_thread::get_id();
    std::deque<Delivery> batch;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        delivered_.wait(lock, [&] { return stopping_ || !queue_.empty() || lost_ != 0; });
        if (stopping_) return;
        // Takes everything queued in one step and leaves the empty batch behind, so lock_ is held
        // only briefly and the order of arrival is kept.
        batch.swap(queue_);
        queuedBytes_ = 0;
        const uint64_t lost = std::exchange(lost_, 0);
        std::vector<std::shared_ptr<Watch::State>> watches;
        // Losses are not kept per watch: if five samples were dropped and two watches are live,
        // both are told 5, before the batch is delivered.
        if (lost != 0) {
            for (auto& w : watches_) {
                if (auto s = w.lock()) watches.push_back(std::move(s));
            }
        }
        lock.unlock();
        for (auto& w : watches) {
            WatchEvent e;
            e.kind = WatchEvent::Kind::kLost;
            e.count = lost;
            e.timeStamp = QelPortTime();
            Call(*w, e);
            // The callback may have destroyed the hub, so this test has to come before the next
            // use of a member.
            if (!*alive) return;
        }
        for (Delivery& d : batch) {
            Dispatch(d);
            if (!*alive) return;
        }
        batch.clear();
        lock.lock();
    }
}

void WatchHub::Dispatch(Delivery& d) {
    if (d.watch) {
        Call(*d.watch, d.event);
        return;
    }
    // The items of the stream with what decodes them, looked up under the lock once.
    struct Item {
        std::shared_ptr<Watch::State> watch;
        size_t index;
        // Shared references, so a renewal that puts new type information in place meanwhile does
        // not change what decodes this item.
        std::shared_ptr<const NameInfo> info;
        std::shared_ptr<const TypeTable> types;
        int64_t stamp;
        // Points into d.stream, which must therefore stay untouched until the last item has been
        // called.
        const uint8_t* data;
        uint32_t size;
    };
    std::vector<Item> items;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ForEachNotificationItem(
            d.stream.data(), d.stream.size(),
            [&](int64_t stamp, uint32_t handle, const uint8_t* data, uint32_t size) {
                auto it = byNotification_.find(handle);
                // Stop and Renew erase a handle before they ask the server to delete it, so
                // samples still queued under it end here.
                if (it == byNotification_.end()) return;
                const Slot& slot = it->second;
                if (!slot.watch) {  // the symbol version's notification
                    if (size >= 1) {
                        // The first byte after a registration only sets the baseline. With 5
                        // known, another 5 changes nothing, while a 6 asks for a renewal of
                        // everything.
                        if (version_ && *version_ != data[0]) {
                            renewAll_ = true;
                            wake = true;
                        }
                        version_ = data[0];
                    }
                    return;
                }
                Watch::State::Name& name = slot.watch->watched[slot.index];
                if (size == 0) {  // the server ended this watch
                    // Only marked here; whether the name is registered again or ended is decided
                    // on the supervision thread, which can talk to the server without holding up
                    // callbacks.
                    name.serverEnded = true;
                    renewEnded_ = true;
                    wake = true;
                    return;
                }
                items.push_back({slot.watch, slot.index, name.info, name.types, stamp, data, size});
            });
    }
    if (wake) wake_.notify_all();
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    // Runs with lock_ released, because a callback may end its own watch and Stop takes lock_.
    for (Item& item : items) {
        WatchEvent e;
        e.kind = WatchEvent::Kind::kValue;
        e.index = item.index;
        e.name = item.watch->names[item.index];
        e.timeStamp = item.stamp;
        const TypeInfo& type = *item.info->type;
        e.value = type.base ? DecodeBase(*type.base, item.data, item.size)
                            : DecodeValue(item.types ? *item.types : EmptyTypeTable(), type.name,
                                          false, item.data, item.size);
        Call(*item.watch, e);
        if (!*alive) return;
    }
}

// The callback runs outside callLock so that it may call Stop itself, which takes the same mutex.
// A Stop from another thread either sets stopped before the check, and the callback does not run,
// or sees calling set and waits for callDone.
void WatchHub::Call(Watch::State& watch, const WatchEvent& event) {
    {
        std::lock_guard<std::mutex> lock(watch.callLock);
        if (watch.stopped) return;
        watch.calling = true;
    }
    watch.callback(event);
    // The State is still valid even if the callback destroyed its Watch, since the dispatch thread
    // holds a shared reference to it.
    std::lock_guard<std::mutex> lock(watch.callLock);
    watch.calling = false;
    watch.callDone.notify_all();
}

void WatchHub::Start(const std::shared_ptr<Watch::State>& state) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        watches_.push_back(state);
        // Zero means no version notification is registered. If registering it fails it stays zero,
        // and the next Start tries again.
        first = versionNotification_ == 0;
    }
    if (first) RegisterVersionWatch();
    // All indexes from 0 up. Passing false for tell puts the outcomes into state->results, where
    // Client::Watch looks, instead of posting events.
    std::vector<size_t> all(state->names.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    (void)Register(state, all, false);
}

void WatchHub::Stop(Watch::State& state) {
    {
        std::unique_lock<std::mutex> lock(state.callLock);
        state.stopped = true;
        // On the dispatch thread the wait would be for the very callback that called Stop and
        // would never end. No other callback can be running then, as one thread runs them all.
        if (dispatcher_.load() != std::this_thread::get_id())
            state.callDone.wait(lock, [&] { return !state.calling; });
    }
    // Handles are unhooked under lock_ and deleted at the server after its release, so a slow
    // answer does not block Received or dispatching.
    std::vector<uint32_t> handles;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (Watch::State::Name& n : state.watched) {
            if (n.notification == 0) continue;
            byNotification_.erase(n.notification);
            handles.push_back(n.notification);
            // A second Stop for the same state then finds nothing left to delete.
            n.notification = 0;
        }
        std::erase_if(watches_, [&](const std::weak_ptr<Watch::State>& w) {
            auto s = w.lock();
            return !s || s.get() == &state;
        });
    }
    // Latest first: a server that keeps a client's watches in a list removes from its end.
    std::reverse(handles.begin(), handles.end());
    // With the port disconnected the request is skipped; the local entries are already gone, so a
    // late sample finds no slot.
    if (!handles.empty() && core_.port->RovPortConnected() == 1)
        (void)core_.port->DeleteNotifications(core_.target, handles);
}

void WatchHub::RegisterVersionWatch() {
    QelNotificationAttrib a{};
    a.dataLength = 1;
    a.transMode = QELTRANS_SERVERONCHANGE;
    std::vector<ClientPort::Registration> regs = {{kQelIgSymVersion, 0, a}};
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Cleared so that the first sample of the new registration becomes the baseline; compared
        // with the old value it could set off another renewal.
        version_.reset();
    }
    // lock_ must be free during this call, because the handler takes it to enter the handle.
    core_.port->AddNotifications(core_.target, &regs, [&](size_t, uint32_t handle) {
        std::lock_guard<std::mutex> lock(lock_);
        // The null watch is how Dispatch tells this notification from one that belongs to a name.
        byNotification_[handle] = Slot{nullptr, 0};
        versionNotification_ = handle;
    });
}

// Three kinds of index are in play: i into the watch's names, k into which, and r into regs. With
// which = {2, 5, 7} and name 5 failing to resolve, regs has two entries and regOf is {0, 2}, so r
// = 1 leads to k = 2 and name 7.
bool WatchHub::Register(const std::shared_ptr<Watch::State>& watch,
                        const std::vector<size_t>& which, bool tell) {
    std::vector<std::string> names;
    names.reserve(which.size());
    for (size_t i : which) names.push_back(watch->names[i]);
    auto infos = core_.Resolve(names);
    std::vector<Status> results(which.size());
    std::vector<ClientPort::Registration> regs;
    std::vector<size_t> regOf;  // the place in which of each registration
    {
        std::vector<std::shared_ptr<const TypeTable>> types(which.size());
        for (size_t k = 0; k < which.size(); ++k) {
            if (!infos[k].ok()) {
                results[k] = infos[k].status();
                continue;
            }
            const NameInfo& info = **infos[k];
            // Only types without a base need a type table, and it must belong to the version the
            // name was resolved with.
            if (!info.type->base) {
                auto t = core_.TypesFor(info.Version());
                if (!t.ok()) {
                    results[k] = t.status();
                    continue;
                }
                types[k] = *t;
            }
            regs.push_back(
                {kQelIgSymValueByHandle, info.handle, AttribOf(watch->options, info.size)});
            regOf.push_back(k);
        }
        // What decodes a name's samples is in place before its first sample can come.
        std::lock_guard<std::mutex> lock(lock_);
        for (size_t k : regOf) {
            Watch::State::Name& n = watch->watched[which[k]];
            n.info = *infos[k];
            n.types = types[k];
            n.serverEnded = false;
        }
    }
    // Both directions are recorded together: the map lets Dispatch find the name, and the name's
    // own handle lets Stop and Renew find the map entry.
    core_.port->AddNotifications(core_.target, &regs, [&](size_t r, uint32_t handle) {
        std::lock_guard<std::mutex> lock(lock_);
        byNotification_[handle] = Slot{watch, which[regOf[r]]};
        watch->watched[which[regOf[r]]].notification = handle;
    });
    bool reached = true;
    // Names that got as far as a registration take its result; the others keep the status from
    // resolving or from the type table.
    for (size_t r = 0; r < regs.size(); ++r) results[regOf[r]] = Status(regs[r].result);
    for (size_t k = 0; k < which.size(); ++k) {
        if (results[k].ok()) continue;
        // Not a final answer about the name, so no kEnded is posted; the false return tells the
        // caller that the server was out of reach.
        if (Unreachable(results[k].code())) {
            reached = false;
            continue;
        }
        if (tell) {
            {
                std::lock_guard<std::mutex> lock(lock_);
                // Keeps later renewals away from this name, so its end is told once.
                watch->watched[which[k]].ended = true;
            }
            Delivery d;
            d.watch = watch;
            d.event.kind = WatchEvent::Kind::kEnded;
            d.event.index = which[k];
            d.event.name = watch->names[which[k]];
            d.event.timeStamp = QelPortTime();
            d.event.status = results[k];
            Post(std::move(d));
        }
    }
    // Only Start fills results, as Results() hands out a reference without a lock; later rounds
    // report through events.
    if (!tell) watch->results = std::move(results);
    return reached;
}

std::optional<int> WatchHub::Probe(bool* answered) {
    CQelSync& port = probe_ ? *probe_ : *core_.port;
    // The question carries the address of the client's port, not of the probe's, because the
    // registrations were made through the client's port.
    RovAddr_ own = core_.port->RovGetAddr();
    uint8_t question[sizeof(RovAddr_)];
    std::memcpy(question, &own, sizeof question);
    uint8_t answer[4] = {};
    uint32_t got = 0;
    RovAddr_ target = core_.target;
    const auto r = static_cast<uint32_t>(port.QelSyncReadWriteReq(
        target, kQelIgClientRegistered, 0, sizeof answer, answer, sizeof question, question, got));
    *answered = !Unreachable(r);
    // A refusal sets answered and still returns nullopt, so a caller has to look at both before it
    // takes the server for gone or restarted.
    if (r != 0 || got != sizeof answer) return std::nullopt;
    return le::Load32(answer) != 0 ? 1 : 0;
}

bool WatchHub::Renew(bool force) {
    std::vector<std::shared_ptr<Watch::State>> watches;
    std::vector<uint32_t> old;
    std::vector<std::vector<size_t>> which;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& w : watches_) {
            if (auto s = w.lock()) watches.push_back(std::move(s));
        }
        for (auto& w : watches) {
            std::vector<size_t> names;
            for (size_t i = 0; i < w->watched.size(); ++i) {
                Watch::State::Name& n = w->watched[i];
                if (n.ended || (!force && !n.serverEnded)) continue;
                if (n.notification != 0) {
                    byNotification_.erase(n.notification);
                    old.push_back(n.notification);
                    n.notification = 0;
                }
                names.push_back(i);
            }
            // Added even when empty, so that which[k] keeps matching watches[k].
            which.push_back(std::move(names));
        }
        if (force && versionNotification_ != 0) {
            byNotification_.erase(versionNotification_);
            old.push_back(versionNotification_);
            versionNotification_ = 0;
        }
    }
    // What the server may still hold for this client goes first, so nothing comes twice.
    if (!old.empty()) (void)core_.port->DeleteNotifications(core_.target, old);
    if (force) RegisterVersionWatch();
    bool reached = true;
    for (size_t k = 0; k < watches.size(); ++k) {
        std::vector<size_t> again;
        for (size_t i : which[k]) {
            const Watch::State::Name& n = watches[k]->watched[i];
            // A forced renewal does not compare handles: each name collected above goes straight
            // to Register.
            if (force || !n.info) {
                again.push_back(i);
                continue;
            }
            // A name the server ended: watched again when its handle changed (a new table),
            // else it ends here, as the server ended it for a reason of its own.
            core_.names.Forget(watches[k]->names[i], n.info->handle);
            auto now = core_.Resolve({watches[k]->names[i]});
            // For a name ended under handle 7, an answer of 9 means it is registered again, while
            // 7 once more means it gets kEnded with kQelErrInvalidData.
            if (now[0].ok() && (*now[0])->handle != n.info->handle) {
                again.push_back(i);
                continue;
            }
            if (!now[0].ok() && Unreachable(now[0].code())) {
                // serverEnded stays set and ended stays false, so a later Renew still picks this
                // name up.
                reached = false;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(lock_);
                watches[k]->watched[i].ended = true;
            }
            Delivery d;
            d.watch = watches[k];
            d.event.kind = WatchEvent::Kind::kEnded;
            d.event.index = i;
            d.event.name = watches[k]->names[i];
            d.event.timeStamp = QelPortTime();
            d.event.status = now[0].ok() ? Status(kQelErrInvalidData, "the server ended the watch")
                                         : now[0].status();
            Post(std::move(d));
        }
        if (!again.empty() && !Register(watches[k], again, true)) reached = false;
    }
    return reached;
}

void WatchHub::SuperviseLoop() {
    Phase phase = Phase::kUp;
    Clock::time_point lastProbe = Clock::now();
    std::unique_lock<std::mutex> lock(lock_);
    while (!stopping_) {
        wake_.wait_for(lock, kTurn, [&] { return stopping_ || renewAll_ || renewEnded_; });
        if (stopping_) return;
        // Taken and cleared under lock_ before the work starts, so a request that comes in during
        // the work sets the flag again and is served next turn.
        const bool renewAll = std::exchange(renewAll_, false);
        const bool renewEnded = std::exchange(renewEnded_, false);
        const Clock::time_point lastArrival = lastArrival_;
        std::erase_if(watches_, [](const std::weak_ptr<Watch::State>& w) { return w.expired(); });
        // The lock is still held here, as the wait at the top of the loop expects.
        if (watches_.empty()) continue;  // nothing to keep alive
        lock.unlock();

        if (core_.port->RovPortConnected() != 1) {
            // Told only on entering the phase, so the turns that follow while the router is away
            // stay silent.
            if (phase != Phase::kRouterGone)
                Tell(WatchEvent::Kind::kGone, WatchEvent::Cause::kRouter);
            phase = Phase::kRouterGone;
        } else if (phase == Phase::kRouterGone) {
            // The router is back; what the server holds was registered for the port as it was.
            if (Renew(true)) {
                Tell(WatchEvent::Kind::kBack, WatchEvent::Cause::kRouter);
                phase = Phase::kUp;
            } else {
                // The router is back but the server is not, so the watches hear kGone again with
                // the new cause, and the probing branch takes over from here.
                Tell(WatchEvent::Kind::kGone, WatchEvent::Cause::kServer);
                phase = Phase::kServerGone;
            }
        } else if (phase == Phase::kServerGone) {
            bool answered = false;
            const std::optional<int> held = Probe(&answered);
            if (answered) {
                // Still holding this client's registrations: the same server, only slow to
                // answer; otherwise a new one (or one that dropped this client).
                if (held != 1) core_.ForgetAll(false);
                // Registrations still held need no renewal. If Renew fails the phase stays as it
                // is, and the next turn probes again.
                if (held == 1 || Renew(true)) {
                    Tell(WatchEvent::Kind::kBack, WatchEvent::Cause::kServer);
                    phase = Phase::kUp;
                }
            }
        } else {
            bool reached = true;
            // Comes before renewEnded because a forced renewal also covers the names the server
            // ended.
            if (renewAll) {
                core_.ForgetAll(false);
                reached = Renew(true);
            } else if (renewEnded) {
                reached = Renew(false);
            }
            const Clock::time_point now = Clock::now();
            // Both times must be a second old. Quiet on-change watches thus cause about one
            // question a second, not one on each 250 ms turn.
            if (reached && now - lastArrival >= kSilence && now - lastProbe >= kSilence) {
                lastProbe = now;
                bool answered = false;
                const std::optional<int> held = Probe(&answered);
                // Only a clear 0 counts as a restart; a server that answers without serving the
                // question is left as it is.
                if (answered && held == 0) {
                    // A server that holds nothing of this client: it started anew.
                    Tell(WatchEvent::Kind::kGone, WatchEvent::Cause::kServer);
                    core_.ForgetAll(false);
                    if (Renew(true)) {
                        Tell(WatchEvent::Kind::kBack, WatchEvent::Cause::kServer);
                    } else {
                        phase = Phase::kServerGone;
                    }
                } else if (!answered) {
                    reached = false;
                }
            }
            // If the router went in the meantime nothing is told here; the next turn finds the
            // port disconnected and names the router as the cause.
            if (!reached && phase == Phase::kUp && core_.port->RovPortConnected() == 1) {
                Tell(WatchEvent::Kind::kGone, WatchEvent::Cause::kServer);
                phase = Phase::kServerGone;
            }
        }
        lock.lock();
    }
}

}  // namespace oxqel
