/*
 * Sends one prebuilt read frame again and again, changing only its id, while a second thread does
 * all the reading from the socket. The caller sleeps until that thread has copied out the answer
 * with the awaited id. mutex_ guards the id, flag and answer they share.
 */
#include "relay_read_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <oxqel/services.h>
#include <oxqel/transport.h>

#include "os.h"
#include "platform/byte_order.h"
#include "relay_peers.h"
#include "router/router_wire.h"

namespace oxqel::bench {

namespace {

constexpr uint32_t kReadPayload = 12;  // index group, index offset, length
constexpr size_t kHead = wire::kFrameHeaderSize;

}  // namespace

RelayReadClient::RelayReadClient() : request_(MessageFrame(kReadPayload, 0)) {
    uint8_t* head = request_.data() + kHead;
    le::Store16(head + 16, kQelCmdRead);
    le::Store16(head + 18, ROVSTATE_QEL);
    // Offset 8 of the payload is the length field: each request asks for 4 bytes.
    le::Store32(head + 32 + 8, 4);
}

RelayReadClient::~RelayReadClient() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends the receive thread's wait
    if (receiver_.joinable()) receiver_.join();
    // Closed after the join, so the receive thread can't use a descriptor number already given to
    // something else.
    router::os::Close(fd_);
}

bool RelayReadClient::Connect(const std::string& socketPath, uint32_t pair) {
    fd_ = ConnectRelayClient(socketPath, pair);
    if (fd_ < 0) return false;
    receiver_ = std::thread([this] { ReceiveLoop(); });
    return true;
}

bool RelayReadClient::Read(uint8_t* out) {
    uint32_t id;
    {
        std::lock_guard lock(mutex_);
        id = ++nextId_;
        // Set before sending, as the answer may arrive before SendAll returns. A late answer to a
        // timed-out read has an older id and is ignored.
        waitingId_ = id;
        done_ = false;
    }
    le::Store32(request_.data() + kHead + 28, id);
    if (!router::os::SendAll(fd_, request_.data(), request_.size(), 5000)) return false;
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return false;
    std::memcpy(out, answer_, 4);
    return true;
}

void RelayReadClient::ReceiveLoop() {
    std::vector<uint8_t> buf(64 * 1024);
    size_t used = 0;
    uint32_t error = 0;
    for (;;) {
        if (!router::os::WaitReadable(fd_, 60000)) continue;
        const long got = router::os::Receive(fd_, buf.data() + used, buf.size() - used, &error);
        if (got == 0) return;
        if (got < 0) {
            if (error == EAGAIN || error == EINTR) continue;
            return;
        }
        used += static_cast<size_t>(got);
        size_t pos = 0;
        for (;;) {
            if (used - pos < kHead) break;
            const uint32_t body = le::Load32(buf.data() + pos + 4);
            const size_t span = wire::FrameSpan(body);
            // Such a frame could never be completed in this buffer.
            if (span > buf.size()) return;
            if (used - pos < span) break;
            const uint8_t* head = buf.data() + pos + kHead;
            // At least 32 + 12 = 44 bytes, so the four copied from offset 40 lie inside the body.
            if (body >= 32 + kReadPayload) {
                std::lock_guard lock(mutex_);
                if (le::Load32(head + 28) == waitingId_) {
                    std::memcpy(answer_, head + 32 + 8, 4);
                    done_ = true;
                    answered_.notify_one();
                }
            }
            pos += span;
        }
        // Moves an incomplete frame to the front, where the next receive continues it.
        std::memmove(buf.data(), buf.data() + pos, used - pos);
        used -= pos;
    }
}

}  // namespace oxqel::bench
