#include "router/device_handle.h"

#include <oxqel/error_codes.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/overlapped.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/system_error.h"

namespace oxqel {

namespace {

constexpr size_t kStandardBuffer = 64 * 1024;
constexpr size_t kMinimumRead = 16 * 1024;
constexpr uint32_t kAnswerTimeoutMs = 30000;
constexpr uint32_t kKindTaken = 0;  // a frame already handed to a request
const uint8_t kZeros[wire::kFrameAlign] = {};

size_t Words(size_t bytes) { return (bytes + 7) / 8; }

// Sends every byte of the pieces, waiting as the socket needs.
uint32_t SendAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = pieces;
        msg.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            const uint32_t error = LastSystemError();
            if (error == EINTR) continue;
            return error;
        }
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return 0;
}

}  // namespace

DeviceHandle::DeviceHandle() = default;

DeviceHandle::~DeviceHandle() { Close(); }

uint32_t DeviceHandle::Open(const std::string& name) {
    Close();
    const std::string path = DevicePath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastSystemError();
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const uint32_t error = LastSystemError();
        close(fd);
        return error;
    }
    std::unique_ptr<uint64_t[]> buffer(new (std::nothrow) uint64_t[Words(kStandardBuffer)]);
    if (!buffer) {
        close(fd);
        return ENOMEM;
    }
    std::lock_guard<std::mutex> lock(readMutex_);
    fd_ = fd;
    buffer_ = std::move(buffer);
    capacity_ = kStandardBuffer;
    start_ = parsed_ = end_ = 0;
    ended_ = false;
    failed_ = 0;
    return 0;
}

void DeviceHandle::Close() {
    std::unique_lock<std::mutex> lock(readMutex_);
    // A borrowing caller may still read the socket or hold its answer: it gives both back first.
    returned_.wait(lock, [this] { return !borrowed_; });
    if (fd_ >= 0) close(fd_);
    if (signal_.fd >= 0) close(signal_.fd);
    fd_ = signal_.fd = -1;
    buffer_.reset();
    retired_.reset();
    capacity_ = start_ = parsed_ = end_ = 0;
    lent_ = lentInCurrent_ = false;
    itemsInSet_ = readerWaits_ = borrowed_ = false;
    answers_.clear();
    pendingOv_ = nullptr;
    ended_ = true;
}

uint32_t DeviceHandle::Write(const void* message, uint32_t size, uint32_t* done) {
    if (done) *done = 0;
    if (fd_ < 0) return EBADF;
    if (size < wire::kMessageHeaderSize || size > wire::kMaxMessageBody ||
        !wire::MessageBodyConsistent(static_cast<const uint8_t*>(message), size)) {
        return EINVAL;
    }
    uint8_t header[wire::kFrameHeaderSize];
    wire::StoreFrameHeader(header, wire::FrameKind::kMessage, size);
    iovec pieces[3] = {{header, sizeof header},
                       {const_cast<void*>(message), size},
                       {const_cast<uint8_t*>(kZeros), wire::PaddingAfter(size)}};
    std::lock_guard<std::mutex> lock(writeMutex_);
    const uint32_t error = SendAll(fd_, pieces, pieces[2].iov_len ? 3 : 2);
    if (error == 0 && done) *done = size;
    return error;
}

uint32_t DeviceHandle::WriteFrames(const void* frames, size_t size) {
    if (fd_ < 0) return EBADF;
    iovec piece{const_cast<void*>(frames), size};
    std::lock_guard<std::mutex> lock(writeMutex_);
    return SendAll(fd_, &piece, 1);
}

