// Threads that are created suspended: the function runs only after Resume, so the creator can
// store the thread and raise its priority first. Join takes a time-out; a thread that outlives
// its Thread object (a join that timed out) goes on running detached.
//
// A Thread object is used by one thread at a time; Join may be called from the thread itself,
// and then times out, as the thread cannot end while it waits.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxqel {

class Thread {
public:
    // Starts a thread that waits until Resume before it calls body. Returns null when the system
    // cannot create one; *error (when given) receives the system's error number.
    static std::unique_ptr<Thread> CreateSuspended(std::function<void()> body,
                                                   uint32_t* error = nullptr);
    // A thread that was never resumed ends without calling its function; a running one is
    // detached.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Asks for the highest normal priority: two nice steps above the creator's, else one. Best
    // effort: an unprivileged process may not lower its nice value, and then nothing changes.
    // Returns whether the priority was raised. Meant for a thread not yet resumed.
    bool RaisePriority();

    // Lets the function run; further calls do nothing.
    void Resume();

    // Waits at most timeoutMs for the thread to end; returns whether it has ended.
    [[nodiscard]] bool Join(uint32_t timeoutMs);

    // The kernel's id of the thread, known from creation on.
    uint32_t Id() const;

private:
    struct State;
    Thread(std::shared_ptr<State> state, pthread_t handle);
    static void* Run(void* arg);

    std::shared_ptr<State> state_;  // shared with the running thread
    pthread_t handle_;
    bool resumed_ = false;
    bool joined_ = false;
};

}  // namespace oxqel
