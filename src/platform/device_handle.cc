/*
 * Talks to the router over a Unix stream socket, sending framed messages and requests and sorting
 * what comes back. Received bytes land in one buffer where start_ <= parsed_ <= end_: whole frames
 * not yet consumed lie before parsed_, a partial frame after it. Whichever thread calls Fill, a
 * reader or a waiting IoControl, parses for both: answers go to answers_ by tag, messages and
 * statuses stay in the buffer for the readers. readMutex_ guards this state and is released before
 * blocking waits, while writeMutex_ keeps the frames of different senders from mixing.
 */
#include "platform/device_handle.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <oxqel/error_codes.h>

#include "platform/clock.h"
#include "platform/device_folder.h"
#include "platform/overlapped.h"
#include "platform/system_error.h"
#include "router/router_wire.h"

namespace oxqel {

namespace {

constexpr size_t kStandardBuffer = 64 * 1024;
// The least free room Fill asks for before a receive, so that one call can take many small frames.
constexpr size_t kMinimumRead = 16 * 1024;
constexpr uint32_t kAnswerTimeoutMs = 30000;
constexpr uint32_t kKindTaken = 0;  // a frame already handed to a request
const uint8_t kZeros[wire::kFrameAlign] = {};

// Rounds up to whole 64-bit words: 9 bytes need 2. Buffers are allocated as words so that their
// start is aligned for 8-byte values.
size_t Words(size_t bytes) { return (bytes + 7) / 8; }

// Sends every byte of the pieces, waiting as the socket needs.
uint32_t SendAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = pieces;
        msg.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            const uint32_t error = LastSystemError();
            if (error == EINTR) continue;
            return error;
        }
        size_t left = static_cast<size_t>(n);
        // Skips the pieces sent in full and trims the one cut short. With pieces of 8, 100 and 4
        // bytes and 50 sent, the first is dropped and the second goes on 42 bytes in with 58 left.
        // The >= also drops empty pieces, so the loop ends when the last piece has no bytes.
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

// Closes any earlier connection first, then builds the new one in locals. The members are set only
// at the end, so a failed Open leaves the handle closed.
uint32_t DeviceHandle::Open(const std::string& name) {
    Close();
    const std::string path = DevicePath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, because the terminating zero has to fit.
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastSystemError();
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const uint32_t error = LastSystemError();
        close(fd);
        return error;
    }
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0 || !itemsReady_.Valid() || !answerArrived_.Valid()) {
        const uint32_t error = set < 0 ? LastSystemError() : ENOMEM;
        if (set >= 0) close(set);
        close(fd);
        return error;
    }
    epoll_event ev{};
    // One epoll set covers the socket and itemsReady_, so a reader waits on a single descriptor
    // for new bytes, for the peer's hang-up and for items that another thread has already taken
    // off the socket.
    ev.events = EPOLLIN | EPOLLRDHUP;
    epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev);
    epoll_ctl(set, EPOLL_CTL_ADD, itemsReady_.WaitFd(), &ev);
    std::unique_ptr<uint64_t[]> buffer(new (std::nothrow) uint64_t[Words(kStandardBuffer)]);
    if (!buffer) {
        close(set);
        close(fd);
        return ENOMEM;
    }
    std::lock_guard<std::mutex> lock(readMutex_);
    fd_ = fd;
    signal_.fd = set;
    buffer_ = std::move(buffer);
    capacity_ = kStandardBuffer;
    start_ = parsed_ = end_ = 0;
    ended_ = false;
    failed_ = 0;
    return 0;
}

void DeviceHandle::Close() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (fd_ >= 0) close(fd_);
    if (signal_.fd >= 0) close(signal_.fd);
    fd_ = signal_.fd = -1;
    buffer_.reset();
    retired_.reset();
    capacity_ = start_ = parsed_ = end_ = 0;
    lent_ = lentInCurrent_ = false;
    answers_.clear();
    pendingOv_ = nullptr;
    // A closed handle counts as ended, which keeps Fill from touching the missing buffer.
    ended_ = true;
}

