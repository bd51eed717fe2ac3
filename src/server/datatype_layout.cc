// Datatype layout: array offsets and indices, alignment and aligned size under a packing limit,
// the copy of a value between two packings, and the datatype at a symbol address.
#include <oxqel/watch.h>

#include <algorithm>
#include <cstring>

#include "server/symbol_table.h"

using namespace oxqel;

int CQelWatchServerR3::QelCalcArrayOffs(unsigned short dims, uint32_t elemSize,
                                        const QelDatatypeArrayInfo* info, const uint32_t* index,
                                        uint32_t& offset) {
    uint32_t multiplier = elemSize;
    for (int d = static_cast<int>(dims) - 1; d >= 0; --d) {
        if (index[d] >= info[d].Elements()) return 0;
        offset += index[d] * multiplier;
        multiplier *= info[d].Elements();
    }
    return 1;
}

int CQelWatchServerR3::QelCalcArrayDim(uint32_t offset, unsigned short dims, uint32_t size,
                                       const QelDatatypeArrayInfo* info, uint32_t* index) {
    uint32_t sub = size;
    for (unsigned short d = 0; d < dims; ++d) {
        const uint32_t elements = info[d].Elements();
        if (elements == 0) return 0;
        sub /= elements;
        if (sub == 0) return 0;
        const uint32_t i = offset / sub;
        offset -= i * sub;
        index[d] = i + info[d].LBound();
        if (i >= elements) return 0;
    }
    return 1;
}

namespace {

// The entry a member or alias entry stands for: the datatype its type string names, or null when
// it names none (or the entry is neither).
QelDatatypeEntry* Resolved(CQelWatchServerR3& server, QelDatatypeEntry* type) {
    const uint32_t flags = type->Flags();
    const bool byTypeString = (flags & kQelTypeFlagTypeString) != 0;
    const bool alias =
        (flags & kQelTypeFlagAlias) != 0 && type->ArrayDim() == 0 && type->TypeLength() > 0;
    if (!byTypeString && !alias) return nullptr;
    QelDatatypeEntry* r = server.QelGetTypeByName(type->TypeString(), nullptr, 0);
    return r == type ? nullptr : r;
}

QelDatatypeEntry* ElementType(CQelWatchServerR3& server, QelDatatypeEntry* type) {
    return server.QelGetTypeByName(type->TypeString(), nullptr, 0);
}

// Members are walked one after the other, never found by index.
QelDatatypeEntry* FirstMember(QelDatatypeEntry* type) {
    return const_cast<QelDatatypeEntry*>(type->FirstSubItem());
}
QelDatatypeEntry* NextMember(QelDatatypeEntry* m) {
    return const_cast<QelDatatypeEntry*>(m->NextSibling());
}

uint32_t Pad(uint32_t offset, uint32_t alignment) {
    return alignment <= 1 || offset % alignment == 0 ? 0 : alignment - offset % alignment;
}

// An alignment is never 0: a member of size 0, or a packing limit of 0, aligns to 1.
uint32_t AtLeastOne(uint32_t a) { return std::max<uint32_t>(a, 1); }

}  // namespace

uint32_t CQelWatchServerR3::QelGetAlignment(QelDatatypeEntry* type, unsigned int pack) {
    if ((type->TypeTag() & kQelTypeTagAlign1) != 0) return 1;
    if (QelDatatypeEntry* r = Resolved(*this, type)) return QelGetAlignment(r, pack);
    if (type->ArrayDim() > 0) {
        if (QelDatatypeEntry* element = ElementType(*this, type)) {
            return QelGetAlignment(element, pack);
        }
        return AtLeastOne(std::min<uint32_t>(pack, type->Size() / type->ElementCount()));
    }
    if (type->SubItems() == 0) return AtLeastOne(std::min<uint32_t>(pack, type->Size()));
    uint32_t largest = 1;
    QelDatatypeEntry* m = FirstMember(type);
    for (uint16_t i = 0; i < type->SubItems() && largest < pack; ++i, m = NextMember(m)) {
        largest = std::max(largest, QelGetAlignment(m, pack));
    }
    return std::min<uint32_t>(largest, AtLeastOne(pack));
}

