// Names from addresses: the symbol at an index group and offset, refined through its datatype
// into indices and members, and the names of dynamic entries with their dereferences.
#include <oxqel/watch.h>

#include <cstdio>
#include <cstring>

#include "server/symbol_table.h"

using namespace oxqel;

namespace {

// Appends to a name buffer; a piece that would reach the end fails the whole name.
class NameWriter {
public:
    NameWriter(char* out, uint32_t room) : out_(out), room_(room) {
        if (room_ != 0) out_[0] = '\0';
    }

    bool Append(const char* text, size_t n) {
        // The piece must leave room for its zero: with a room of 8 and 5 characters written, 3
        // bytes are left, so 2 more characters fit and 3 fail. After one failure, every later
        // piece is refused too.
        if (!ok_ || n >= room_ - length_ || room_ == 0) return ok_ = false;
        std::memcpy(out_ + length_, text, n);
        length_ += static_cast<uint32_t>(n);
        out_[length_] = '\0';
        return true;
    }
    bool Append(const char* text) { return Append(text, std::strlen(text)); }
    bool AppendIndex(uint32_t value) {
        char b[16];
        // Printed as signed, because the sum of index and lower bound may stand for a negative
        // number: a bound of -5 and index 2 give -3.
        const int n = std::snprintf(b, sizeof b, "%d", static_cast<int32_t>(value));
        return Append(b, static_cast<size_t>(n));
    }

    // A failed name reports length 0, which callers take as the failure value, whatever text the
    // buffer holds.
    uint32_t Length() const { return ok_ ? length_ : 0; }
    bool Ok() const { return ok_; }
    // Another generator can write straight into the rest of the buffer through End and Room;
    // Advance then takes over the length it returned.
    char* End() { return out_ + length_; }
    uint32_t Room() const { return room_ - length_; }
    void Advance(uint32_t n) { length_ += n; }
    // Shortens the name and cannot lengthen it; 0 means no limit.
    void Cut(uint32_t n) {
        if (ok_ && n != 0 && n < length_) {
            length_ = n;
            out_[length_] = '\0';
        }
    }

private:
    char* out_;
    uint32_t room_;
    uint32_t length_ = 0;
    bool ok_ = true;
};

QelDatatypeEntry* FirstMember(QelDatatypeEntry* type) {
    return const_cast<QelDatatypeEntry*>(type->FirstSubItem());
}

QelDatatypeEntry* NextMember(QelDatatypeEntry* m) {
    return const_cast<QelDatatypeEntry*>(m->NextSibling());
}

// The byte range a member takes inside its parent.
bool MemberHolds(const QelDatatypeEntry* m, uint32_t offset) {
    // The offset of a bit member counts bits, so one at 19 is held by byte 2 of its parent.
    if ((m->Flags() & kQelTypeFlagBit) != 0) return offset == m->Offs() / 8;
    // Comparing first keeps the subtraction from wrapping, and the end of the member is excluded.
    return offset >= m->Offs() && offset - m->Offs() < m->Size();
}

uint32_t MemberByteOffset(const QelDatatypeEntry* m) {
    return (m->Flags() & kQelTypeFlagBit) != 0 ? m->Offs() / 8 : m->Offs();
}

}  // namespace

