// A caller waiting for an answer on a port reads the port's receive connection itself while the
// receive thread stands aside (router/device_handle.h, Borrow): the answer reaches the caller
// without a hand-off between threads and without waking the receive thread. The caller delivers
// what it takes with the port's RovReceive, as the receive thread would, one message at a time
// while that thread waits; a message that is not an answer match accepts stays for the receive
// thread, and so does everything after it.
#pragma once

#include <cstdint>

#include "platform/event.h"
#include "platform/wait.h"
#include "router/device_handle.h"

class CRovR3Port;

namespace oxqel {

enum class OwnAnswer {
    kTaken,     // an answer was delivered and done() then held
    kTimedOut,  // no answer within the time
    kLeft,      // the receive thread delivers: it was busy, or something else came first
};

// Borrows port's receive connection when its receive thread waits with nothing to deliver, and
// delivers the answers match accepts until done(doneContext) holds, at most timeoutMs. In the
// low-latency mode (spinUs not 0) the caller asks the socket for spinUs before it sleeps on it.
// Only for the socket driver; any other port is kLeft at once.
OwnAnswer ReceiveOwnAnswer(CRovR3Port& port, DeviceHandle::AnswerMatch match, void* matchContext,
                           uint32_t timeoutMs, bool (*done)(void*), void* doneContext,
                           uint32_t spinUs = 0);

// Waits for event as Event::Wait does, at most timeoutMs, first reading the answers off port
// (ReceiveOwnAnswer, with spinUs) when it can; event is the one the answer's delivery signals.
[[nodiscard]] WaitResult WaitReadingOwnAnswer(CRovR3Port& port, DeviceHandle::AnswerMatch match,
                                              void* matchContext, Event& event, uint32_t timeoutMs,
                                              uint32_t* systemError = nullptr, uint32_t spinUs = 0);

}  // namespace oxqel
