// The blocking client's wait for one confirmation: the plain wait with its time-out rules (debug
// mode, the runtime question) and the sliced wait of the progress variant. Time-outs are measured
// on the default clock, so unit tests drive them with a ManualClock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "platform/wait.h"

namespace oxqel {

// How the waiting ended: the last wait's outcome, and the system's error number for kFailed.
// A progress callback that stops the wait counts as kTimeout.
struct ConfirmationWait {
    WaitResult result = WaitResult::kFailed;
    uint32_t systemError = 0;
};

// What a wait that timed out consults before it gives up.
class TimeoutPolicy {
public:
    // True when the configured debug mode could be read and is not 0: wait as long as it takes.
    virtual bool DebugMode() = 0;
    // True when the user-mode runtime switch is on.
    virtual bool RuntimeSwitch() = 0;
    // Asks the user, on a thread of its own, whether to wait again; false for No and when the
    // question cannot be asked.
    virtual bool AskToKeepWaiting() = 0;

protected:
    ~TimeoutPolicy() = default;
};

// The library's policy: the configuration store, read anew at every consultation, and the
// process's message box.
TimeoutPolicy& ConfiguredTimeoutPolicy();

// The question put to the user, to the character.
inline constexpr const char* kKeepWaitingText =
    "Timeout occured - WIN32 Runtime may in DEBUG mode - try again";
inline constexpr const char* kKeepWaitingCaption = "Orlix WIN32 Runtime";

// Asks the keep-waiting question through the message box on a thread of its own and waits for
// that thread; false for No and when no thread could be made.
bool AskToKeepWaitingOnThread();

// The calling thread's event for its blocking calls: made at the thread's first call and kept
// for its life, so a call costs no event of its own. Null when it could not be made (*error
// then holds the system's error number); the next call tries again.
Event* ThreadCallEvent(uint32_t* error);

// A wait that may take the caller's answer off the port itself (router/own_answer.h) before it
// waits on the event: kFirst once event is signalled, kTimeout after timeoutMs, as Event::Wait.
class AnswerReader {
public:
    virtual WaitResult Wait(Event& event, uint32_t timeoutMs, uint32_t* systemError) = 0;

protected:
    ~AnswerReader() = default;
};

// Waits for event; each wait lasts the value timeoutMs holds when it begins. After a time-out it
// waits again in debug mode, or, with the runtime switch on and only after the first wait, when
// the user says Yes. With spinUs, the event is watched for that many microseconds before the
// first sleep (the answer to a request just sent is expected soon). With reader, each wait is
// the reader's.
ConfirmationWait WaitForConfirmation(Event& event, const std::atomic<int32_t>& timeoutMs,
                                     TimeoutPolicy& policy, uint32_t spinUs = 0,
                                     AnswerReader* reader = nullptr);

using ProgressCallback = int (*)(uint32_t user, uint32_t elapsed);

// Waits for event in ceil(timeoutMs / intervalMs) slices of intervalMs. After each slice that
// neither saw the signal nor failed, progress(user, intervalMs × i) is called for slice i; a
// non-zero return ends the wait as a time-out. intervalMs must be at least 1.
ConfirmationWait WaitInSlices(Event& event, int32_t timeoutMs, int32_t intervalMs,
                              ProgressCallback progress, uint32_t user);

// The call's result for how the wait ended: 0 signalled, 0x745 timed out, the system's error
// number for a failed wait, 0x746 for anything else.
uint32_t ConfirmationResult(const ConfirmationWait& wait);

}  // namespace oxqel
