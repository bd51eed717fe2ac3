// CQelArchive: the typed operators and the byte transfers between caller and buffer.
#include <oxqel/archive.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// The archive image of a value: its width and its little-endian bytes.
template <typename Wire>
void Encode(Wire v, uint8_t* out) {
    if constexpr (sizeof(Wire) == 1) {
        out[0] = static_cast<uint8_t>(v);
    } else if constexpr (sizeof(Wire) == 2) {
        oxqel::le::Store16(out, static_cast<uint16_t>(v));
    } else if constexpr (sizeof(Wire) == 4) {
        oxqel::le::Store32(out, static_cast<uint32_t>(v));
    } else {
        oxqel::le::Store64(out, static_cast<uint64_t>(v));
    }
}

template <typename Wire>
Wire Decode(const uint8_t* in) {
    if constexpr (sizeof(Wire) == 1) {
        return static_cast<Wire>(in[0]);
    } else if constexpr (sizeof(Wire) == 2) {
        return static_cast<Wire>(oxqel::le::Load16(in));
    } else if constexpr (sizeof(Wire) == 4) {
        return static_cast<Wire>(oxqel::le::Load32(in));
    } else {
        return static_cast<Wire>(oxqel::le::Load64(in));
    }
}

// The integer that carries a value in the archive: long and unsigned long travel in 4 bytes,
// floating values as their bit patterns, QelDataTypeId as its 32-bit value.
template <typename T>
struct WireOf {
    using type = T;
};
template <>
struct WireOf<long> {
    using type = int32_t;
};
template <>
struct WireOf<unsigned long> {
    using type = uint32_t;
};
template <>
struct WireOf<float> {
    using type = uint32_t;
};
template <>
struct WireOf<double> {
    using type = uint64_t;
};
template <>
struct WireOf<QelDataTypeId> {
    using type = int32_t;
};
template <>
struct WireOf<bool> {
    using type = uint8_t;
};

template <typename T>
typename WireOf<T>::type ToWire(T v) {
    using W = typename WireOf<T>::type;
    if constexpr (std::is_floating_point_v<T>) {
        W bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    } else {
        return static_cast<W>(v);
    }
}

template <typename T>
T FromWire(typename WireOf<T>::type w) {
    if constexpr (std::is_floating_point_v<T>) {
        T v;
        std::memcpy(&v, &w, sizeof v);
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        return w != 0;
    } else {
        return static_cast<T>(w);
    }
}

}  // namespace

CQelArchive::CQelArchive(Mode m) : mode(m) {}

CQelArchive::~CQelArchive() = default;

template <typename T>
CQelArchive& CQelArchive::StoreLe(T v) {
    using W = typename WireOf<T>::type;
    // A long wider than its 4-byte slot would lose its high bits: refuse it instead.
    if constexpr (std::is_integral_v<T> && sizeof(W) < sizeof(T)) {
        if (!std::in_range<W>(v)) {
            if (result == 0) result = oxqel::kQelErrInvalidParamValues;
            return *this;
        }
    }
    uint8_t bytes[sizeof(W)];
    Encode<W>(ToWire(v), bytes);
    Write(bytes, sizeof bytes);
    return *this;
}

template <typename T>
bool CQelArchive::LoadLe(T& v) {
    using W = typename WireOf<T>::type;
    uint8_t bytes[sizeof(W)];
    if (result != 0) return false;
    Read(bytes, sizeof bytes);
    // A transfer ends early only with a result set, so 0 means every byte arrived.
    if (result != 0) return false;
    v = FromWire<T>(Decode<W>(bytes));
    return true;
}

CQelArchive& CQelArchive::operator<<(QelDataTypeId v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(long long v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(bool v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(double v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(float v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(unsigned long v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(long v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(unsigned short v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(short v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(char v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(unsigned char v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(unsigned int v) { return StoreLe(v); }
CQelArchive& CQelArchive::operator<<(int v) { return StoreLe(v); }

CQelArchive& CQelArchive::operator>>(QelDataTypeId& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(long long& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(bool& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(double& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(float& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(unsigned long& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(long& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(unsigned short& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(short& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(char& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(unsigned char& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(unsigned int& v) { return LoadLe(v), *this; }
CQelArchive& CQelArchive::operator>>(int& v) { return LoadLe(v), *this; }

CQelArchive::operator const void*() { return bufferStart; }

void CQelArchive::Read(void* data, uint32_t size) {
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0 && result == 0) {
        const uint32_t n = std::min(static_cast<uint32_t>(end - cursor), size);
        if (n > 0) {
            if (out) {
                std::memcpy(out, cursor, n);
                out += n;
            }
            cursor += n;
            size -= n;
        }
        if (size > 0) OnBufferEmpty();
    }
}

void CQelArchive::Write(const void* data, uint32_t size) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0 && result == 0) {
        const uint32_t n = std::min(static_cast<uint32_t>(end - cursor), size);
        if (n > 0) {
            std::memcpy(cursor, in, n);
            in += n;
            cursor += n;
            size -= n;
        }
        if (size > 0) OnBufferFull();
    }
}

int CQelArchive::IsStoring() { return (mode & modeStore) != 0 ? 1 : 0; }
int CQelArchive::IsLoading() { return (mode & modeLoad) != 0 ? 1 : 0; }
uint32_t CQelArchive::GetResult() { return result; }

int CQelArchive::BufferEmpty() {
    if (IsLoading()) return cursor == end ? 1 : 0;
    return cursor == bufferStart ? 1 : 0;
}

uint32_t CQelArchive::GetDataSize() { return static_cast<uint32_t>(cursor - bufferStart); }
