#include "tls_handshakes.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

#include "tcp.h"

namespace oxqel::link {

namespace {
constexpr int kIdleWaitMs = 100;  // deadlines are checked at least this often
}

bool TlsHandshakes::Open() {
    wake_ = tcp::OpenWakeEvent();
    done_ = tcp::OpenWakeEvent();
    return wake_ >= 0 && done_ >= 0;
}

void TlsHandshakes::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (wake_ >= 0) tcp::Wake(wake_);
    if (thread_.joinable()) thread_.join();
    router::os::Close(wake_);
    router::os::Close(done_);
    wake_ = done_ = -1;
}

bool TlsHandshakes::Start(const void* tag, int fd, Stream* stream, uint64_t deadlineMs) {
    try {
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back({tag, fd, stream, deadlineMs});
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    tcp::Wake(wake_);
    return true;
}

void TlsHandshakes::Cancel(const void* tag) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_.push_back(tag);
    } catch (const std::bad_alloc&) {
        return;  // its deadline ends it
    }
    tcp::Wake(wake_);
}

std::vector<TlsHandshakes::Result> TlsHandshakes::Take() {
    tcp::DrainWake(done_);
    std::vector<Result> ready;
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(results_);
    return ready;
}

// Only this thread touches a job's socket and stream until its result is recorded.
void TlsHandshakes::Finish(const Job& job, Io outcome, bool late) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            results_.push_back({job.tag, outcome, late});
        } catch (const std::bad_alloc&) {
            return;  // the router's time-out cancels it again
        }
    }
    tcp::Wake(done_);
}

void TlsHandshakes::Run() {
    router::os::Poller poller;
    if (!poller.Valid() || !poller.Add(wake_, &wake_, false)) return;
    std::vector<std::unique_ptr<Job>> jobs;  // stable addresses: the poller's tags
    for (;;) {
        router::os::Poller::Ready ready[64];
        const int n = poller.Wait(ready, 64, kIdleWaitMs);
        std::vector<Job> fresh;
        std::vector<const void*> cancelled;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            fresh.swap(incoming_);
            cancelled.swap(cancelled_);
        }
        tcp::DrainWake(wake_);
        for (const Job& job : fresh) {
            Job* added = new (std::nothrow) Job(job);
            try {
                if (added) jobs.emplace_back(added);
            } catch (const std::bad_alloc&) {
                delete added;
                added = nullptr;
            }
            if (!added) Finish(job, Io::kFailed, true);
        }
        for (int i = 0; i < n; ++i) {
            if (ready[i].tag != &wake_)
                static_cast<Job*>(const_cast<void*>(ready[i].tag))->due = true;
        }
        const uint64_t now = router::os::MonotonicMs();
        for (auto it = jobs.begin(); it != jobs.end();) {
            Job& job = **it;
            const bool late = now >= job.deadlineMs || std::find(cancelled.begin(), cancelled.end(),
                                                                 job.tag) != cancelled.end();
            Io outcome = Io::kFailed;
            bool ended = late;
            if (!late && (job.due || !job.polled)) {
                job.due = false;
                outcome = job.stream->Handshake();
                ended = outcome == Io::kDone || outcome == Io::kFailed || outcome == Io::kClosed;
                if (!ended) {
                    const bool write = outcome == Io::kWantWrite;
                    if (!job.polled) {
                        job.polled = poller.Add(job.fd, &job, write);
                    } else {
                        (void)poller.Modify(job.fd, &job, !write, write);
                    }
                }
            }
            if (!ended) {
                ++it;
                continue;
            }
            // Out of this poller first: once finished, the socket is the router's to close.
            if (job.polled) poller.Remove(job.fd);
            Finish(job, outcome, late);
            it = jobs.erase(it);
        }
    }
}

}  // namespace oxqel::link
