#include "relay_peers.h"

#include <oxqel/transport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "os.h"
#include "oxqel/internal/router_wire.h"

extern char** environ;

namespace oxqel::bench {

namespace {

bool SendHello(int fd, uint32_t value) {
    uint8_t hello[4];
    le::Store32(hello, value);
    return router::os::SendAll(fd, hello, 4, 5000);
}

// A busy end that has seen no traffic for this long sleeps until the next: it keeps no processor
// busy while the other side of a comparison is measured.
constexpr uint64_t kBusyIdleNs = 1000000;

}  // namespace

// Reads the steady clock, which never jumps back. Its zero point is arbitrary, so only the
// difference of two readings means anything.
uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Probes again every 2 ms until the deadline; a timeout of 0 returns false without a probe.
bool WaitUntilAccepting(const std::string& socketPath, int timeoutMs) {
    const uint64_t deadline = router::os::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    while (router::os::MonotonicMs() < deadline) {
        if (router::os::SocketAnswers(socketPath)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int RunRelay(const std::string& socketPath, bool busy) {
    uint32_t error = 0;
    const int listener = router::os::Listen(socketPath, &error);
    if (listener < 0) return 1;
    router::os::Poller poller;
    poller.Add(listener, nullptr, false);
    struct Conn {
        int fd;
        int partner = -1;
        bool greeted = false;
        uint32_t hello = 0;
        std::vector<uint8_t> early;  // what came before the partner did
    };
    std::unordered_map<int, Conn> conns;
    std::unordered_map<uint32_t, int> waiting;  // hello value -> fd
    // A connection that ends leaves its partner waiting for the next one of its pair.
    auto drop = [&](int fd) {
        poller.Remove(fd);
        router::os::Close(fd);
        Conn& c = conns[fd];
        if (c.partner >= 0) {
            Conn& o = conns[c.partner];
            o.partner = -1;
            o.early.clear();
            waiting[o.hello] = o.fd;
        } else if (c.greeted) {
            waiting.erase(c.hello);
        }
        conns.erase(fd);
    };
    std::vector<uint8_t> buf(64 * 1024);
    router::os::Poller::Ready ready[64];
    uint64_t lastTraffic = 0;
    for (;;) {
        int n = 0;
        if (busy) {
            n = poller.Wait(ready, 64, 0);
            if (n != 0) {
                lastTraffic = NowNs();
            } else if (NowNs() - lastTraffic > kBusyIdleNs) {
                n = poller.Wait(ready, 64, -1);
                lastTraffic = NowNs();
            }
        } else {
            n = poller.Wait(ready, 64, -1);
        }
        for (int i = 0; i < n; ++i) {
            if (!ready[i].tag) {
                router::PeerInfo peer;
                for (int fd; (fd = router::os::Accept(listener, &peer, &error)) >= 0;) {
                    conns[fd] = Conn{fd};
                    poller.Add(fd, reinterpret_cast<void*>(static_cast<intptr_t>(fd)), false);
                }
                continue;
            }
            const int fd = static_cast<int>(reinterpret_cast<intptr_t>(ready[i].tag));
            Conn& c = conns[fd];
            if (!c.greeted) {
                uint8_t hello[4];
                if (router::os::Receive(fd, hello, 4, &error) != 4) {  // a probe, or a failed peer
                    drop(fd);
                    continue;
                }
                c.greeted = true;
                const uint32_t value = le::Load32(hello);
                c.hello = value;
                auto other = waiting.find(value ^ 1);
                if (other != waiting.end()) {
                    Conn& o = conns[other->second];
                    c.partner = o.fd;
                    o.partner = fd;
                    waiting.erase(other);
                    if (!o.early.empty() &&
                        !router::os::SendAll(fd, o.early.data(), o.early.size(), 5000))
                        return 1;
                    o.early.clear();
                } else {
                    waiting[value] = fd;
                }
                continue;
            }
            const long got = router::os::Receive(fd, buf.data(), buf.size(), &error);
            if (got == 0) {
                drop(fd);
                continue;
            }
            if (got < 0) continue;
            if (c.partner < 0) {
                c.early.insert(c.early.end(), buf.data(), buf.data() + got);
                continue;
            }
            if (!router::os::SendAll(c.partner, buf.data(), static_cast<size_t>(got), 5000))
                return 1;
        }
    }
}

int RunRawEcho(const std::string& socketPath, uint32_t pair, bool busy) {
    uint64_t lastTraffic = 0;
    uint32_t error = 0;
    const int fd = router::os::Connect(socketPath, &error);
    if (fd < 0 || !SendHello(fd, pair * 2 + 1)) return 1;
    std::vector<uint8_t> buf(64 * 1024);
    size_t used = 0;
    for (;;) {
        if ((!busy || NowNs() - lastTraffic > kBusyIdleNs) &&
            !router::os::WaitReadable(fd, 60000)) {
            return 1;
        }
        const long got = router::os::Receive(fd, buf.data() + used, buf.size() - used, &error);
        if (got == 0) return 0;
        if (got > 0) lastTraffic = NowNs();
        if (got < 0) continue;
        used += static_cast<size_t>(got);
        size_t pos = 0;
        for (;;) {
            if (used - pos < wire::kFrameHeaderSize) break;
            const size_t span = wire::FrameSpan(le::Load32(buf.data() + pos + 4));
            if (span > buf.size()) return 1;
            if (used - pos < span) break;
            uint8_t* head = buf.data() + pos + wire::kFrameHeaderSize;
            uint8_t addr[8];
            std::memcpy(addr, head, 8);
            std::memmove(head, head + 8, 8);
            std::memcpy(head + 8, addr, 8);
            le::Store16(head + 18, le::Load16(head + 18) | ROVSTATE_RESPONSE);
            if (!router::os::SendAll(fd, buf.data() + pos, span, 5000)) return 1;
            pos += span;
        }
        std::memmove(buf.data(), buf.data() + pos, used - pos);
        used -= pos;
    }
}

// The caller owns the returned descriptor; if the hello fails, it is closed here.
int ConnectRelayClient(const std::string& socketPath, uint32_t pair) {
    uint32_t error = 0;
    const int fd = router::os::Connect(socketPath, &error);
    if (fd >= 0 && !SendHello(fd, pair * 2)) {
        router::os::Close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> MessageFrame(uint32_t payload, uint32_t invokeId) {
    std::vector<uint8_t> frame(wire::FrameSpan(32 + payload));
    wire::StoreFrameHeader(frame.data(), wire::FrameKind::kMessage, 32 + payload);
    le::Store32(frame.data() + wire::kFrameHeaderSize + 20, payload);
    le::Store32(frame.data() + wire::kFrameHeaderSize + 28, invokeId);
    return frame;
}

RawClient::RawClient(uint32_t payload) : frame_(MessageFrame(payload, 0)) {}

RawClient::~RawClient() { router::os::Close(fd_); }

bool RawClient::Connect(const std::string& socketPath, uint32_t pair) {
    fd_ = ConnectRelayClient(socketPath, pair);
    return fd_ >= 0;
}

bool RawClient::SendFrame(uint32_t invokeId) {
    le::Store32(frame_.data() + wire::kFrameHeaderSize + 28, invokeId);
    return router::os::SendAll(fd_, frame_.data(), frame_.size(), 5000);
}

// Counts answers by size alone, so each must be as long as the frame sent. With 100-byte frames,
// 250 buffered bytes give 2 and leave 50 for the next call. Returns -1 on timeout or a closed
// connection, and 0 when no whole frame is there yet.
int RawClient::ReceiveAnswers() {
    if (!router::os::WaitReadable(fd_, 10000)) return -1;
    uint32_t error = 0;
    const long got = router::os::Receive(fd_, buf_.data() + used_, buf_.size() - used_, &error);
    if (got <= 0) return got == 0 ? -1 : 0;
    used_ += static_cast<size_t>(got);
    const int frames = static_cast<int>(used_ / frame_.size());
    const size_t rest = used_ % frame_.size();
    std::memmove(buf_.data(), buf_.data() + used_ - rest, rest);
    used_ = rest;
    return frames;
}

bool RawClient::RoundTrips(uint32_t count, std::vector<uint64_t>* nanoseconds) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start = NowNs();
        if (!SendFrame(i)) return false;
        int got = 0;
        while (got == 0) got = ReceiveAnswers();
        if (got < 0) return false;
        nanoseconds->push_back(NowNs() - start);
    }
    return true;
}

// Fills the window first, then sends one frame per answer: with count 1000 and window 64, 64 go
// out at once and 936 follow.
bool RawClient::Stream(uint32_t count, uint32_t window) {
    uint32_t sent = 0, answered = 0;
    while (sent < window && sent < count) {
        if (!SendFrame(sent++)) return false;
    }
    while (answered < count) {
        const int got = ReceiveAnswers();
        if (got < 0) return false;
        for (int i = 0; i < got; ++i) {
            ++answered;
            if (sent < count && !SendFrame(sent++)) return false;
        }
    }
    return true;
}

Child::~Child() { Kill(); }

bool Child::Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    pid_ = pid;
    return true;
}

// The guard matters because kill with -1 would signal every process it may. Waiting reaps the
// child, and resetting pid_ makes a second call do nothing.
void Child::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace oxqel::bench
