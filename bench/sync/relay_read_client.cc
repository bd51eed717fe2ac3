/*
 * Sends 4-byte read requests over one relay connection and matches each answer to its request by
 * invoke id. Either a receive thread takes the answers and wakes callers waiting on their slots,
 * or the caller receives its own answer. Both ways use the same receive buffer without a lock, so
 * a connection must keep to one of them, chosen when it is opened.
 */
#include "relay_read_client.h"

#include <linux/futex.h>
#include <oxqel/byte_order.h>
#include <oxqel/services.h>
#include <oxqel/transport.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os.h"
#include "oxqel/internal/router_wire.h"
#include "relay_peers.h"

namespace oxqel::bench {

namespace {

constexpr uint32_t kReadPayload = 12;  // index group, index offset, length
constexpr size_t kHead = wire::kFrameHeaderSize;
constexpr uint32_t kSlotBits = 6;  // the invoke id's low bits name the slot

// The kernel sleeps only if word still equals expected, so a wake between the caller's check and
// this call is not lost. It can also return early or on timeout, so callers check the word again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts,
            nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

// Ids are built with the shift and taken apart with the mask kSlots - 1, so both must agree:
// sequence 3 in slot 5 gives 3 * 64 + 5 = 197, and 197 & 63 is 5.
static_assert((1u << kSlotBits) == RelayReadClient::kSlots);

RelayReadClient::RelayReadClient()
    : request_(MessageFrame(kReadPayload, 0)), slots_(new Slot[kSlots]) {
    // These fields are the same for every read; only the invoke id is patched before each send.
    uint8_t* head = request_.data() + kHead;
    le::Store16(head + 16, kQelCmdRead);
    le::Store16(head + 18, ROVSTATE_QEL);
    le::Store32(head + 32 + 8, 4);
}

RelayReadClient::~RelayReadClient() {
    // The descriptor stays open until the thread has been joined, so its number cannot be reused
    // under a running receive.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends the receive thread's wait
    if (receiver_.joinable()) receiver_.join();
    router::os::Close(fd_);
}

bool RelayReadClient::Connect(const std::string& socketPath, uint32_t pair, bool receiveThread) {
    fd_ = ConnectRelayClient(socketPath, pair);
    if (fd_ < 0) return false;
    if (receiveThread) receiver_ = std::thread([this] { ReceiveLoop(); });
    return true;
}

// Needs the receive thread, and one caller per slot at a time; different slots may read
// concurrently.
bool RelayReadClient::Read(uint32_t slot, uint8_t* out) {
    Slot& s = slots_[slot];
    const uint32_t id = (++s.sequence << kSlotBits) | slot;
    // Cleared before the id is published; the other way round, the clear could wipe out an answer
    // that had already come.
    s.answered.store(0, std::memory_order_relaxed);
    s.waitingId.store(id, std::memory_order_release);
    {
        // All slots share one request frame, so the lock covers both patching the id and sending
        // it.
        std::lock_guard lock(sendLock_);
        le::Store32(request_.data() + kHead + 28, id);
        if (!router::os::SendAll(fd_, request_.data(), request_.size(), 5000)) return false;
    }
    const uint64_t deadline = MonotonicNs() + 5000000000u;
    // The acquire pairs with the receive thread's release, making the answer bytes visible before
    // they are copied. Waits last at most 100 ms so the five-second deadline is checked.
    while (s.answered.load(std::memory_order_acquire) == 0) {
        if (MonotonicNs() >= deadline) return false;
        FutexWait(s.answered, 0, 100);
    }
    std::memcpy(out, s.answer, 4);
    return true;
}

// Passes the id and data of each whole answer to take and keeps the unfinished tail for the next
// receive.
template <typename Take>
bool RelayReadClient::TakeAnswers(Take&& take) {
    size_t pos = 0;
    for (;;) {
        if (used_ - pos < kHead) break;
        const uint32_t body = le::Load32(buf_.data() + pos + 4);
        const size_t span = wire::FrameSpan(body);
        // A frame larger than the buffer could never complete, so the caller is told to give up.
        if (span > buf_.size()) return false;
        if (used_ - pos < span) break;
        const uint8_t* head = buf_.data() + pos + kHead;
        // The data follows the 32-byte head and two 4-byte words, so a 4-byte answer needs 44
        // bytes.
        if (body >= 32 + kReadPayload) take(le::Load32(head + 28), head + 32 + 8);
        pos += span;
    }
    std::memmove(buf_.data(), buf_.data() + pos, used_ - pos);
    used_ -= pos;
    return true;
}

void RelayReadClient::ReceiveLoop() {
    uint32_t error = 0;
    for (;;) {
        if (!router::os::WaitReadable(fd_, 60000)) continue;
        const long got = router::os::Receive(fd_, buf_.data() + used_, buf_.size() - used_, &error);
        if (got == 0) return;
        if (got < 0) {
            if (error == EAGAIN || error == EINTR) continue;
            return;
        }
        used_ += static_cast<size_t>(got);
        const bool ok = TakeAnswers([this](uint32_t id, const uint8_t* data) {
            Slot& s = slots_[id & (kSlots - 1)];
            // Drops an answer to an earlier read of this slot once a newer id is waiting.
            if (s.waitingId.load(std::memory_order_acquire) != id) return;
            std::memcpy(s.answer, data, 4);
            s.answered.store(1, std::memory_order_release);
            FutexWake(s.answered);
        });
        if (!ok) return;
    }
}

bool RelayReadClient::ReadBusy(uint8_t* out) { return ReadOnCaller(out, true); }

bool RelayReadClient::ReadDirect(uint8_t* out) { return ReadOnCaller(out, false); }

// Slot 0 only supplies the sequence here. No lock is taken, so one caller at a time may use this.
bool RelayReadClient::ReadOnCaller(uint8_t* out, bool busy) {
    Slot& s = slots_[0];
    const uint32_t id = ++s.sequence << kSlotBits;
    le::Store32(request_.data() + kHead + 28, id);
    if (!router::os::SendAll(fd_, request_.data(), request_.size(), 5000)) return false;
    const uint64_t deadline = MonotonicNs() + 5000000000u;
    bool answered = false;
    uint32_t error = 0;
    while (!answered) {
        // Asked only once the socket has something: one poll and one receive per answer.
        if (!busy && !router::os::WaitReadable(fd_, 100)) {
            if (MonotonicNs() >= deadline) return false;
            continue;
        }
        const long got = router::os::Receive(fd_, buf_.data() + used_, buf_.size() - used_, &error);
        if (got == 0) return false;
        if (got < 0) {
            if (error != EAGAIN && error != EINTR) return false;
            // The deadline is checked only when nothing was received.
            if (MonotonicNs() >= deadline) return false;
            continue;
        }
        used_ += static_cast<size_t>(got);
        if (!TakeAnswers([&](uint32_t answerId, const uint8_t* data) {
                // An answer left over from a read that timed out is skipped, and the wait goes on.
                if (answerId != id) return;
                std::memcpy(out, data, 4);
                answered = true;
            })) {
            return false;
        }
    }
    return true;
}

}  // namespace oxqel::bench
