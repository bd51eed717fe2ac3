#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "oxqel/internal/system_error.h"
#include "platform/event.h"

namespace oxqel {

struct Thread::State {
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;   // guarded by mutex: tid is known
    bool released = false;  // guarded by mutex: Resume or destruction let the thread go on
    bool run = false;       // guarded by mutex: the body is to be called
    uint32_t tid = 0;       // written before started is set, constant after
    Event finished{EventReset::kManual};
};

Thread::Thread(std::shared_ptr<State> state, pthread_t handle)
    : state_(std::move(state)), handle_(handle) {}

void* Thread::Run(void* arg) {
    // Takes over the reference that the creator put on the heap; it keeps State alive here even
    // after the Thread object is gone.
    std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(arg));
    delete static_cast<std::shared_ptr<State>*>(arg);
    bool run = false;
    {
        std::unique_lock lock(state->mutex);
        state->tid = static_cast<uint32_t>(gettid());
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
        run = state->run;
    }
    if (run) {
        state->body();
        state->body = nullptr;  // its captures die on this thread, before the end is signalled
    }
    state->finished.Set();
    return nullptr;
}

std::unique_ptr<Thread> Thread::CreateSuspended(std::function<void()> body, uint32_t* error) {
    auto state = std::make_shared<State>();
    if (!state->finished.Valid()) {
        if (error) *error = state->finished.CreateError();
        return nullptr;
    }
    state->body = std::move(body);
    auto* arg = new std::shared_ptr<State>(state);
    pthread_t handle;
    // pthread_create returns its error number instead of setting errno. On failure Run never
    // starts, so arg still belongs to this function.
    if (const int rc = pthread_create(&handle, nullptr, &Thread::Run, arg); rc != 0) {
        delete arg;
        if (error) *error = static_cast<uint32_t>(rc);
        return nullptr;
    }
    {
        std::unique_lock lock(state->mutex);
        // Once this wait ends tid no longer changes, so Id and RaisePriority read it without the
        // mutex.
        state->changed.wait(lock, [&] { return state->started; });
    }
    return std::unique_ptr<Thread>(new Thread(std::move(state), handle));
}

Thread::~Thread() {
    if (!resumed_) {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
            state_->changed.notify_all();
        }
        pthread_join(handle_, nullptr);
    } else if (!joined_) {
        pthread_detach(handle_);
    }
}

bool Thread::RaisePriority() {
    const id_t tid = state_->tid;
    ClearLastSystemError();
    const int base = getpriority(PRIO_PROCESS, tid);
    if (base == -1 && LastSystemError() != 0) return false;
    // Linux keeps a nice value per thread; lower is more favoured, -20 the lowest.
    for (int steps = 2; steps >= 1; --steps) {
        // From 0 this tries -2, then -1; from -20 no target is lower, so the result is false.
        const int target = std::max(-20, base - steps);
        if (target < base && setpriority(PRIO_PROCESS, tid, target) == 0) return true;
    }
    return false;
}

void Thread::Resume() {
    if (resumed_) return;
    resumed_ = true;
    // Notified under the lock: once the thread runs, this call is done with the condition, which
    // the thread's end may destroy.
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->run = true;
    state_->changed.notify_all();
}

bool Thread::Join(uint32_t timeoutMs) {
    if (joined_) return true;
    // The event is awaited first, so the join that follows has almost nothing left to wait for.
    // Before Resume this can only time out.
    if (state_->finished.Wait(timeoutMs) != WaitResult::kFirst) return false;
    pthread_join(handle_, nullptr);
    joined_ = true;
    return true;
}

uint32_t Thread::Id() const { return state_->tid; }

}  // namespace oxqel