uint32_t CQelWatchServerR3::QelGetAlignedSize(QelDatatypeEntry* type, unsigned int pack) {
    const uint32_t flags = type->Flags();
    QelDatatypeEntry* r = Resolved(*this, type);
    if (r == nullptr && (flags & kQelTypeFlagAlias) != 0 && type->ArrayDim() == 0) {
        return (type->TypeTag() & kQelTypeTagAlign1) != 0 ? 1 : type->Size();
    }
    if (r != nullptr) return QelGetAlignedSize(r, pack);
    if ((flags & kQelTypeFlagTypeString) != 0) return type->Size();
    if (type->ArrayDim() > 0) {
        QelDatatypeEntry* element = ElementType(*this, type);
        return element != nullptr ? type->ElementCount() * QelGetAlignedSize(element, pack)
                                  : type->Size();
    }
    if (type->SubItems() == 0) return type->Size();
    uint32_t offset = 0;
    uint32_t largest = 0;
    QelDatatypeEntry* m = FirstMember(type);
    for (uint16_t i = 0; i < type->SubItems(); ++i, m = NextMember(m)) {
        const uint32_t a = QelGetAlignment(m, pack);
        largest = std::max(largest, a);
        offset += Pad(offset, a);
        offset += QelGetAlignedSize(m, pack);
    }
    if (largest > 1) offset += Pad(offset, largest);
    return offset;
}

void CQelWatchServerR3::QelAlignDatatype(QelDatatypeEntry* type, void* dst, const void* src,
                                         unsigned int packDst, unsigned int packSrc) {
    unsigned int offDst = 0;
    unsigned int offSrc = 0;
    unsigned int pending = 0;
    QelAlignDatatype2(type, dst, src, packDst, packSrc, offDst, offSrc, pending);
    if (pending != 0) {
        std::memmove(static_cast<uint8_t*>(dst) + offDst - pending,
                     static_cast<const uint8_t*>(src) + offSrc - pending, pending);
    }
}

namespace {

// The run of bytes laid out alike in both buffers that has not been copied yet.
struct Run {
    uint8_t* dst;
    const uint8_t* src;
    unsigned int& offDst;
    unsigned int& offSrc;
    unsigned int& pending;

    void Flush() {
        if (pending != 0) std::memmove(dst + offDst - pending, src + offSrc - pending, pending);
        pending = 0;
    }
    // Pads both offsets: equal pads extend the run, different ones end it.
    void PadTo(uint32_t alignDst, uint32_t alignSrc) {
        const uint32_t pD = Pad(offDst, alignDst);
        const uint32_t pS = Pad(offSrc, alignSrc);
        if (pD == pS) {
            pending += pD;
        } else {
            Flush();
        }
        offDst += pD;
        offSrc += pS;
    }
    // A scalar of size bytes behind the pads of its alignments.
    void Scalar(uint32_t size, uint32_t alignDst, uint32_t alignSrc) {
        PadTo(alignDst, alignSrc);
        pending += size;
        offDst += size;
        offSrc += size;
    }
};

}  // namespace

