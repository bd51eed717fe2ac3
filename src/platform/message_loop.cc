#include "platform/message_loop.h"

#include <new>

#include "platform/wait.h"

namespace oxqel {

// One hand-over, in the frame of the thread that waits for it.
struct HandOver {
    enum class State { kQueued, kRunning, kHandled, kReleased };

    LoopBinding* binding;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    intptr_t result = 0;
    State state = State::kQueued;
    HandOver* next = nullptr;
};

// A handler running on the owning thread, in that thread's frame. Once released, its hand-over
// may be gone with its sender's frame and is not touched again.
struct RunningHandler {
    HandOver* handOver;
    RunningHandler* outer;
    bool released = false;
};

// The thread's reference; the loop closes when the thread ends.
struct MessageLoop::Holder {
    std::shared_ptr<MessageLoop> loop;
    ~Holder() {
        if (loop) loop->Close();
    }
};

std::shared_ptr<MessageLoop> MessageLoop::Current() {
    thread_local Holder holder;
    if (!holder.loop) {
        try {
            holder.loop.reset(new MessageLoop);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (!holder.loop->ready_.Valid() || !holder.loop->quit_.Valid()) holder.loop.reset();
    }
    return holder.loop;
}

MessageLoop::MessageLoop() : owner_(std::this_thread::get_id()) {}

MessageLoop::~MessageLoop() = default;

size_t MessageLoop::Waiting() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

void MessageLoop::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ReleaseQueued(nullptr);
    }
    finished_.notify_all();
}

void MessageLoop::ReleaseQueued(const LoopBinding* binding) {
    HandOver** link = &head_;
    tail_ = nullptr;
    while (HandOver* h = *link) {
        if (binding == nullptr || h->binding == binding) {
            *link = h->next;
            h->state = HandOver::State::kReleased;
            --queued_;
        } else {
            tail_ = h;
            link = &h->next;
        }
    }
    if (queued_ == 0) (void)ready_.Reset();
}

// Runs the handler of h with lock held on entry and on return; the lock is let go meanwhile.
void MessageLoop::RunHandler(std::unique_lock<std::mutex>& lock, HandOver& h) {
    h.state = HandOver::State::kRunning;
    RunningHandler frame{&h, running_};
    running_ = &frame;
    MessageTarget& target = h.binding->target_;
    const uint32_t message = h.message;
    const uintptr_t wparam = h.wparam;
    const intptr_t lparam = h.lparam;
    lock.unlock();
    const intptr_t result = target.HandleMessage(message, wparam, lparam);
    lock.lock();
    running_ = frame.outer;
    if (!frame.released) {
        h.result = result;
        h.state = HandOver::State::kHandled;
    }
}

bool MessageLoop::HandleOne() {
    std::unique_lock lock(mutex_);
    HandOver* h = head_;
    if (h == nullptr) return false;
    head_ = h->next;
    if (head_ == nullptr) tail_ = nullptr;
    if (--queued_ == 0) (void)ready_.Reset();
    RunHandler(lock, *h);
    lock.unlock();
    finished_.notify_all();
    return true;
}

bool MessageLoop::Send(LoopBinding& binding, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       intptr_t* result) {
    HandOver h{&binding, message, wparam, lparam};
    std::unique_lock lock(mutex_);
    if (closed_ || binding.refusing_ || binding.detached_) return false;
    if (IsOwner()) {
        RunHandler(lock, h);
    } else {
        if (tail_ != nullptr) {
            tail_->next = &h;
        } else {
            head_ = &h;
        }
        tail_ = &h;
        if (queued_++ == 0) (void)ready_.Set();
        finished_.wait(lock, [&] {
            return h.state == HandOver::State::kHandled || h.state == HandOver::State::kReleased;
        });
    }
    if (h.state != HandOver::State::kHandled) return false;
    if (result != nullptr) *result = h.result;
    return true;
}

int MessageLoop::Pump(uint32_t timeoutMs) {
    if (!IsOwner()) return -1;
    size_t waiting = Waiting();
    if (waiting == 0) {
        if (ready_.Wait(timeoutMs) != WaitResult::kFirst) return 0;
        waiting = Waiting();
    }
    int handled = 0;
    // Only what waits now: a sender that hands over again at once cannot keep Pump from
    // returning.
    while (waiting-- > 0 && HandleOne()) ++handled;
    return handled;
}

int MessageLoop::Run() {
    if (!IsOwner()) return -1;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quitting_) {
                quitting_ = false;
                (void)quit_.Reset();
                return 0;
            }
        }
        if (HandleOne()) continue;
        if (WaitForEither(quit_, ready_, kWaitInfinite) == WaitResult::kFailed) return -1;
    }
}

void MessageLoop::Quit() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    (void)quit_.Set();
}

void MessageLoop::Refuse(LoopBinding& binding, bool refuse) {
    {
        std::lock_guard lock(mutex_);
        binding.refusing_ = refuse;
        if (refuse) ReleaseQueued(&binding);
    }
    finished_.notify_all();
}

void MessageLoop::Detach(LoopBinding& binding) {
    {
        std::unique_lock lock(mutex_);
        binding.detached_ = true;
        ReleaseQueued(&binding);
        auto running = [&] {
            for (RunningHandler* f = running_; f != nullptr; f = f->outer) {
                if (!f->released && f->handOver->binding == &binding) return f;
            }
            return static_cast<RunningHandler*>(nullptr);
        };
        if (IsOwner()) {
            // The target is destroyed by one of its own handlers: their senders go on now, as
            // the handlers must not touch the target again.
            while (RunningHandler* f = running()) {
                f->released = true;
                f->handOver->state = HandOver::State::kReleased;
            }
        } else {
            finished_.wait(lock, [&] { return running() == nullptr; });
        }
    }
    finished_.notify_all();
}

LoopBinding::LoopBinding(MessageTarget& target, std::shared_ptr<MessageLoop> loop)
    : target_(target), loop_(std::move(loop)) {}

std::unique_ptr<LoopBinding> LoopBinding::Create(MessageTarget& target) {
    std::shared_ptr<MessageLoop> loop = MessageLoop::Current();
    if (!loop) return nullptr;
    return std::unique_ptr<LoopBinding>(new (std::nothrow) LoopBinding(target, std::move(loop)));
}

LoopBinding::~LoopBinding() { Detach(); }

}  // namespace oxqel
