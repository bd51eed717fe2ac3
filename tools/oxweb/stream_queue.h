// The bytes of one event stream on their way from the thread that makes them (a watch's
// callback) to the connection that sends them. Bounded: a client that does not read fast
// enough has its stream ended instead of making the server hold more and more for it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace oxqel::web {

class StreamQueue {
public:
    explicit StreamQueue(size_t limitBytes) : limit_(limitBytes) {}

    // The producer's side. Appends bytes; when what waits would pass the limit the stream is
    // finished instead (Overflowed). Nothing is kept once the stream is finished or closed.
    void Push(std::string_view bytes);
    // Ends the stream after what waits has been sent.
    void Finish();

    // The connection's side. wake runs (on the pushing thread, outside the queue's lock) when
    // bytes come to an empty queue or the stream is finished, until the next Take.
    void SetWake(std::function<void()> wake);
    // Moves what waits into *out. False once the stream is finished and nothing waits.
    bool Take(std::string* out);
    bool Overflowed() const;
    // The connection is gone: nothing more is kept, and wake is let go.
    void Close();

private:
    void WakeLocked(std::unique_lock<std::mutex>& lock);

    const size_t limit_;
    mutable std::mutex mutex_;
    std::string pending_;
    std::function<void()> wake_;
    bool woken_ = false, finished_ = false, overflowed_ = false, closed_ = false;
};

}  // namespace oxqel::web