void CQelWatchServerR3::QelAlignDatatype2(QelDatatypeEntry* type, void* dst, const void* src,
                                          unsigned int packDst, unsigned int packSrc,
                                          unsigned int& offDst, unsigned int& offSrc,
                                          unsigned int& pending) {
    Run run{static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), offDst, offSrc, pending};
    QelDatatypeEntry* t = type;
    if (QelDatatypeEntry* r = Resolved(*this, type)) t = r;
    if (t->ArrayDim() > 0) {
        if (QelDatatypeEntry* element = ElementType(*this, t)) {
            const uint32_t n = t->ElementCount();
            for (uint32_t i = 0; i < n; ++i) {
                QelAlignDatatype2(element, dst, src, packDst, packSrc, offDst, offSrc, pending);
            }
        } else {
            const uint32_t elementSize = t->Size() / t->ElementCount();
            run.Scalar(t->Size(), AtLeastOne(std::min<uint32_t>(packDst, elementSize)),
                       AtLeastOne(std::min<uint32_t>(packSrc, elementSize)));
        }
    } else if (t->SubItems() > 0) {
        const uint32_t aD = QelGetAlignment(t, packDst);
        const uint32_t aS = QelGetAlignment(t, packSrc);
        run.PadTo(aD, aS);
        QelDatatypeEntry* m = FirstMember(t);
        for (uint16_t i = 0; i < t->SubItems(); ++i, m = NextMember(m)) {
            QelAlignDatatype2(m, dst, src, packDst, packSrc, offDst, offSrc, pending);
        }
        run.PadTo(aD, aS);
    } else {
        // Any other entry is a scalar of its size, so every byte of the value is copied.
        run.Scalar(type->Size(), QelGetAlignment(type, packDst), QelGetAlignment(type, packSrc));
    }
}

namespace {

uint32_t Compared(const QelDatatypeEntry* t, int byOffs) { return byOffs ? t->Offs() : t->Size(); }

}  // namespace

QelDatatypeEntry* CQelWatchServerR3::QelGetTypeBySymbolAddress(QelDatatypeEntry* type,
                                                               uint32_t offset, uint32_t size,
                                                               int byOffs) {
    if (type == nullptr) return nullptr;
    if (type->ArrayDim() > 0) {
        const uint32_t elementSize = type->Size() / type->ElementCount();
        QelDatatypeEntry* element = ElementType(*this, type);
        if (elementSize == 0 || element == nullptr) return nullptr;
        if (offset % elementSize != 0) {
            return QelGetTypeBySymbolAddress(element, offset % elementSize, size, byOffs);
        }
        const uint32_t c = Compared(element, byOffs);
        if (c == size) return element;
        return c > size ? QelGetTypeBySymbolAddress(element, 0, size, byOffs) : nullptr;
    }
    if (type->SubItems() < 2) return nullptr;
    QelDatatypeEntry* m = FirstMember(type);
    for (uint16_t i = 0; i < type->SubItems(); ++i, m = NextMember(m)) {
        if (m->Offs() != offset) continue;
        QelDatatypeEntry* mt = QelGetTypeByName(m->TypeString(), nullptr, 0);
        if (mt == nullptr) return nullptr;
        const uint32_t c = Compared(mt, byOffs);
        if (c == size) return mt;
        return c > size ? QelGetTypeBySymbolAddress(mt, 0, size, byOffs) : nullptr;
    }
    m = FirstMember(type);
    for (uint16_t i = 0; i < type->SubItems(); ++i, m = NextMember(m)) {
        if (offset >= m->Offs() && offset - m->Offs() < m->Size()) {
            return QelGetTypeBySymbolAddress(QelGetTypeByName(m->TypeString(), nullptr, 0),
                                             offset - m->Offs(), size, byOffs);
        }
    }
    return nullptr;
}

QelDatatypeEntry* CQelWatchServerR3::QelGetTypeBySymbolAddress(uint32_t iGroup, uint32_t iOffs,
                                                               uint32_t size, int byOffs) {
    if (pSymbolData == nullptr) return nullptr;
    for (uint32_t i = 0; i < pSymbolData->nSymbols; ++i) {
        const QelSymbolEntry* s = pSymbolData->pSymbolArray[i].pSymbol;
        if (s->Group() != iGroup || iOffs < s->Offset() || iOffs - s->Offset() >= s->Size()) {
            continue;
        }
        QelDatatypeEntry* type = QelGetTypeByName(s->TypeName(), nullptr, 0);
        if (byOffs == 0 ? s->Size() == size : (type != nullptr && type->Offs() == size)) {
            return type;
        }
        if (s->Size() > size && type != nullptr) {
            return QelGetTypeBySymbolAddress(type, iOffs - s->Offset(), size, byOffs);
        }
        return nullptr;
    }
    return nullptr;
}
