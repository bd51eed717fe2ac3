#include "mailbox.h"

#include <cstring>
#include <new>

namespace oxqel::router {

namespace {
// A mailbox starts small, so that an idle port's (a registration answer, a status now and then)
// shares its pages with others, and doubles as traffic needs.
constexpr size_t kFirstCapacity = 1024;
constexpr size_t kStandardCapacity = 64 * 1024;
// A backlog of large messages grows the buffer; once drained it goes back to the standard size.
constexpr size_t kShrinkAbove = 4 * 1024 * 1024;
}  // namespace

bool Mailbox::MoveTo(size_t capacity) {
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[capacity]);
    if (!fresh) return false;
    const size_t live = tail_ - head_;
    if (live) std::memcpy(fresh.get(), buf_.get() + head_, live);
    buf_ = std::move(fresh);
    capacity_ = capacity;
    head_ = 0;
    tail_ = live;
    return true;
}

bool Mailbox::MakeRoom(size_t span) {
    if (capacity_ - tail_ >= span) return true;
    if (head_ > 0) {
        const size_t live = tail_ - head_;
        std::memmove(buf_.get(), buf_.get() + head_, live);
        head_ = 0;
        tail_ = live;
        if (capacity_ - tail_ >= span) return true;
    }
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity - tail_ < span) capacity *= 2;
    return MoveTo(capacity);  // all or nothing: on failure the buffer is as it was
}

bool Mailbox::Append(wire::FrameKind kind, const void* part1, size_t size1, const void* part2,
                     size_t size2) {
    const size_t body = size1 + size2;
    const size_t span = wire::FrameSpan(body);
    if (!MakeRoom(span)) return false;
    uint8_t* p = buf_.get() + tail_;
    wire::StoreFrameHeader(p, kind, static_cast<uint32_t>(body));
    if (size1) std::memcpy(p + wire::kFrameHeaderSize, part1, size1);
    if (size2) std::memcpy(p + wire::kFrameHeaderSize + size1, part2, size2);
    std::memset(p + wire::kFrameHeaderSize + body, 0, wire::PaddingAfter(body));
    tail_ += span;
    Tally();
    if (kind == wire::FrameKind::kMessage) ++messages_;
    return true;
}

bool Mailbox::Front(wire::FrameHeader& header, const uint8_t*& body) const {
    if (Empty()) return false;
    header = wire::LoadFrameHeader(buf_.get() + head_);
    body = buf_.get() + head_ + wire::kFrameHeaderSize;
    return true;
}

size_t Mailbox::FrontSpan() const {
    if (Empty()) return 0;
    return wire::FrameSpan(wire::LoadFrameHeader(buf_.get() + head_).size);
}

void Mailbox::PopFront() {
    if (Empty()) return;
    const wire::FrameHeader h = wire::LoadFrameHeader(buf_.get() + head_);
    if (h.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) --messages_;
    const size_t span = wire::FrameSpan(h.size);
    head_ += span;
    Tally();
    if (head_ == tail_) {
        head_ = tail_ = 0;
        // Without memory for a smaller one the large buffer stays.
        if (capacity_ > kShrinkAbove) (void)MoveTo(kStandardCapacity);
    }
}

void Mailbox::ConsumeBytes(size_t n) {
    const size_t end = head_ + n;
    while (!Empty() && head_ < end) PopFront();
}

void Mailbox::Clear() {
    head_ = tail_ = 0;
    messages_ = 0;
    Tally();
    if (capacity_ > kStandardCapacity) (void)MoveTo(kStandardCapacity);
}

}  // namespace oxqel::router