// Walks from type down to the place at offset, adding "[i]" and ".member" pieces. Through the
// walk, offset is relative to cur and curSize is the size of the place reached. The result is 0 on
// failure, but also when the type itself is already the place asked for, so callers must tell the
// two apart.
uint32_t CQelWatchServerR3::QelGenerateSymbolName(QelDatatypeEntry* type, uint32_t offset,
                                                  uint32_t size, char* name, uint32_t nameSize,
                                                  uint32_t memberPath, uint32_t memberPathRadix,
                                                  QelDatatypeEntry* stopType,
                                                  QelDatatypeArrayEntry* types, uint32_t nTypes) {
    NameWriter out(name, nameSize);
    QelDatatypeEntry* cur = type;
    uint32_t curSize = type != nullptr ? type->Size() : 0;
    // Every step goes one datatype deeper, and downloaded tables nest a bounded depth.
    for (unsigned step = 0; cur != nullptr && cur != stopType && step <= 2 * kQelMaxTypeNesting;
         ++step) {
        if (cur->ArrayDim() == 0 && cur->SubItems() == 0) {
            // A member or alias entry: go on with the type its type string names.
            if (cur->TypeLength() == 0 || StripIndirection(cur->TypeString()) != nullptr) break;
            QelDatatypeEntry* next = QelGetTypeByName(cur->TypeString(), types, nTypes);
            if (next == nullptr || next == cur) break;
            cur = next;
            continue;
        }
        // The place is found once the size asked for covers it, unless a member path still has
        // steps to name.
        if (size >= curSize && memberPathRadix == 0) break;
        if (cur->ArrayDim() > 0) {
            const QelDatatypeArrayInfo* info = cur->ArrayInfo();
            uint32_t sub = curSize;
            if (!out.Append("[")) return 0;
            for (uint16_t d = 0; d < cur->ArrayDim(); ++d) {
                // Each dimension divides the size left by its element count, and the offset picks
                // the index. For 3 by 4 elements of 4 bytes and offset 28: 48 / 3 = 16 gives index
                // 1 and leaves 12, then 16 / 4 = 4 gives index 3 and leaves 0. CheckDatatype
                // refuses dimensions without elements, so tables that passed it cannot divide by
                // zero here.
                sub /= info[d].Elements();
                // A size too small for its elements would otherwise divide by zero on the next
                // line.
                if (sub == 0) return 0;
                const uint32_t i = offset / sub;
                if (i >= info[d].Elements()) return 0;
                offset -= i * sub;
                if ((d > 0 && !out.Append(",")) || !out.AppendIndex(i + info[d].LBound())) {
                    return 0;
                }
            }
            if (!out.Append("]")) return 0;
            curSize = sub;
            cur = QelGetTypeByName(cur->TypeString(), types, nTypes);
            continue;
        }
        const uint16_t n = cur->SubItems();
        QelDatatypeEntry* member = nullptr;
        uint16_t pick = n;
        if (memberPathRadix != 0) {
            // The member path packs one digit for each structure level, the first level lowest.
            // With path 7, radix 12 and 3 members, 7 % 3 picks member 1, and path 2 with radix 4
            // remain for the next level.
            const uint32_t digit = memberPathRadix > 1 ? memberPath % n : memberPath;
            if (digit < n && (memberPathRadix == 1 || memberPathRadix % n == 0)) {
                pick = static_cast<uint16_t>(digit);
                memberPath = memberPathRadix > 1 ? memberPath / n : 0;
                memberPathRadix = memberPathRadix > 1 ? memberPathRadix / n : 0;
            } else {
                // A path that does not suit this structure is given up, and the offset chooses the
                // member from here on.
                memberPathRadix = 0;
            }
        }
        QelDatatypeEntry* m = FirstMember(cur);
        for (uint16_t k = 0; k < n; ++k, m = NextMember(m)) {
            // By offset the first match wins, so where members overlap the earlier one gives the
            // name.
            if (pick < n ? k == pick : MemberHolds(m, offset)) {
                member = m;
                break;
            }
        }
        // The offset falls between members, for example into padding, and has no name.
        if (member == nullptr) return 0;
        if (!out.Append(".") || !out.Append(member->Name(), member->NameLength())) return 0;
        // A member chosen by path may start after offset; the minimum then leaves 0 instead of
        // wrapping.
        offset -= std::min(offset, MemberByteOffset(member));
        curSize = member->Size();
        cur = member;
    }
    return out.Length();
}

uint32_t CQelWatchServerR3::QelGenerateSymbolName(QelSymbolEntry* symbol, uint32_t iOffs,
                                                  uint32_t size, char* name, uint32_t nameSize,
                                                  uint32_t minLength, uint32_t memberPath,
                                                  uint32_t memberPathRadix,
                                                  QelDatatypeArrayEntry* types, uint32_t nTypes) {
    if (symbol == nullptr) return 0;
    NameWriter out(name, nameSize);
    if (!out.Append(symbol->Name(), symbol->NameLength())) return 0;
    // The bare symbol name is enough unless the place is smaller than the symbol, the name is
    // shorter than minLength or a member path is given.
    if (symbol->Size() > size || symbol->NameLength() < minLength || memberPathRadix != 0) {
        if (QelDatatypeEntry* type = QelGetTypeByName(symbol->TypeName(), types, nTypes)) {
            const uint32_t n =
                QelGenerateSymbolName(type, iOffs - symbol->Offset(), size, out.End(), out.Room(),
                                      memberPath, memberPathRadix, nullptr, types, nTypes);
            // An empty refinement is fine when the request covers the whole symbol. For a smaller
            // place it is a failure, as the symbol's name alone would claim too much.
            if (n == 0 && symbol->Size() > size) return 0;
            out.Advance(n);
        }
    }
    return out.Length();
}

