// TLS handshakes away from the router's thread: each costs key exchange and signatures, and
// peers can start as many as they like, so local routing must never wait for them. A link's
// socket and stream are the handshake thread's from Start until its result is taken; the
// router's thread neither polls nor closes it meanwhile. Start, Cancel, Take and Stop are called
// from one thread (the router's); Fd turns readable when results wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "link_stream.h"
#include "os.h"

namespace oxqel::link {

class TlsHandshakes {
public:
    struct Result {
        const void* tag;  // the caller's, as given to Start
        Io outcome;       // kDone, or kFailed or kClosed (the stream's Failure says why)
        bool late;        // not done by its deadline, or cancelled
    };

    TlsHandshakes() = default;
    ~TlsHandshakes() { Stop(); }
    TlsHandshakes(const TlsHandshakes&) = delete;
    TlsHandshakes& operator=(const TlsHandshakes&) = delete;

    // The wake-up descriptors; the thread starts with the first handshake. False on failure.
    bool Open();
    int Fd() const { return done_; }
    // Hands the handshake of stream over fd to the thread, until deadlineMs (monotonic). False
    // without memory or thread: the caller keeps it.
    bool Start(const void* tag, int fd, Stream* stream, uint64_t deadlineMs);
    // Ends the handshake of tag as late at the thread's next turn.
    void Cancel(const void* tag);
    // The results ready now.
    std::vector<Result> Take();
    // Ends the thread; the handshakes under way are abandoned to their callers, who may then
    // close them.
    void Stop();

private:
    struct Job {
        const void* tag;
        int fd;
        Stream* stream;
        uint64_t deadlineMs;
        bool polled = false;  // watched for what its handshake waits for
        bool due = false;     // its socket is ready
    };
    void Run();
    void Finish(const Job& job, Io outcome, bool late);

    int wake_ = -1;  // the router's thread tells the handshake thread of new jobs
    int done_ = -1;  // the handshake thread tells of results
    std::mutex mutex_;
    std::vector<Job> incoming_;           // guarded by mutex_
    std::vector<const void*> cancelled_;  // guarded by mutex_
    std::vector<Result> results_;         // guarded by mutex_
    bool stopping_ = false;               // guarded by mutex_
    std::thread thread_;
};

}  // namespace oxqel::link
