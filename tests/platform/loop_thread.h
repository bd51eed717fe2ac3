// A thread with a message loop for tests of window ports: it runs the tasks it is given, one at
// a time, and drains its loop only while told to. Tasks given while it drains run between two
// stretches of draining.
#pragma once

#include <oxqel/wnd_port.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace oxqel::test {

class LoopThread {
public:
    LoopThread() : thread_([this] { Main(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    // Stops draining, runs what was given and ends the thread.
    ~LoopThread() {
        StopDraining();
        Wait(Post(nullptr));
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Runs task on the thread and waits until it has returned.
    void Do(std::function<void()> task) {
        const bool draining = Draining();
        if (draining) StopDraining();
        Wait(Post(std::move(task)));
        if (draining) StartDraining();
    }
    // From now on the thread drains its loop.
    void StartDraining() {
        std::lock_guard lock(mutex_);
        if (drainTask_ != 0) return;
        drainTask_ = PostLocked([this] { (void)loop_.Run(); });
    }
    // Returns once the thread no longer drains.
    void StopDraining() {
        uint64_t task = 0;
        {
            std::lock_guard lock(mutex_);
            std::swap(task, drainTask_);
        }
        if (task == 0) return;
        loop_.Quit();
        Wait(task);
    }
    std::thread::id Id() const { return id_; }
    // A handle on the thread's loop.
    CRovMessageLoop Loop() const { return loop_; }

private:
    bool Draining() {
        std::lock_guard lock(mutex_);
        return drainTask_ != 0;
    }
    uint64_t Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        return PostLocked(std::move(task));
    }
    uint64_t PostLocked(std::function<void()> task) {
        tasks_.push_back(std::move(task));
        changed_.notify_all();
        return ++posted_;
    }
    void Wait(uint64_t task) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= task; });
    }
    void Main() {
        {
            std::lock_guard lock(mutex_);
            loop_ = CRovMessageLoop();
            id_ = std::this_thread::get_id();
            started_ = true;
        }
        changed_.notify_all();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            const bool last = !task;
            if (task) task();
            {
                std::lock_guard lock(mutex_);
                ++done_;
            }
            changed_.notify_all();
            if (last) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    uint64_t posted_ = 0, done_ = 0, drainTask_ = 0;
    bool started_ = false;
    CRovMessageLoop loop_;
    std::thread::id id_;
    std::thread thread_;  // last: started once the rest exists
};

}  // namespace oxqel::test
