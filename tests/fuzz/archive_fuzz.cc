// The typed archive: CR3TpArchive loading typed values from received bytes, and the round trip
// of values stored and loaded back.
// Input: mode (bit 0: round trip), buffer size (16 bits), the number of operations (8 bits) and
// the operations (one byte each: which type, or a skip, a copy or an assignment of the archive),
// then the bytes: the source to load from, or the values to store.
// Properties: a load answers 0, 0x705 or 0x70A and changes a variable only when all its bytes
// came; a failed archive stays failed; values stored come back unchanged, each taking the width
// the format gives it.
#include <oxqel/archive.h>
#include <oxqel/error_codes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using oxqel::fuzz::Bytes;
using oxqel::fuzz::FuzzInput;

constexpr int kTypes = 13;

// The value of one typed operation, in the archive's own types.
struct Value {
    QelDataTypeId id{};
    long long ll = 0;
    bool b = false;
    double d = 0;
    float f = 0;
    unsigned long ul = 0;
    long l = 0;
    unsigned short us = 0;
    short s = 0;
    char c = 0;
    unsigned char uc = 0;
    unsigned int ui = 0;
    int i = 0;
};

constexpr uint32_t kWidth[kTypes] = {4, 8, 1, 8, 4, 4, 4, 2, 2, 1, 1, 4, 4};

// A value of type t from the input's bytes, in the range its archive width keeps.
Value ValueFrom(int t, FuzzInput& in) {
    Value v;
    const uint64_t raw = in.U32() | uint64_t{in.U32()} << 32;
    switch (t) {
        case 0:
            v.id = static_cast<QelDataTypeId>(static_cast<int32_t>(raw));
            break;
        case 1:
            v.ll = static_cast<long long>(raw);
            break;
        case 2:
            v.b = (raw & 1) != 0;
            break;
        case 3:
            std::memcpy(&v.d, &raw, sizeof v.d);
            break;
        case 4: {
            const auto bits = static_cast<uint32_t>(raw);
            std::memcpy(&v.f, &bits, sizeof v.f);
            break;
        }
        case 5:
            v.ul = static_cast<uint32_t>(raw);
            break;
        case 6:
            v.l = static_cast<int32_t>(raw);
            break;
        case 7:
            v.us = static_cast<unsigned short>(raw);
            break;
        case 8:
            v.s = static_cast<short>(raw);
            break;
        case 9:
            v.c = static_cast<char>(raw);
            break;
        case 10:
            v.uc = static_cast<unsigned char>(raw);
            break;
        case 11:
            v.ui = static_cast<unsigned int>(raw);
            break;
        default:
            v.i = static_cast<int>(raw);
            break;
    }
    return v;
}

void Store(CQelArchive& ar, int t, const Value& v) {
    switch (t) {
        case 0:
            ar << v.id;
            break;
        case 1:
            ar << v.ll;
            break;
        case 2:
            ar << v.b;
            break;
        case 3:
            ar << v.d;
            break;
        case 4:
            ar << v.f;
            break;
        case 5:
            ar << v.ul;
            break;
        case 6:
            ar << v.l;
            break;
        case 7:
            ar << v.us;
            break;
        case 8:
            ar << v.s;
            break;
        case 9:
            ar << v.c;
            break;
        case 10:
            ar << v.uc;
            break;
        case 11:
            ar << v.ui;
            break;
        default:
            ar << v.i;
            break;
    }
}

void Load(CQelArchive& ar, int t, Value& v) {
    switch (t) {
        case 0:
            ar >> v.id;
            break;
        case 1:
            ar >> v.ll;
            break;
        case 2:
            ar >> v.b;
            break;
        case 3:
            ar >> v.d;
            break;
        case 4:
            ar >> v.f;
            break;
        case 5:
            ar >> v.ul;
            break;
        case 6:
            ar >> v.l;
            break;
        case 7:
            ar >> v.us;
            break;
        case 8:
            ar >> v.s;
            break;
        case 9:
            ar >> v.c;
            break;
        case 10:
            ar >> v.uc;
            break;
        case 11:
            ar >> v.ui;
            break;
        default:
            ar >> v.i;
            break;
    }
}

