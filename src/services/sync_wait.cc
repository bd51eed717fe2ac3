/*
 * Blocks a caller until its confirmation event is signalled, the wait fails or the time runs out,
 * and turns that outcome into the call's result number. The plain wait can first spin on the
 * event; it then sleeps through WaitOnce and, after a time-out, asks the policy whether to go
 * round again. The sliced wait sleeps through the same helper but gives a callback the chance to
 * stop it between slices. Both return the same outcome record, which ConfirmationResult
 * translates.
 */
#include "services/sync_wait.h"

#include <oxqel/config.h>
#include <oxqel/error_codes.h>

#include <memory>

#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/spin.h"
#include "platform/message_box.h"
#include "platform/thread.h"

namespace oxqel {
namespace {

// A caller's low-latency spin only looks at memory; it gives the processor away every so many
// pauses (some microseconds), seldom enough not to lose it while the answer is on its way.
constexpr unsigned kSpinYieldEvery = 16;

ConfirmationWait WaitOnce(Event& event, uint32_t timeoutMs, AnswerReader* reader = nullptr) {
    ConfirmationWait wait;
    wait.result = reader ? reader->Wait(event, timeoutMs, &wait.systemError)
                         : event.Wait(timeoutMs, &wait.systemError);
    return wait;
}

// The stored time-out is at least 1; read it as the wait's length.
uint32_t CurrentTimeout(const std::atomic<int32_t>& timeoutMs) {
    const int32_t ms = timeoutMs.load(std::memory_order_relaxed);
    // Without this test a stored -1 would convert to 4294967295 ms, a wait of about 49 days.
    return ms > 0 ? static_cast<uint32_t>(ms) : 1;
}

class StorePolicy final : public TimeoutPolicy {
public:
    bool DebugMode() override {
        uint32_t v = 0;
        return OrxRegReadDebugMode(v) != 0 && v != 0;
    }
    bool RuntimeSwitch() override { return ReadRuntimeSwitch() == 1; }
    bool AskToKeepWaiting() override { return AskToKeepWaitingOnThread(); }
};

}  // namespace

Event* ThreadCallEvent(uint32_t* error) {
    thread_local std::unique_ptr<Event> event;
    if (!event || !event->Valid()) {
        // Auto-reset: a successful wait takes the signal with it, so the thread's next call can
        // use the same event again.
        event = std::make_unique<Event>(EventReset::kAuto);
        if (!event->Valid()) {
            *error = event->CreateError();
            // The error is read before this reset, which destroys the object that holds it.
            event.reset();
            return nullptr;
        }
    }
    return event.get();
}

TimeoutPolicy& ConfiguredTimeoutPolicy() {
    static StorePolicy policy;
    return policy;
}

bool AskToKeepWaitingOnThread() {
    // Starts as No, so a thread that ends without storing an answer counts as a refusal.
    std::atomic<MessageAnswer> answer{MessageAnswer::kNo};
    auto asker = Thread::CreateSuspended([&answer] {
        answer = ShowMessageBox({kKeepWaitingText, kKeepWaitingCaption, MessageButtons::kYesNo,
                                 MessageIcon::kQuestion});
    });
    if (!asker) return false;
    asker->Resume();
    // The question waits for its user as long as it takes; the captured answer must outlive it.
    if (!asker->Join(kWaitInfinite)) return false;
    return answer.load() == MessageAnswer::kYes;
}

ConfirmationWait WaitForConfirmation(Event& event, const std::atomic<int32_t>& timeoutMs,
                                     TimeoutPolicy& policy, uint32_t spinUs, AnswerReader* reader) {
    // A TryWait that succeeds has already taken the signal of an auto-reset event, so the function
    // must return here and not go on to sleep.
    if (spinUs != 0 && SpinUntil(
                           spinUs, [&] { return event.TryWait(); }, kSpinYieldEvery)) {
        return {WaitResult::kFirst, 0};
    }
    for (uint32_t waits = 1;; ++waits) {
        const ConfirmationWait wait = WaitOnce(event, CurrentTimeout(timeoutMs), reader);
        if (wait.result != WaitResult::kTimeout) return wait;
        if (policy.DebugMode()) continue;
        // Debug mode is tested first, so it never raises the question. With the switch on and a
        // Yes, wait 1 is followed by wait 2; if that times out too, waits is 2 and the time-out is
        // returned unasked.
        if (waits == 1 && policy.RuntimeSwitch() && policy.AskToKeepWaiting()) continue;
        return wait;
    }
}

ConfirmationWait WaitInSlices(Event& event, int32_t timeoutMs, int32_t intervalMs,
                              ProgressCallback progress, uint32_t user) {
    const uint32_t interval = static_cast<uint32_t>(intervalMs);
    const uint32_t total = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 1;
    // Rounds up without adding first, which could overflow. For 1000 ms in steps of 300: 3 + 1 = 4
    // slices, 1200 ms in all, as the last slice is not shortened.
    const uint32_t slices = total / interval + (total % interval != 0 ? 1 : 0);
    ConfirmationWait wait;
    for (uint32_t i = 0; i < slices; ++i) {
        wait = WaitOnce(event, interval);
        if (wait.result != WaitResult::kTimeout) return wait;
        // The callback gets the start of the slice just finished, not its end: 0, 300, 600, 900 in
        // that example.
        if (progress(user, interval * i) != 0) return wait;
    }
    return wait;
}

uint32_t ConfirmationResult(const ConfirmationWait& wait) {
    switch (wait.result) {
        case WaitResult::kFirst:
            return kErrNoError;
        case WaitResult::kTimeout:
            return kQelErrTimeout;
        case WaitResult::kFailed:
            return wait.systemError;
        case WaitResult::kSecond:
            break;
    }
    return kQelErrWaitFailed;
}

}  // namespace oxqel