uint32_t DeviceHandle::IoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                 uint32_t outSize, uint32_t* done) {
    if (done) *done = 0;
    if (fd_ < 0) return EBADF;
    if (inSize > wire::kMaxRequestBody - wire::kRequestPrefixSize) return EINVAL;
    const uint32_t tag = nextTag_++;
    uint8_t prefix[wire::kFrameHeaderSize + wire::kRequestPrefixSize];
    const uint32_t bodySize = static_cast<uint32_t>(wire::kRequestPrefixSize + inSize);
    wire::StoreFrameHeader(prefix, wire::FrameKind::kRequest, bodySize);
    le::Store32(prefix + 8, tag);
    le::Store32(prefix + 12, code);
    le::Store32(prefix + 16, out ? outSize : 0);
    iovec pieces[3] = {{prefix, sizeof prefix},
                       {const_cast<void*>(in), in ? inSize : 0},
                       {const_cast<uint8_t*>(kZeros), wire::PaddingAfter(bodySize)}};
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (const uint32_t error = SendAll(fd_, pieces, 3))
            return error == EPIPE ? ECONNRESET : error;
    }

    // Set by whichever thread parses the answer; it polls readable only while this request
    // waits, so the handle keeps no descriptor for it.
    Event arrived(EventReset::kManual);
    const uint64_t deadline = DefaultClock().MonotonicMs() + kAnswerTimeoutMs;
    bool registered = false;
    for (;;) {
        bool borrowed = false;
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            const auto leave = [&] {
                if (registered) std::erase(answerWaiters_, &arrived);
            };
            if (!registered) {
                try {
                    answerWaiters_.push_back(&arrived);
                } catch (const std::bad_alloc&) {
                    return ENOMEM;
                }
                registered = true;
            }
            for (int pass = 0; pass < 2; ++pass) {
                auto it = std::find_if(answers_.begin(), answers_.end(),
                                       [tag](const Answer& a) { return a.tag == tag; });
                if (it != answers_.end()) {
                    const uint32_t status = it->status;
                    const size_t n = std::min<size_t>(it->output.size(), out ? outSize : 0);
                    if (n) std::memcpy(out, it->output.data(), n);
                    if (done) *done = static_cast<uint32_t>(n);
                    answers_.erase(it);
                    leave();
                    return status;
                }
                if (ended_) {
                    leave();
                    return failed_ ? failed_ : ECONNRESET;
                }
                // While a caller has the socket, it gives the answer's frame back to the
                // reader, which parses it.
                borrowed = borrowed_;
                if (pass == 0) {
                    (void)arrived.Reset();
                    if (!borrowed && Fill()) NotifyReader();
                }
            }
            if (DefaultClock().MonotonicMs() >= deadline) {
                leave();
                return ETIMEDOUT;
            }
        }
        const uint64_t now = DefaultClock().MonotonicMs();
        const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        ReadableFd socket(fd_);
        const WaitResult w =
            borrowed ? WaitForOne(arrived, left) : WaitForEither(socket, arrived, left);
        if (w == WaitResult::kFailed) {
            std::lock_guard<std::mutex> lock(readMutex_);
            std::erase(answerWaiters_, &arrived);
            return ECONNRESET;
        }
    }
}

void DeviceHandle::ClearItemsSignal() {
    if (itemsSignalled_) (void)itemsReady_.Reset();
    itemsSignalled_ = false;
}

// Items were parsed by a thread that is not the reader: a reader waiting on the signal must hear
// of them. The event joins the reader's set only now, so that a handle where this never happens
// keeps no descriptor for it; without one, the reader finds them at its next look.
void DeviceHandle::NotifyReader() {
    if (signal_.fd < 0 || itemsSignalled_) return;
    if (!itemsInSet_) {
        const int fd = itemsReady_.WaitFd();
        epoll_event ev{};
        ev.events = EPOLLIN;
        if (fd < 0 || epoll_ctl(signal_.fd, EPOLL_CTL_ADD, fd, &ev) != 0) return;
        itemsInSet_ = true;
    }
    itemsSignalled_ = itemsReady_.Set();
}

// The lent message is done with once the reader asks for the next one.
void DeviceHandle::EndLend() {
    lent_ = lentInCurrent_ = false;
    retired_.reset();
    if (start_ == end_) {
        start_ = parsed_ = end_ = 0;
        if (capacity_ > kStandardBuffer) {
            // Without memory for a smaller one the large buffer stays.
            if (uint64_t* smaller = new (std::nothrow) uint64_t[Words(kStandardBuffer)]) {
                buffer_.reset(smaller);
                capacity_ = kStandardBuffer;
            }
        }
    }
}

bool DeviceHandle::FrontItem(uint32_t* kind, uint8_t** body, uint32_t* size) {
    while (start_ < parsed_) {
        const wire::FrameHeader h = wire::LoadFrameHeader(Base() + start_);
        if (h.kind != kKindTaken) {
            *kind = h.kind;
            *body = Base() + start_ + wire::kFrameHeaderSize;
            *size = h.size;
            return true;
        }
        start_ += wire::FrameSpan(h.size);
    }
    return false;
}

