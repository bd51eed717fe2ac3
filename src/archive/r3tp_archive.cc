// CR3TpArchive: an archive over a heap buffer of its own that grows when storing and is refilled
// from a source when loading; and CQelObject.
#include <oxqel/archive.h>
#include <oxqel/error_codes.h>

#include <cstring>
#include <new>

CR3TpArchive::CR3TpArchive(void* src, Mode m, uint32_t size) : CQelArchive(m), source(src) {
    if (size > 0) {
        bufferStart = new (std::nothrow) uint8_t[size];
        if (!bufferStart) {
            result = oxqel::kQelErrNoMemory;
            return;
        }
    }
    capacity = size;
    end = bufferStart + capacity;
    cursor = IsLoading() ? end : bufferStart;  // loading: nothing read yet
}

CR3TpArchive::CR3TpArchive(const CR3TpArchive& other) : CQelArchive(other), source(other.source) {
    CopyBufferOf(other);
}

CR3TpArchive& CR3TpArchive::operator=(const CR3TpArchive& other) {
    if (this == &other) return *this;
    delete[] bufferStart;
    CQelArchive::operator=(other);
    source = other.source;
    CopyBufferOf(other);
    return *this;
}

// Called with the fields copied from other: gives this archive its own buffer with the same
// contents and the positions at the same distances.
void CR3TpArchive::CopyBufferOf(const CR3TpArchive& other) {
    bufferStart = cursor = end = nullptr;
    if (other.capacity == 0 || !other.bufferStart) {
        capacity = 0;
        return;
    }
    bufferStart = new (std::nothrow) uint8_t[other.capacity];
    if (!bufferStart) {
        capacity = 0;
        result = oxqel::kQelErrNoMemory;
        return;
    }
    std::memcpy(bufferStart, other.bufferStart, other.capacity);
    cursor = bufferStart + (other.cursor - other.bufferStart);
    end = bufferStart + (other.end - other.bufferStart);
}

CR3TpArchive::~CR3TpArchive() {
    if (IsStoring() && (mode & modeNoFlushOnDelete) == 0) Flush();
    delete[] bufferStart;
}

void CR3TpArchive::Flush() {
    cursor = bufferStart;
    result = 0;
}

void CR3TpArchive::OnBufferEmpty() { ReadBuffer(); }

void CR3TpArchive::ReadBuffer() {
    if (!source) {
        result = oxqel::kQelErrNoMemory;
        return;
    }
    const auto unread = static_cast<uint32_t>(end - cursor);
    if (unread > 0) std::memmove(bufferStart, cursor, unread);
    cursor = bufferStart;
    end = bufferStart + unread;
    const uint32_t fill = capacity - unread;
    if (fill > 0) std::memcpy(end, source, fill);
    end += fill;
    // A buffer of size 0 never holds anything to read.
    if (end == cursor) result = oxqel::kQelErrInvalidSize;
}

void CR3TpArchive::OnBufferFull() {
    // Doubling 0 gives no room; beyond 32 bits the capacity cannot be counted.
    if (capacity == 0) {
        result = oxqel::kQelErrInvalidSize;
        return;
    }
    if (capacity > UINT32_MAX / 2) {
        result = oxqel::kQelErrNoMemory;
        return;
    }
    const uint32_t newCapacity = capacity * 2;
    const uint32_t stored = GetDataSize();
    auto* grown = new (std::nothrow) uint8_t[newCapacity];
    if (!grown) {
        result = oxqel::kQelErrNoMemory;
        return;
    }
    if (stored > 0) std::memcpy(grown, bufferStart, stored);
    delete[] bufferStart;
    bufferStart = grown;
    capacity = newCapacity;
    end = bufferStart + capacity;
    // Storing continues behind what is kept; a loading archive has nothing new to read.
    cursor = IsLoading() ? end : bufferStart + stored;
    if (cursor == end) result = oxqel::kQelErrInvalidSize;
}

CQelObject::~CQelObject() = default;

void CQelObject::Serialize(CQelArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<unsigned long>(second) << static_cast<unsigned long>(first);
        return;
    }
    unsigned long value = second;
    ar >> value;
    second = static_cast<uint32_t>(value);
    value = first;
    ar >> value;
    first = static_cast<uint32_t>(value);
}
