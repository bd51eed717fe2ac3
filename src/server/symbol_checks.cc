// The checks every downloaded table passes before the server reads a record of it: each entry
// lies inside the bytes received, its strings end with their zeros, its array information and
// members lie inside the entry, and the types do not name themselves or nest without bound.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "server/symbol_table.h"

namespace oxqel {

namespace {

constexpr uint32_t kMaxSymbolEntry = 0xFFFF;  // symbol entries are walked by 16 bits

// A string of length n at p is followed by its zero.
bool Terminated(const char* p, size_t n) { return p[n] == '\0'; }

// The strings of a record start at `strings`; each is counted in `need` as it is checked.
bool CheckStrings(const char* strings, const uint16_t* lengths, int count, size_t& need,
                  size_t limit) {
    const char* p = strings;
    for (int i = 0; i < count; ++i) {
        need += size_t{lengths[i]} + 1;
        if (need > limit || !Terminated(p, lengths[i])) return false;
        p += size_t{lengths[i]} + 1;
    }
    return true;
}

}  // namespace

bool CheckSymbolEntry(const QelSymbolEntry* e, size_t avail) {
    if (avail < QelSymbolEntry::kFixedSize) return false;
    const uint32_t length = e->EntryLength();
    if (length > kMaxSymbolEntry || length > avail || length < QelSymbolEntry::kFixedSize) {
        return false;
    }
    size_t need = QelSymbolEntry::kFixedSize;
    const uint16_t lengths[] = {e->NameLength(), e->TypeLength(), e->CommentLength()};
    if (!CheckStrings(e->Name(), lengths, 3, need, length)) return false;
    if ((e->Flags() & kQelSymFlagGuid) != 0) need += kQelGuidSize;
    return need <= length;
}

namespace {

// One datatype entry of at most avail bytes, with its members nested at most `depth` deeper.
bool CheckDatatype(const QelDatatypeEntry* e, size_t avail, unsigned depth) {
    if (avail < QelDatatypeEntry::kFixedSize) return false;
    const uint32_t length = e->EntryLength();
    if (length > avail || length < QelDatatypeEntry::kFixedSize) return false;
    size_t need = QelDatatypeEntry::kFixedSize;
    const uint16_t lengths[] = {e->NameLength(), e->TypeLength(), e->CommentLength()};
    if (!CheckStrings(e->Name(), lengths, 3, need, length)) return false;

    need += sizeof(QelDatatypeArrayInfo) * e->ArrayDim();
    if (need > length) return false;
    uint64_t elements = 1;
    for (uint16_t d = 0; d < e->ArrayDim(); ++d) {
        const uint32_t n = e->ArrayInfo()[d].Elements();
        elements *= n;
        if (n == 0 || elements > std::numeric_limits<uint32_t>::max()) return false;
    }

    if (e->SubItems() > 0 && depth >= kQelMaxTypeNesting) return false;
    const auto* base = reinterpret_cast<const uint8_t*>(e);
    for (uint16_t i = 0; i < e->SubItems(); ++i) {
        const auto* member = reinterpret_cast<const QelDatatypeEntry*>(base + need);
        if (!CheckDatatype(member, length - need, depth + 1)) return false;
        need += member->EntryLength();
    }
    if ((e->Flags() & kQelTypeFlagGuid) != 0) need += kQelGuidSize;
    return need <= length;
}

}  // namespace

bool CheckDatatypeEntry(const QelDatatypeEntry* e, size_t avail) {
    return CheckDatatype(e, avail, 0);
}

namespace {

// Walks count entries in size bytes, each checked by check against the bytes left; an entry
// whose fixed part or declared length reaches past the region fails as kWalkPastEnd.
template <typename Entry, typename Check, typename Store>
WalkResult Walk(uint8_t* bytes, uint32_t size, uint32_t count, Check check, Store store) {
    if (count == 0) return kWalkOk;
    uint32_t offs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t left = size - offs;
        if (left < Entry::kFixedSize) return kWalkPastEnd;
        auto* e = reinterpret_cast<Entry*>(bytes + offs);
        if (e->EntryLength() > left) return kWalkPastEnd;
        if (!check(e, left)) return kWalkMismatch;
        store(i, e);
        offs += e->EntryLength();
    }
    return offs == size ? kWalkOk : kWalkMismatch;
}

}  // namespace

