#include "mailbox.h"

#include <cstring>
#include <new>

namespace oxqel::router {

namespace {
constexpr size_t kStandardCapacity = 64 * 1024;
// A backlog of large messages grows the buffer; once drained it goes back to the standard size.
constexpr size_t kShrinkAbove = 4 * 1024 * 1024;
}

bool Mailbox::MakeRoom(size_t span) {
    if (buf_.size() - tail_ >= span) return true;
    if (head_ > 0) {
        const size_t live = tail_ - head_;
        std::memmove(buf_.data(), buf_.data() + head_, live);
        head_ = 0;
        tail_ = live;
        if (buf_.size() - tail_ >= span) return true;
    }
    size_t capacity = buf_.empty() ? kStandardCapacity : buf_.size();
    while (capacity - tail_ < span) capacity *= 2;
    try {
        buf_.resize(capacity);  // all or nothing: on failure the buffer is as it was
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Mailbox::Append(wire::FrameKind kind, const void* part1, size_t size1, const void* part2,
                     size_t size2) {
    const size_t body = size1 + size2;
    const size_t span = wire::FrameSpan(body);
    if (!MakeRoom(span)) return false;
    uint8_t* p = buf_.data() + tail_;
    wire::StoreFrameHeader(p, kind, static_cast<uint32_t>(body));
    if (size1) std::memcpy(p + wire::kFrameHeaderSize, part1, size1);
    if (size2) std::memcpy(p + wire::kFrameHeaderSize + size1, part2, size2);
    std::memset(p + wire::kFrameHeaderSize + body, 0, wire::PaddingAfter(body));
    tail_ += span;
    if (kind == wire::FrameKind::kMessage) ++messages_;
    return true;
}

bool Mailbox::Front(wire::FrameHeader& header, const uint8_t*& body) const {
    if (Empty()) return false;
    header = wire::LoadFrameHeader(buf_.data() + head_);
    body = buf_.data() + head_ + wire::kFrameHeaderSize;
    return true;
}

size_t Mailbox::FrontSpan() const {
    if (Empty()) return 0;
    return wire::FrameSpan(wire::LoadFrameHeader(buf_.data() + head_).size);
}

void Mailbox::PopFront() {
    if (Empty()) return;
    const wire::FrameHeader h = wire::LoadFrameHeader(buf_.data() + head_);
    if (h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) --messages_;
    head_ += wire::FrameSpan(h.size);
    if (head_ == tail_) {
        head_ = tail_ = 0;
        if (buf_.size() > kShrinkAbove) {
            buf_.resize(kStandardCapacity);
            buf_.shrink_to_fit();
        }
    }
}

void Mailbox::ConsumeBytes(size_t n) {
    const size_t end = head_ + n;
    while (!Empty() && head_ < end) PopFront();
}

void Mailbox::Clear() {
    head_ = tail_ = 0;
    messages_ = 0;
    if (buf_.size() > kStandardCapacity) {
        buf_.resize(kStandardCapacity);
        buf_.shrink_to_fit();
    }
}

}  // namespace oxqel::router