uint32_t CQelWatchServerR3::QelGenerateSymbolName(uint32_t iGroup, uint32_t iOffs, uint32_t size,
                                                  char* name, uint32_t nameSize) {
    if (pSymbolData == nullptr) return 0;
    for (uint32_t i = 0; i < pSymbolData->nSymbols; ++i) {
        QelSymbolEntry* s = pSymbolData->pSymbolArray[i].pSymbol;
        // The first symbol in array order that holds the address gives the name.
        if (s->Group() == iGroup && iOffs >= s->Offset() && iOffs - s->Offset() < s->Size()) {
            return QelGenerateSymbolName(s, iOffs, size, name, nameSize, 0, 0, 0, nullptr, 0);
        }
    }
    return 0;
}

uint32_t CQelWatchServerR3::QelGenerateSymbolName(QelDynSymbolArrayEntry* entry, char* name,
                                                  uint32_t nameSize, QelDatatypeArrayEntry* types,
                                                  uint32_t nTypes) {
    if (entry == nullptr || entry->pSymbolArrayEntry == nullptr) return 0;
    QelSymbolEntry* root = entry->pSymbolArrayEntry->pSymbol;
    NameWriter out(name, nameSize);
    // The head: the root symbol refined to the head's place; a bit member's place is the byte
    // that holds it, and a property has none (its member path names it).
    uint32_t offset = entry->iOffs;
    const QelDatatypeEntry* headType = entry->pDatatype;
    if (entry->iGroup == kQelIgProperty) {
        offset = root->Offset();
    } else if (headType != nullptr && (headType->Flags() & kQelTypeFlagBit) != 0 &&
               entry->iGroup != root->Group()) {
        offset = (entry->iOffs - headType->Offs()) / 8;
    }
    // A whole array ("A[T]") is named down to the array, then "[T]".
    const bool wholeArray = entry->elementCount != 0 && headType != nullptr &&
                            headType->ArrayDim() == 1 &&
                            headType->ElementCount() == entry->elementCount;
    // Passing the full array size for a whole array makes the walk stop before it adds an index.
    uint32_t n = QelGenerateSymbolName(root, offset, wholeArray ? headType->Size() : entry->size,
                                       out.End(), out.Room(), 0, entry->memberPath,
                                       entry->memberPathRadix, types, nTypes);
    if (n == 0) return 0;
    out.Advance(n);
    if (wholeArray && !out.Append("[T]")) return 0;

    // Each dereference: "^" for a pointer, then the place inside the pointed or referenced type.
    const char* typeString = headType != nullptr && StripIndirection(headType->TypeString())
                                 ? headType->TypeString()
                                 : root->TypeName();
    for (const QelDynSymbolArrayEntry* c = entry->next; c != nullptr; c = c->next) {
        // Each further entry needs a pointer or reference to follow; if the type string is
        // neither, the chain and its types disagree and the name fails.
        const char* target = StripIndirection(typeString);
        if (target == nullptr) return 0;
        if (c->iGroup == kQelIgDerefPointer && !out.Append("^")) return 0;
        QelDatatypeEntry* t = QelGetTypeByName(target, types, nTypes);
        // Members are added only when the entry covers less than the target type or has a member
        // path. A target type that is not found adds nothing.
        if (t != nullptr && (c->size < t->Size() || c->memberPathRadix != 0)) {
            n = QelGenerateSymbolName(t, c->iOffs, c->size, out.End(), out.Room(), c->memberPath,
                                      c->memberPathRadix, nullptr, types, nTypes);
            if (n == 0) return 0;
            out.Advance(n);
        }
        // Without a datatype of its own, the entry passes on the stripped type, so a pointer to a
        // pointer loses one level in each round.
        typeString = c->pDatatype != nullptr ? c->pDatatype->TypeString() : target;
    }
    // The limit counts from the start of the whole name, so it is applied after the last piece.
    out.Cut(entry->nameLength);
    return out.Length();
}