WalkResult CheckSymbolEntries(uint8_t* bytes, uint32_t size, uint32_t count,
                              QelSymbolArrayEntry* out) {
    return Walk<QelSymbolEntry>(bytes, size, count, CheckSymbolEntry,
                                [out](uint32_t i, QelSymbolEntry* e) {
                                    if (out != nullptr)
                                        out[i] = QelSymbolArrayEntry{e, 0, nullptr, {nullptr}};
                                });
}

WalkResult CheckDatatypeEntries(uint8_t* bytes, uint32_t size, uint32_t count,
                                QelDatatypeArrayEntry* out) {
    return Walk<QelDatatypeEntry>(bytes, size, count, CheckDatatypeEntry,
                                  [out](uint32_t i, QelDatatypeEntry* e) {
                                      if (out != nullptr) out[i].pDatatype = e;
                                  });
}

namespace {

// Depth-first walk over the types an entry reaches: its type string (element, member or alias
// type) and its members. Each table type is measured once; a type met again while it is being
// measured names itself.
class NestingCheck {
public:
    NestingCheck(CQelWatchServerR3& server, QelDatatypeArrayEntry* types, uint32_t count)
        : server_(server), types_(types), count_(count), state_(count, kUnseen), height_(count) {}

    bool Run() {
        for (uint32_t i = 0; i < count_; ++i) {
            unsigned h = 0;
            if (!Type(i, 0, h)) return false;
        }
        return true;
    }

private:
    enum : uint8_t { kUnseen, kOnPath, kDone };

    // h: the longest path below entry e, counted in steps.
    bool Entry(const QelDatatypeEntry* e, unsigned depth, unsigned& h) {
        if (depth > kQelMaxTypeNesting) return false;
        h = 0;
        if (e->TypeLength() > 0) {
            QelDatatypeEntry* t = server_.QelGetTypeByName(e->TypeString(), types_, count_);
            if (t != nullptr) {
                unsigned th = 0;
                if (!Type(static_cast<uint32_t>(IndexOf(t)), depth + 1, th)) return false;
                h = std::max(h, th + 1);
            }
        }
        const QelDatatypeEntry* m = e->FirstSubItem();
        for (uint16_t i = 0; i < e->SubItems(); ++i, m = m->NextSibling()) {
            unsigned mh = 0;
            if (!Entry(m, depth + 1, mh)) return false;
            h = std::max(h, mh + 1);
        }
        return depth + h <= kQelMaxTypeNesting;
    }

    bool Type(uint32_t i, unsigned depth, unsigned& h) {
        if (state_[i] == kOnPath) return false;
        if (state_[i] == kDone) {
            h = height_[i];
            return depth + h <= kQelMaxTypeNesting;
        }
        state_[i] = kOnPath;
        if (!Entry(types_[i].pDatatype, depth, h)) return false;
        height_[i] = h;
        state_[i] = kDone;
        return true;
    }

    // The table index of an entry the lookup returned.
    size_t IndexOf(const QelDatatypeEntry* t) const {
        uint32_t lo = 0;
        uint32_t hi = count_;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (types_[mid].pDatatype == t) return mid;
            if (CompareNames(t->Name(), types_[mid].pDatatype->Name()) < 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        // Equal names, or a derived lookup: the walk finds the entry all the same.
        for (uint32_t i = 0; i < count_; ++i) {
            if (types_[i].pDatatype == t) return i;
        }
        return 0;
    }

    CQelWatchServerR3& server_;
    QelDatatypeArrayEntry* types_;
    uint32_t count_;
    std::vector<uint8_t> state_;
    std::vector<unsigned> height_;
};

}  // namespace

bool CheckTypeNesting(CQelWatchServerR3& server, QelDatatypeArrayEntry* types, uint32_t count) {
    try {
        return NestingCheck(server, types, count).Run();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace oxqel
