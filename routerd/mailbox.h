// A port's mailbox: the frames queued for one link, in order, as they go on the wire. Frames sit
// back to back in one buffer, so a host can write all of them with one system call. The buffer
// grows to the largest backlog seen and is reused, so steady traffic allocates nothing; when it
// cannot grow, the frame is not queued and the mailbox stays as it was. It is not zero-filled:
// an idle port's mailbox costs only the pages its few frames touched. A mailbox may add what it
// holds beyond its first kFreeBytes to a tally shared with others (what all mailboxes together
// hold beyond theirs), kept in step at every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "oxqel/internal/router_wire.h"

namespace oxqel::router {

class Mailbox {
public:
    Mailbox() = default;
    ~Mailbox() { StopCounting(); }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // What each mailbox may hold without counting in the tally: the standard buffer's worth.
    static constexpr size_t kFreeBytes = 64 * 1024;
    // What this mailbox holds beyond kFreeBytes.
    static constexpr uint64_t Beyond(size_t bytes) {
        return bytes > kFreeBytes ? bytes - kFreeBytes : 0;
    }

    // From now on what it holds beyond kFreeBytes counts in *tally (what it holds already too);
    // nothing when it counts in a tally already.
    void CountIn(uint64_t* tally) {
        if (tally_) return;
        tally_ = tally;
        Tally();
    }
    // Takes its part out of the tally and counts no more.
    void StopCounting() {
        if (tally_) *tally_ -= counted_;
        tally_ = nullptr;
        counted_ = 0;
    }

    bool Empty() const { return head_ == tail_; }
    // Messages queued (notifications and answers are not counted).
    uint32_t Messages() const { return messages_; }
    // Bytes of every queued frame, headers and padding included.
    size_t Bytes() const { return tail_ - head_; }
    const uint8_t* Data() const { return buf_.get() + head_; }

    // Queues a frame whose body is part1 followed by part2; false when there was no memory for it.
    [[nodiscard]] bool Append(wire::FrameKind kind, const void* part1, size_t size1,
                              const void* part2 = nullptr, size_t size2 = 0);

    // The first frame; false when empty.
    bool Front(wire::FrameHeader& header, const uint8_t*& body) const;
    void PopFront();
    // Removes the whole frames that make up the first n bytes (n ends on a frame boundary).
    void ConsumeBytes(size_t n);
    // The span of the first frame, 0 when empty.
    size_t FrontSpan() const;
    // Takes every message out, handing each body to take in order; other frames stay.
    template <typename F>
    void TakeMessages(F&& take);
    // Drops everything; gives memory above the standard size back.
    void Clear();

private:
    bool MakeRoom(size_t span);
    // Moves the queued frames into a fresh buffer of capacity bytes; false without memory.
    bool MoveTo(size_t capacity);

    // Brings its part of the tally in line with what it holds now.
    void Tally() {
        if (!tally_) return;
        const uint64_t now = Beyond(Bytes());
        *tally_ = *tally_ + now - counted_;
        counted_ = now;
    }

    std::unique_ptr<uint8_t[]> buf_;
    uint64_t* tally_ = nullptr;
    uint64_t counted_ = 0;  // its part of *tally_
    size_t capacity_ = 0;
    size_t head_ = 0;
    size_t tail_ = 0;
    uint32_t messages_ = 0;
};

template <typename F>
void Mailbox::TakeMessages(F&& take) {
    size_t keep = head_;
    for (size_t pos = head_; pos < tail_;) {
        const wire::FrameHeader h = wire::LoadFrameHeader(buf_.get() + pos);
        const size_t span = wire::FrameSpan(h.size);
        if (h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) {
            take(buf_.get() + pos + wire::kFrameHeaderSize, h.size);
        } else {
            if (keep != pos) std::memmove(buf_.get() + keep, buf_.get() + pos, span);
            keep += span;
        }
        pos += span;
    }
    tail_ = keep;
    messages_ = 0;
    if (head_ == tail_) head_ = tail_ = 0;
    Tally();
}

}  // namespace oxqel::router