// The same value, bit for bit (a NaN stays the NaN it was).
bool Same(const Value& a, const Value& b) {
    return a.id == b.id && a.ll == b.ll && a.b == b.b && std::memcmp(&a.d, &b.d, sizeof a.d) == 0 &&
           std::memcmp(&a.f, &b.f, sizeof a.f) == 0 && a.ul == b.ul && a.l == b.l && a.us == b.us &&
           a.s == b.s && a.c == b.c && a.uc == b.uc && a.ui == b.ui && a.i == b.i;
}

// A value no load leaves unchanged by chance: every field differs from what zeros would give.
Value Sentinel() {
    Value v;
    v.id = static_cast<QelDataTypeId>(0x5A5A5A5A);
    v.ll = 0x5A5A5A5A5A5A5A5ALL;
    v.b = true;
    v.d = -3.25;
    v.f = -3.25f;
    v.ul = 0x5A5A5A5A;
    v.l = 0x5A5A5A5A;
    v.us = 0x5A5A;
    v.s = 0x5A5A;
    v.c = 0x5A;
    v.uc = 0x5A;
    v.ui = 0x5A5A5A5A;
    v.i = 0x5A5A5A5A;
    return v;
}

bool KnownResult(uint32_t r) {
    return r == 0 || r == oxqel::kQelErrInvalidSize || r == oxqel::kQelErrNoMemory;
}

void LoadFromSource(uint32_t size, const Bytes& ops, const Bytes& bytes) {
    // The archive reads size bytes from the source's start at every refill.
    std::vector<uint8_t> source(std::max<size_t>(size, 1), 0);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), size), source.begin());
    auto ar = std::make_unique<CR3TpArchive>(source.data(), CQelArchive::modeLoad, size);
    for (uint8_t op : ops) {
        const uint32_t before = ar->GetResult();
        const int kind = op % (kTypes + 3);
        if (kind < kTypes) {
            const Value sentinel = Sentinel();
            Value v = sentinel;
            Load(*ar, kind, v);
            if (ar->GetResult() != 0) FUZZ_CHECK(Same(v, sentinel));
        } else if (kind == kTypes) {
            ar->Read(nullptr, op);
        } else if (kind == kTypes + 1) {
            ar = std::make_unique<CR3TpArchive>(*ar);
        } else {
            auto other = std::make_unique<CR3TpArchive>(nullptr, CQelArchive::modeLoad, 3);
            *other = *ar;
            ar = std::move(other);
        }
        FUZZ_CHECK(KnownResult(ar->GetResult()));
        if (before != 0) FUZZ_CHECK(ar->GetResult() == before);
    }
}

void RoundTrip(uint32_t size, const Bytes& ops, FuzzInput& in) {
    std::vector<std::pair<int, Value>> values;
    uint32_t width = 0;
    CR3TpArchive out(nullptr, CQelArchive::modeStore | CQelArchive::modeNoFlushOnDelete, size);
    for (uint8_t op : ops) {
        const int t = op % kTypes;
        values.emplace_back(t, ValueFrom(t, in));
        Store(out, t, values.back().second);
        width += kWidth[t];
    }
    FUZZ_CHECK(KnownResult(out.GetResult()));
    if (out.GetResult() != 0) return;
    FUZZ_CHECK(out.GetDataSize() == width);
    if (width == 0) return;
    const auto* p = static_cast<const uint8_t*>(static_cast<const void*>(out));
    std::vector<uint8_t> stored(p, p + width);
    CR3TpArchive back(stored.data(), CQelArchive::modeLoad, width);
    for (const auto& [t, v] : values) {
        Value got;
        Load(back, t, got);
        FUZZ_CHECK(back.GetResult() == 0);
        // v holds only the field of its type; the others stay as constructed in both.
        FUZZ_CHECK(Same(got, v));
    }
    FUZZ_CHECK(back.BufferEmpty() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.U8();
    const uint32_t bufferSize = in.U16();
    const Bytes ops = in.Take(in.U8());
    if (mode & 1) {
        RoundTrip(bufferSize, ops, in);
    } else {
        LoadFromSource(bufferSize, ops, in.Rest());
    }
    return 0;
}