uint32_t DeviceHandle::Write(const void* message, uint32_t size, uint32_t* done) {
    if (done) *done = 0;
    if (fd_ < 0) return EBADF;
    // The size is checked first, so the consistency check is given at least a full message header.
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
    // Subtracting from the constant, rather than adding to inSize, keeps a huge inSize from
    // wrapping round and passing.
    if (inSize > wire::kMaxRequestBody - wire::kRequestPrefixSize) return EINVAL;
    // The tag pairs the answer with this request, so several threads can have requests under way
    // at once and receive their answers in any order.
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
        // EPIPE is reported as ECONNRESET, the code the loop below gives when the stream has ended
        // without an error of its own.
        if (const uint32_t error = SendAll(fd_, pieces, 3)) return error == EPIPE ? ECONNRESET : error;
    }

    const uint64_t deadline = DefaultClock().MonotonicMs() + kAnswerTimeoutMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            // The first pass looks for an answer that is already there, perhaps parsed by another
            // thread, and then receives; the second looks again at what that brought. Resetting
            // answerArrived_ under the lock before the second look loses no wake-up, because Parse
            // stores answers and sets the event under the same lock.
            for (int pass = 0; pass < 2; ++pass) {
                auto it = std::find_if(answers_.begin(), answers_.end(),
                                       [tag](const Answer& a) { return a.tag == tag; });
                if (it != answers_.end()) {
                    const uint32_t status = it->status;
                    // A longer answer is cut to the caller's buffer: 100 bytes into an outSize of
                    // 64 copies 64 and reports 64, with the status unchanged.
                    const size_t n = std::min<size_t>(it->output.size(), out ? outSize : 0);
                    if (n) std::memcpy(out, it->output.data(), n);
                    if (done) *done = static_cast<uint32_t>(n);
                    answers_.erase(it);
                    return status;
                }
                // Tested after the search, so an answer that came just before the stream ended is
                // still delivered.
                if (ended_) return failed_ ? failed_ : ECONNRESET;
                if (pass == 0) {
                    (void)answerArrived_.Reset();
                    // These items have left the socket, so its readability no longer tells a
                    // reader about them; itemsReady_ does so instead. The flag saves setting it
                    // again while it is still up.
                    if (Fill() && !itemsSignalled_) itemsSignalled_ = itemsReady_.Set();
                }
            }
        }
        const uint64_t now = DefaultClock().MonotonicMs();
        if (now >= deadline) return ETIMEDOUT;
        ReadableFd socket(fd_);
        // Waits for the event as well as the socket, since another thread's Fill may take the
        // answer off the socket first.
        if (WaitForEither(socket, answerArrived_, static_cast<uint32_t>(deadline - now)) ==
            WaitResult::kFailed) {
            return ECONNRESET;
        }
    }
}

// Called once no item is left in the buffer. A signal left standing would keep the epoll set
// readable and make waiting readers spin.
void DeviceHandle::ClearItemsSignal() {
    if (itemsSignalled_) (void)itemsReady_.Reset();
    itemsSignalled_ = false;
}

// The lent message is done with once the reader asks for the next one.
void DeviceHandle::EndLend() {
    lent_ = lentInCurrent_ = false;
    retired_.reset();
    // With nothing left in the buffer the offsets go back to the front at no cost, and a buffer
    // that grew for a large message shrinks to the standard size.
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

// Finds the first item without consuming it, dropping frames already handed to requests on the
// way. The body pointer leads into the buffer, so it must be fetched again after a Fill, which may
// move the bytes.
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

// Needs a preceding FrontItem that returned true. Only the offset moves, so the body stays
// readable until the buffer is reused, replaced or freed.
void DeviceHandle::PopItem() { start_ += wire::FrameSpan(wire::LoadFrameHeader(Base() + start_).size); }

// Room for at least wanted more bytes after end_, without moving a lent message; false without
// memory for it.
bool DeviceHandle::MakeRoom(size_t wanted) {
    if (capacity_ - end_ >= wanted) return true;
    const size_t live = end_ - start_;
    // Sliding the live bytes to the front would overwrite a lent message, which lies before
    // start_, so this is done only when none is lent from this buffer.
    if (!lentInCurrent_ && start_ > 0 && capacity_ - live >= wanted) {
        std::memmove(Base(), Base() + start_, live);
    } else {
        // Doubles until the live bytes and the wanted room both fit: with 65536 of capacity, 60000
        // live and 16384 wanted, the new buffer has 131072.
        size_t capacity = std::max(capacity_, kStandardBuffer);
        while (capacity - live < wanted) capacity *= 2;
        std::unique_ptr<uint64_t[]> fresh(new (std::nothrow) uint64_t[Words(capacity)]);
        if (!fresh) return false;
        std::memcpy(fresh.get(), Base() + start_, live);
        // The reader still holds a pointer into the old buffer, so it is kept in retired_ until
        // EndLend. The new buffer holds no lent bytes and may be compacted freely.
        if (lentInCurrent_) {
            retired_ = std::move(buffer_);
            lentInCurrent_ = false;
        }
        buffer_ = std::move(fresh);
        capacity_ = capacity;
    }
    // The live bytes now begin at offset 0, so the offsets shift down by the old start_, which
    // must be cleared last.
    parsed_ -= start_;
    end_ -= start_;
    start_ = 0;
    return true;
}

// A handle that runs out of memory cannot follow the stream any more: it ends, and says why.
void DeviceHandle::Fail(uint32_t error) {
    ended_ = true;
    failed_ = error;
    // Drops the partial frame, which can never be completed now.
    end_ = parsed_;
}

// Takes what the socket has, without waiting. Returns whether items were added.
bool DeviceHandle::Fill() {
    if (ended_ || fd_ < 0) return false;
    size_t wanted = kMinimumRead;
    // When the next frame's header is already here, asks for room for the rest of that frame: with
    // a span of 100000 and 20000 received, 80000 more.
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
        // An interrupted call or an empty socket is no end; other errors end the stream just as a
        // hang-up does.
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) ended_ = true;
        drained_ = error == EAGAIN || error == EWOULDBLOCK;
        return false;
    }
    // A receive that did not fill the room took all the socket had at that moment.
    drained_ = static_cast<size_t>(n) < room;
    end_ += static_cast<size_t>(n);
    const size_t before = parsed_;
    Parse();
    // Answers alone do not count as new items, because Parse has marked their frames as taken.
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
        // The frame is not whole yet; parsed_ stays at its header until a later Fill brings the
        // rest.
        if (end_ - parsed_ < span) return;
        const uint8_t* body = frame + wire::kFrameHeaderSize;
        if (h.kind == static_cast<uint32_t>(wire::FrameKind::kAnswer)) {
            try {
                answers_.push_back({le::Load32(body), le::Load32(body + 4),
                                    std::vector<uint8_t>(body + 8, body + h.size)});
            } catch (const std::bad_alloc&) {
                return Fail(ENOMEM);
            }
            // The frame cannot be cut out of the middle of the buffer, so its kind is overwritten
            // and FrontItem steps over it by its size.
            le::Store32(frame, kKindTaken);
            (void)answerArrived_.Set();
        } else if ((h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage) &&
                    !wire::MessageBodyConsistent(body, h.size)) ||
                   (h.kind == static_cast<uint32_t>(wire::FrameKind::kStatus) &&
                    !wire::PushedStatus(le::Load16(body + 2)))) {
            ended_ = true;
            // Earlier whole frames stay readable; the bad frame and what follows it are discarded.
            end_ = parsed_;
            return;
        }
        parsed_ += span;
    }
}

