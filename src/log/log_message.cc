// CQelLogMessage: appends encoded arguments into its fixed buffer.
#include <oxqel/byte_order.h>
#include <oxqel/log.h>

#include <cstring>

using namespace oxqel;

namespace {

// The header comes first in buffer_ and the arguments follow it directly, so this is also the
// offset of the first argument byte.
constexpr size_t kHeaderSize = sizeof(QelLogHeader);
constexpr size_t kTagLength = 2;
// An add with a tag needs the format string to be at most this long before it; the 64-bit add
// asks for room for four characters, so it is refused as the 16th tagged argument.
constexpr size_t kFormatRoomForTag = kLogFormatStringSize - 1 - kTagLength;
constexpr size_t kFormatRoomFor64 = kFormatRoomForTag - kTagLength;
// Passed by adds that write no tag; Fits then skips the format check, so a full format string does
// not refuse them.
constexpr size_t kNoTag = SIZE_MAX;

}  // namespace

CQelLogMessage::CQelLogMessage() : CQelLogMessage(0, 0) {}

// Zeroing the whole buffer does more than clear the header: the argument count starts at 0, and
// the byte after the last argument reads as zero without being written. limit_ stops one byte
// short of the end to keep room for it.
CQelLogMessage::CQelLogMessage(uint32_t flags, uint32_t id)
    : buffer_{},
      pos_(buffer_ + kHeaderSize),
      data_(buffer_ + kHeaderSize),
      limit_(buffer_ + kLogMessageBufferSize - 1),
      format_{} {
    le::Store32(buffer_ + offsetof(QelLogHeader, logFlags), flags);
    le::Store32(buffer_ + offsetof(QelLogHeader, messageId), id);
}

CQelLogMessage::CQelLogMessage(const CQelLogMessage& other) { Rebase(other); }

CQelLogMessage& CQelLogMessage::operator=(const CQelLogMessage& other) {
    if (this != &other) Rebase(other);
    return *this;
}

// The three pointers aim into the object's own buffer, so a memberwise copy would leave them in
// the other object's. Each is carried over as an offset: a source holding 12 argument bytes gives
// pos_ = buffer_ + kHeaderSize + 12 here.
void CQelLogMessage::Rebase(const CQelLogMessage& other) {
    std::memcpy(buffer_, other.buffer_, sizeof buffer_);
    std::memcpy(format_, other.format_, sizeof format_);
    pos_ = buffer_ + (other.pos_ - other.buffer_);
    data_ = buffer_ + (other.data_ - other.buffer_);
    limit_ = buffer_ + (other.limit_ - other.buffer_);
}

// Tags are written two characters at a time, so the format string's length is found in at
// most 16 steps.
size_t CQelLogMessage::FormatLength() const {
    size_t n = 0;
    while (n < kLogFormatStringSize - 1 && format_[n] != '\0') n += kTagLength;
    return n;
}

// The bytes must end before the limit, so at most 254 argument bytes and the zero after them.
bool CQelLogMessage::Fits(size_t bytes, size_t formatRoom) const {
    if (bytes >= static_cast<size_t>(limit_ - pos_)) return false;
    return formatRoom == kNoTag || FormatLength() <= formatRoom;
}

// Checks nothing itself: each add first calls Fits for all it will append. The header's argument
// count moves together with pos_, so the header is current after every append.
void CQelLogMessage::Append(const void* bytes, size_t n, const char* tag) {
    if (n) std::memcpy(pos_, bytes, n);
    pos_ += n;
    uint8_t* cbArgs = buffer_ + offsetof(QelLogHeader, cbArgs);
    le::Store32(cbArgs, le::Load32(cbArgs) + static_cast<uint32_t>(n));
    if (tag) {
        char* end = format_ + FormatLength();
        end[0] = tag[0];
        end[1] = tag[1];
        end[2] = '\0';
    }
}

bool CQelLogMessage::Add(char c) {
    if (!Fits(1, kFormatRoomForTag)) return false;
    Append(&c, 1, "%c");
    return true;
}