void DeviceHandle::PopItem() {
    start_ += wire::FrameSpan(wire::LoadFrameHeader(Base() + start_).size);
}

// Room for at least wanted more bytes after end_, without moving a lent message; false without
// memory for it.
bool DeviceHandle::MakeRoom(size_t wanted) {
    if (capacity_ - end_ >= wanted) return true;
    const size_t live = end_ - start_;
    if (!lentInCurrent_ && start_ > 0 && capacity_ - live >= wanted) {
        std::memmove(Base(), Base() + start_, live);
    } else {
        size_t capacity = std::max(capacity_, kStandardBuffer);
        while (capacity - live < wanted) capacity *= 2;
        std::unique_ptr<uint64_t[]> fresh(new (std::nothrow) uint64_t[Words(capacity)]);
        if (!fresh) return false;
        std::memcpy(fresh.get(), Base() + start_, live);
        if (lentInCurrent_) {
            retired_ = std::move(buffer_);
            lentInCurrent_ = false;
        }
        buffer_ = std::move(fresh);
        capacity_ = capacity;
    }
    parsed_ -= start_;
    end_ -= start_;
    start_ = 0;
    return true;
}

// A handle that runs out of memory cannot follow the stream any more: it ends, and says why.
void DeviceHandle::Fail(uint32_t error) {
    ended_ = true;
    failed_ = error;
    end_ = parsed_;
}

// Takes what the socket has, without waiting. Returns whether items were added.
bool DeviceHandle::Fill() {
    if (ended_ || fd_ < 0) return false;
    size_t wanted = kMinimumRead;
    if (end_ - parsed_ >= wire::kFrameHeaderSize) {
        const size_t span = wire::FrameSpan(wire::LoadFrameHeader(Base() + parsed_).size);
        wanted = std::max(wanted, span - (end_ - parsed_));
    }
    if (!MakeRoom(wanted)) {
        Fail(ENOMEM);
        return false;
    }
    const size_t room = capacity_ - end_;
    const ssize_t n = recv(fd_, Base() + end_, room, MSG_DONTWAIT);
    drained_ = false;
    if (n == 0) {
        ended_ = true;
        return false;
    }
    if (n < 0) {
        const uint32_t error = LastSystemError();
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) ended_ = true;
        drained_ = error == EAGAIN || error == EWOULDBLOCK;
        return false;
    }
    drained_ = static_cast<size_t>(n) < room;
    end_ += static_cast<size_t>(n);
    const size_t before = parsed_;
    Parse();
    for (size_t pos = before; pos < parsed_;) {
        const wire::FrameHeader h = wire::LoadFrameHeader(Base() + pos);
        if (h.kind != kKindTaken) return true;
        pos += wire::FrameSpan(h.size);
    }
    return false;
}

// Walks the whole frames received; answers go to their requests at once.
void DeviceHandle::Parse() {
    while (end_ - parsed_ >= wire::kFrameHeaderSize) {
        uint8_t* frame = Base() + parsed_;
        const wire::FrameHeader h = wire::LoadFrameHeader(frame);
        if (!wire::FrameHeaderValid(h, true)) {
            ended_ = true;  // a router that breaks the protocol is treated as gone
            end_ = parsed_;
            return;
        }
        const size_t span = wire::FrameSpan(h.size);
        if (end_ - parsed_ < span) return;
        const uint8_t* body = frame + wire::kFrameHeaderSize;
        if (h.kind == static_cast<uint32_t>(wire::FrameKind::kAnswer)) {
            try {
                answers_.push_back({le::Load32(body), le::Load32(body + 4),
                                    std::vector<uint8_t>(body + 8, body + h.size)});
            } catch (const std::bad_alloc&) {
                return Fail(ENOMEM);
            }
            le::Store32(frame, kKindTaken);
            for (Event* waiter : answerWaiters_) (void)waiter->Set();
        } else if ((h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage) &&
                    !wire::MessageBodyConsistent(body, h.size)) ||
                   (h.kind == static_cast<uint32_t>(wire::FrameKind::kStatus) &&
                    !wire::PushedStatus(le::Load16(body + 2)))) {
            ended_ = true;
            end_ = parsed_;
            return;
        }
        parsed_ += span;
    }
}