// Lends the message inside the buffer instead of copying it. The pointer holds until the next read
// on this handle or Close. A status, or the end of the stream, comes back through *n with a result
// of 0 and leaves *message alone.
uint32_t DeviceHandle::ReadInPlace(uint8_t** message, uint32_t* n) {
    std::lock_guard<std::mutex> lock(readMutex_);
    EndLend();
    if (failed_) return failed_;
    uint32_t kind = 0, size = 0;
    uint8_t* body = nullptr;
    if (!FrontItem(&kind, &body, &size)) {
        ClearItemsSignal();
        // A socket the last receive emptied is not asked again before the wait: the signal
        // tells when it has more.
        if (drained_ && !ended_) {
            // The skip serves one call only; the next one asks the socket again.
            drained_ = false;
            return kWinErrIoPending;
        }
        Fill();
        if (!FrontItem(&kind, &body, &size)) {
            if (!ended_) return kWinErrIoPending;
            *n = wire::kReadRemoved;
            return 0;
        }
    }
    PopItem();
    if (kind == static_cast<uint32_t>(wire::FrameKind::kStatus)) {
        *n = le::Load16(body + 2);
        return 0;
    }
    // Marks the bytes as in use by the reader, so a Fill from IoControl cannot slide other frames
    // over them.
    lent_ = lentInCurrent_ = true;
    *message = body;
    *n = size;
    return 0;
}

// One item into buf, with the lock held; false when none is there.
bool DeviceHandle::TakeInto(void* buf, uint32_t size, uint32_t* done) {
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
        // The first four bytes of buf receive the size needed, which is why Read refuses buffers
        // under 4 bytes. The item is not popped: a 5000-byte message met with a 4096-byte buffer
        // stores 5000, and a later read with room for 5000 gets it.
        le::Store32(buf, itemSize);  // the message waits for a read with a larger buffer
        *done = wire::kReadTooLarge;
        return true;
    }
    std::memcpy(buf, body, itemSize);
    PopItem();
    *done = itemSize;
    return true;
}

// True means only that there is something to look at: it may be part of a frame or an answer for a
// request, so callers try TakeInto again in a loop.
bool DeviceHandle::WaitForData(uint32_t timeoutMs) {
    return WaitForOne(signal_, timeoutMs) == WaitResult::kFirst;
}

uint32_t DeviceHandle::Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    if (fd_ < 0) return EBADF;
    if (size < 4) return EINVAL;
    // Reset before looking for an item, so that a signal from an earlier read is not mistaken for
    // this one's completion.
    if (ov && ov->hEvent) (void)static_cast<Event*>(ov->hEvent)->Reset();
    uint32_t n = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            if (failed_) return failed_;
            if (TakeInto(buf, size, &n)) {
                CompleteAtOnce(0, n, done, ov);
                return 0;
            }
            // No thread works on the read in the background: buffer and size are only noted here,
            // and GetOverlappedResult does the receiving. Both buf and ov must therefore outlive
            // the pending read, and there is one pending slot per handle.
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
            // Not the registered read: one that Read completed at once has its count in ov
            // already, so nothing is received here.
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

// Only forgets the registered read and marks it cancelled. No bytes are consumed, so the next read
// gets the message it was waiting for.
void DeviceHandle::CancelIo() {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (pendingOv_) pendingOv_->Internal = ECANCELED;
    pendingOv_ = nullptr;
}

}  // namespace oxqel
