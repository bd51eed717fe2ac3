#include "router/own_answer.h"

#include <oxqel/error_codes.h>
#include <oxqel/router.h>

#include <algorithm>
#include <atomic>
#include <shared_mutex>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/spin.h"
#include "platform/wait.h"
#include "router/handed_over.h"
#include "router/receive_thread.h"

namespace oxqel {

namespace {

// How long a borrowing caller sleeps on the socket before it looks whether another thread ended
// its call (a reconnection that was cancelled, say).
constexpr uint32_t kSliceMs = 50;
// The low-latency spin asks the socket at every step and gives the processor away every few.
constexpr unsigned kSpinYieldEvery = 8;

}  // namespace

OwnAnswer ReceiveOwnAnswer(CRovR3Port& port, DeviceHandle::AnswerMatch match, void* matchContext,
                           uint32_t timeoutMs, bool (*done)(void*), void* doneContext,
                           uint32_t spinUs) {
    RovThreadCtl* ctl = port.threadCtl;
    if (ctl == nullptr || port.RovPortConnected() == 0) return OwnAnswer::kLeft;
    DeviceHandle* device = nullptr;
    {
        // The connection cannot go while it is taken here; once borrowed, closing it waits until
        // it is given back, so the port's handlers below run without the lock.
        std::shared_lock<std::shared_mutex> inUse(ctl->inUse, std::try_to_lock);
        if (!inUse) return OwnAnswer::kLeft;
        device = InPlaceDevice(port.recvDrv);
        if (device == nullptr || std::atomic_ref<int32_t>(port.closing).load() != 0 ||
            !device->Borrow()) {
            return OwnAnswer::kLeft;
        }
    }
    // The receive thread may have delivered the answer just before it stood aside.
    if (done(doneContext)) {
        device->GiveBack();
        return OwnAnswer::kTaken;
    }
    HandlingForReceiveThread standIn(&port);
    Clock& clock = DefaultClock();
    const bool finite = timeoutMs != kWaitInfinite;
    const uint64_t deadline = finite ? clock.MonotonicMs() + timeoutMs : 0;
    OwnAnswer result = OwnAnswer::kLeft;
    for (;;) {
        uint32_t left = kWaitInfinite;
        if (finite) {
            const uint64_t now = clock.MonotonicMs();
            left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        }
        uint8_t* message = nullptr;
        uint32_t n = 0;
        uint32_t r = kWinErrIoPending;
        // Right after the request, in the low-latency mode, the socket is asked again and again;
        // then, and after every message delivered, the caller sleeps on it.
        if (spinUs != 0) {
            (void)SpinUntil(
                spinUs,
                [&] {
                    r = device->TakeAnswer(match, matchContext, 0, &message, &n);
                    return r != kWinErrIoPending || done(doneContext);
                },
                kSpinYieldEvery, 1);
            spinUs = 0;
        }
        if (r == kWinErrIoPending && !done(doneContext)) {
            r = device->TakeAnswer(match, matchContext, std::min(left, kSliceMs), &message, &n);
        }
        if (r == kWinErrIoPending) {
            // The call may have been ended by another thread meanwhile (its event set).
            if (done(doneContext)) {
                result = OwnAnswer::kTaken;
                break;
            }
            if (left <= kSliceMs) {
                result = OwnAnswer::kTimedOut;
                break;
            }
            continue;
        }
        if (r != 0) break;
        auto* cmd = reinterpret_cast<RovCmd*>(message);
        // As the receive thread delivers: a message that speaks for the router is a forgery.
        if (!wire::SpeaksForTheRouter(cmd->head.commandId, cmd->head.stateFlags))
            port.RovReceive(cmd);
        if (done(doneContext)) {
            result = OwnAnswer::kTaken;
            break;
        }
    }
    device->GiveBack();
    return result;
}

WaitResult WaitReadingOwnAnswer(CRovR3Port& port, DeviceHandle::AnswerMatch match,
                                void* matchContext, Event& event, uint32_t timeoutMs,
                                uint32_t* systemError, uint32_t spinUs) {
    if (event.TryWait()) return WaitResult::kFirst;
    Clock& clock = DefaultClock();
    const uint64_t start = clock.MonotonicMs();
    const auto signalled = [](void* e) { return static_cast<Event*>(e)->TryWait(); };
    switch (ReceiveOwnAnswer(port, match, matchContext, timeoutMs, signalled, &event, spinUs)) {
        case OwnAnswer::kTaken:
            return WaitResult::kFirst;
        case OwnAnswer::kTimedOut:
            return event.TryWait() ? WaitResult::kFirst : WaitResult::kTimeout;
        case OwnAnswer::kLeft:
            break;
    }
    uint32_t left = timeoutMs;
    if (timeoutMs != kWaitInfinite) {
        const uint64_t spent = clock.MonotonicMs() - start;
        left = spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
    }
    return event.Wait(left, systemError);
}

}  // namespace oxqel