uint32_t DeviceHandle::ReadInPlace(uint8_t** message, uint32_t* n) {
    std::lock_guard<std::mutex> lock(readMutex_);
    // A caller that borrowed the socket is reading its answer: nothing is the reader's meanwhile.
    if (borrowed_) return kWinErrIoPending;
    EndLend();
    readerWaits_ = false;
    if (failed_) return failed_;
    uint32_t kind = 0, size = 0;
    uint8_t* body = nullptr;
    if (!FrontItem(&kind, &body, &size)) {
        ClearItemsSignal();
        // A socket the last receive emptied is not asked again before the wait: the signal
        // tells when it has more.
        if (drained_ && !ended_) {
            drained_ = false;
            readerWaits_ = true;
            return kWinErrIoPending;
        }
        Fill();
        if (!FrontItem(&kind, &body, &size)) {
            if (!ended_) {
                readerWaits_ = true;
                return kWinErrIoPending;
            }
            *n = wire::kReadRemoved;
            return 0;
        }
    }
    PopItem();
    if (kind == static_cast<uint32_t>(wire::FrameKind::kStatus)) {
        *n = le::Load16(body + 2);
        return 0;
    }
    lent_ = lentInCurrent_ = true;
    *message = body;
    *n = size;
    return 0;
}

Waitable& DeviceHandle::ReadSignal() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (signal_.fd < 0 && fd_ >= 0) {
        const int set = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        if (set >= 0 && !borrowed_ && epoll_ctl(set, EPOLL_CTL_ADD, fd_, &ev) != 0) {
            close(set);
        } else {
            signal_.fd = set;
        }
    }
    return signal_;
}

void DeviceHandle::StopReading() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (fd_ >= 0) (void)shutdown(fd_, SHUT_RD);
}

bool DeviceHandle::Borrow() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (borrowed_ || !readerWaits_ || signal_.fd < 0 || start_ != end_ || lent_ || ended_ ||
        failed_ || pendingOv_ != nullptr) {
        return false;
    }
    if (epoll_ctl(signal_.fd, EPOLL_CTL_DEL, fd_, nullptr) != 0) return false;
    borrowed_ = true;
    return true;
}

void DeviceHandle::GiveBack() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (!borrowed_) return;
    borrowed_ = false;
    returned_.notify_all();
    EndLend();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    // Should the set refuse it, the reader's wait cannot see the socket: it is shut for reading,
    // so that the reader notices and ends rather than waiting for ever.
    if (signal_.fd >= 0 && epoll_ctl(signal_.fd, EPOLL_CTL_ADD, fd_, &ev) != 0)
        (void)shutdown(fd_, SHUT_RD);
}

// With the lock held and the socket borrowed: the front frame, taken only when it is a message
// match accepts, with one peek at its headers and one receive of the frame.
uint32_t DeviceHandle::PeekAnswer(AnswerMatch match, void* context, uint8_t** message,
                                  uint32_t* n) {
    if (ended_ || failed_) return ECONNRESET;
    if (start_ != end_) return EAGAIN;  // something is buffered: the reader's, in order
    uint8_t head[wire::kFrameHeaderSize + wire::kMessageHeaderSize];
    const ssize_t peeked = recv(fd_, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return ECONNRESET;
    if (peeked < 0) {
        const uint32_t error = LastSystemError();
        return error == EAGAIN || error == EWOULDBLOCK || error == EINTR ? kWinErrIoPending : error;
    }
    // A message's two headers come in one piece: anything shorter is not a message.
    if (static_cast<size_t>(peeked) < sizeof head) return EAGAIN;
    const wire::FrameHeader h = wire::LoadFrameHeader(head);
    if (h.kind != static_cast<uint32_t>(wire::FrameKind::kMessage) ||
        !wire::FrameHeaderValid(h, true) || h.size < wire::kMessageHeaderSize ||
        !match(head + wire::kFrameHeaderSize, h.size, context)) {
        return EAGAIN;
    }
    const size_t span = wire::FrameSpan(h.size);
    if (!MakeRoom(span)) {
        Fail(ENOMEM);
        return ENOMEM;
    }
    uint8_t* frame = Base() + end_;
    ssize_t got = 0;
    while (static_cast<size_t>(got) < span) {
        const ssize_t r = recv(fd_, frame + got, span - static_cast<size_t>(got), MSG_WAITALL);
        if (r > 0) {
            got += r;
            continue;
        }
        if (r < 0 && LastSystemError() == EINTR) continue;
        ended_ = true;  // the frame was cut: the stream cannot be followed
        return ECONNRESET;
    }
    uint8_t* body = frame + wire::kFrameHeaderSize;
    if (!wire::MessageBodyConsistent(body, h.size)) {
        ended_ = true;  // as Parse treats a router that breaks the protocol
        return EPROTO;
    }
    end_ += span;
    parsed_ = start_ = end_;
    lent_ = lentInCurrent_ = true;
    *message = body;
    *n = h.size;
    return 0;
}

uint32_t DeviceHandle::TakeAnswer(AnswerMatch match, void* context, uint32_t timeoutMs,
                                  uint8_t** message, uint32_t* n) {
    const uint64_t deadline = DefaultClock().MonotonicMs() + timeoutMs;
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        if (!borrowed_) return EAGAIN;
        EndLend();  // the caller is done with the answer it took before
    }
    // The answer to a request just sent is not there yet: the socket is asked once it is
    // readable (at once when it is).
    for (;;) {
        const uint64_t now = DefaultClock().MonotonicMs();
        const uint32_t left = timeoutMs == kWaitInfinite ? kWaitInfinite
                              : now >= deadline          ? 0
                                                         : static_cast<uint32_t>(deadline - now);
        ReadableFd socket(fd_);
        // With no time left the socket is asked at once: a wait of 0 would tell no more.
        const WaitResult w = left == 0 ? WaitResult::kTimeout : WaitForOne(socket, left);
        if (w == WaitResult::kFailed) return ECONNRESET;
        std::lock_guard<std::mutex> lock(readMutex_);
        if (!borrowed_) return EAGAIN;
        const uint32_t r = PeekAnswer(match, context, message, n);
        if (r != kWinErrIoPending) return r;
        if (w == WaitResult::kTimeout) return kWinErrIoPending;
    }
}