bool CQelLogMessage::Add(unsigned char n, const void* p) {
    // The count byte and the data are checked as one, so a refusal leaves no lone count behind.
    // Only the second append carries the tag, giving one %q for both. With n = 3, four bytes are
    // added; with n = 0 just the count, and p may be null.
    if ((n > 0 && !p) || !Fits(1 + size_t{n}, kFormatRoomForTag)) return false;
    Append(&n, 1, nullptr);
    Append(p, n, "%q");
    return true;
}

bool CQelLogMessage::Add(int v) {
    if (!Fits(4, kFormatRoomForTag)) return false;
    uint8_t bytes[4];
    le::Store32(bytes, static_cast<uint32_t>(v));
    Append(bytes, sizeof bytes, "%d");
    return true;
}

bool CQelLogMessage::Add(long long v) {
    if (!Fits(8, kFormatRoomFor64)) return false;
    uint8_t bytes[8];
    le::Store64(bytes, static_cast<uint64_t>(v));
    Append(bytes, sizeof bytes, "%p");
    return true;
}

bool CQelLogMessage::Add(long v) { return Add(static_cast<long long>(v)); }

bool CQelLogMessage::Add(double v) {
    if (!Fits(8, kFormatRoomForTag)) return false;
    uint64_t bits;
    // Takes the bit pattern; a cast to uint64_t would convert the value and drop its fraction.
    std::memcpy(&bits, &v, sizeof bits);
    uint8_t bytes[8];
    le::Store64(bytes, bits);
    Append(bytes, sizeof bytes, "%f");
    return true;
}

bool CQelLogMessage::Add(const char* s) {
    if (!s) return false;
    // Bounded: a longer string cannot fit anyway.
    size_t length = strnlen(s, kLogArgsMax + 1);
    // The terminator is stored too, so "abc" takes four bytes.
    if (!Fits(length + 1, kFormatRoomForTag)) return false;
    Append(s, length + 1, "%s");
    return true;
}

// Stores the address itself in the machine's byte order, not what it points to, and leaves the
// format string unchanged.
bool CQelLogMessage::Add(const void* p) {
    if (!p || !Fits(sizeof p, kNoTag)) return false;
    Append(&p, sizeof p, nullptr);
    return true;
}

bool CQelLogMessage::Add(const void* p, uint32_t n) {
    if (!p || !Fits(n, kNoTag)) return false;
    Append(p, n, nullptr);
    return true;
}

QelLogHeader* CQelLogMessage::GetQelLogHeader() { return reinterpret_cast<QelLogHeader*>(buffer_); }
const QelLogHeader* CQelLogMessage::GetQelLogHeader() const {
    return reinterpret_cast<const QelLogHeader*>(buffer_);
}
CQelLogMessage::operator QelNotificationStream&() {
    return *reinterpret_cast<QelNotificationStream*>(buffer_);
}
CQelLogMessage::operator QelNotificationStream*() {
    return reinterpret_cast<QelNotificationStream*>(buffer_);
}
uint8_t* CQelLogMessage::GetDataAddr() { return data_; }
uint8_t* CQelLogMessage::GetDataPtr() { return buffer_ + kHeaderSize; }
// Counts the header, the arguments and the zero byte after them: kHeaderSize + 13 for 12 argument
// bytes.
unsigned int CQelLogMessage::GetDataSize() const {
    return static_cast<unsigned int>(pos_ - buffer_) + 1;
}
const char* CQelLogMessage::GetFormatString() const { return format_; }

bool CQelLogMessage::SetDeviceName(const char* name) {
    constexpr size_t kField = sizeof(QelLogHeader::deviceName);
    if (!name) return false;
    size_t length = strnlen(name, kField + 1);
    // A name that fills the field exactly is accepted and has no terminator there; a longer one is
    // refused before the old name is cleared.
    if (length > kField) return false;
    uint8_t* field = buffer_ + offsetof(QelLogHeader, deviceName);
    std::memset(field, 0, kField);
    std::memcpy(field, name, length);
    return true;
}

void CQelLogMessage::SetTimeStamp(int64_t time) {
    le::Store64(buffer_ + offsetof(QelLogHeader, timeStamp), static_cast<uint64_t>(time));
}
