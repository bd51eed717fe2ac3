// The message loop of a thread: a queue of hand-overs that only the owning thread drains. Another
// thread hands a message to a target bound to the loop and waits until the target's handler has
// returned on the owning thread; meanwhile it does nothing else. A thread that never drains its
// loop handles nothing, and every thread handing over to it waits.
//
// Threading: Send, Quit and the target's Refuse may be called from any thread; Pump and Run only
// on the owning thread, where handlers run one at a time (a handler may pump again). A loop is
// closed when its thread ends: waiting hand-overs are released unhandled, later ones refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace oxqel {

// What a bound target is given on the owning thread: a message number and two parameters.
class MessageTarget {
public:
    virtual intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;

protected:
    ~MessageTarget() = default;
};

class LoopBinding;
struct HandOver;
struct RunningHandler;

class MessageLoop {
public:
    // The calling thread's loop, made on first use.
    static std::shared_ptr<MessageLoop> Current();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // On the owning thread: handles the hand-overs waiting; when none waits, first waits at most
    // timeoutMs for one. Returns the number handled, -1 on another thread.
    int Pump(uint32_t timeoutMs);
    // On the owning thread: handles hand-overs until Quit. 0, or -1 on another thread or when
    // waiting fails.
    int Run();
    // Ends the innermost Run, or the next one when none runs.
    void Quit();
    // Polls readable while a hand-over waits.
    int WaitFd() const { return ready_.WaitFd(); }
    bool IsOwner() const { return std::this_thread::get_id() == owner_; }
    // Hand-overs queued and not yet started.
    size_t Waiting() const;

private:
    friend class LoopBinding;
    MessageLoop();
    // Refuses every later hand-over and releases the waiting ones: the owning thread has ended.
    void Close();
    // Takes the first hand-over and runs its handler; false when none waits.
    bool HandleOne();
    void RunHandler(std::unique_lock<std::mutex>& lock, HandOver& h);
    // With mutex_ held: releases the queued hand-overs of binding (all when null), unhandled.
    void ReleaseQueued(const LoopBinding* binding);
    bool Send(LoopBinding& binding, uint32_t message, uintptr_t wparam, intptr_t lparam,
              intptr_t* result);
    void Detach(LoopBinding& binding);
    void Refuse(LoopBinding& binding, bool refuse);

    struct Holder;
    const std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;  // a hand-over was handled or released
    HandOver* head_ = nullptr;          // the queue, guarded by mutex_
    HandOver* tail_ = nullptr;
    size_t queued_ = 0;
    RunningHandler* running_ = nullptr;  // handlers on the owning thread's stack, innermost first
    bool closed_ = false;
    bool quitting_ = false;
    Event ready_{EventReset::kManual};  // signalled while the queue is not empty
    Event quit_{EventReset::kManual};   // signalled while quitting_
};

// A target bound to the loop of the thread that makes the binding: the stand-in of a window.
class LoopBinding {
public:
    // Null when the calling thread's loop could not be made.
    static std::unique_ptr<LoopBinding> Create(MessageTarget& target);
    // Detaches.
    ~LoopBinding();
    LoopBinding(const LoopBinding&) = delete;
    LoopBinding& operator=(const LoopBinding&) = delete;

    // Hands the message to the target on the loop's thread and waits until its handler has
    // returned; on the loop's own thread the handler is called directly. True, with the
    // handler's result in *result when given, once it ran; false when the message was refused
    // or released unhandled.
    bool Send(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result = nullptr) {
        return loop_->Send(*this, message, wparam, lparam, result);
    }
    // While refusing, Send returns false at once; turning it on releases the waiting hand-overs.
    void Refuse(bool refuse) { loop_->Refuse(*this, refuse); }
    // For good: later hand-overs are refused and waiting ones released. From another thread it
    // first waits for a handler of the target still running; on the owning thread (a handler
    // detaching its own target) that handler's sender is released at once.
    void Detach() { loop_->Detach(*this); }
    MessageLoop& Loop() { return *loop_; }

private:
    friend class MessageLoop;
    LoopBinding(MessageTarget& target, std::shared_ptr<MessageLoop> loop);
    MessageTarget& target_;
    std::shared_ptr<MessageLoop> loop_;
    bool refusing_ = false;  // guarded by the loop's mutex
    bool detached_ = false;
};

}  // namespace oxqel