// One item into buf, with the lock held; false when none is there.
bool DeviceHandle::TakeInto(void* buf, uint32_t size, uint32_t* done) {
    if (borrowed_) return false;
    EndLend();
    uint32_t kind = 0, itemSize = 0;
    uint8_t* body = nullptr;
    if (!FrontItem(&kind, &body, &itemSize)) {
        ClearItemsSignal();
        Fill();
        if (!FrontItem(&kind, &body, &itemSize)) {
            if (!ended_) return false;
            *done = wire::kReadRemoved;
            return true;
        }
    }
    if (kind == static_cast<uint32_t>(wire::FrameKind::kStatus)) {
        PopItem();
        *done = le::Load16(body + 2);
        return true;
    }
    if (itemSize > size) {
        le::Store32(buf, itemSize);  // the message waits for a read with a larger buffer
        *done = wire::kReadTooLarge;
        return true;
    }
    std::memcpy(buf, body, itemSize);
    PopItem();
    *done = itemSize;
    return true;
}

bool DeviceHandle::WaitForData(uint32_t timeoutMs) {
    return WaitForOne(ReadSignal(), timeoutMs) == WaitResult::kFirst;
}

uint32_t DeviceHandle::Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    if (fd_ < 0) return EBADF;
    if (size < 4) return EINVAL;
    ResetOverlappedEvent(ov);
    uint32_t n = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            if (failed_) return failed_;
            if (TakeInto(buf, size, &n)) {
                CompleteAtOnce(0, n, done, ov);
                return 0;
            }
            if (ov) {
                pendingBuf_ = buf;
                pendingSize_ = size;
                pendingOv_ = ov;
                ov->Internal = kWinErrIoPending;
                return kWinErrIoPending;
            }
        }
        (void)WaitForData(kWaitInfinite);
    }
}

bool DeviceHandle::GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, bool wait) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            if (ov != pendingOv_) {
                if (ov->Internal == kWinErrIoPending) return false;
                if (done) *done = static_cast<uint32_t>(ov->InternalHigh);
                return true;
            }
            uint32_t n = 0;
            if (TakeInto(pendingBuf_, pendingSize_, &n)) {
                pendingOv_ = nullptr;
                CompleteAtOnce(0, n, done, ov);
                return true;
            }
        }
        if (!wait || !WaitForData(kWaitInfinite)) return false;
    }
}

void DeviceHandle::CancelIo() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (pendingOv_) pendingOv_->Internal = ECANCELED;
    pendingOv_ = nullptr;
}

}  // namespace oxqel
