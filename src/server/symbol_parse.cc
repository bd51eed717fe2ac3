// The name parser: the rest of a name behind its symbol resolved against the symbol's type into
// a chain of dynamic entries, one step at a time. Each step is first read (which rule the next
// characters call for, given the current type), then resolved by that rule against the type,
// and the rest of the name after it is parsed the same way against the type the step reached:
//
//   ^        Dereference: the value a pointer points at ("MAIN.P^", "MAIN.P^.X"). A '^' behind
//            a value that is not a pointer is skipped.
//            A reference needs no '^': the name goes on as the name of the value referred to.
//   [t]      WholeArray: every element of a one-dimensional array at once ("MAIN.A[t]"), as a
//            notification or read of the whole array with its element count and size; any text
//            from the 't' (or 'T') to the next ']' is the same suffix.
//   [i,j]    Element: one index per dimension, each a plain decimal number.
//   .NAME    Member: a member of a structure, with its own indices, '^' or reference behind it.
//
// A dereference chains entries: the head holds the pointer (or reference) itself, the chain the
// value behind it, read from index group 0xF014 (pointers) or 0xF016 (references).
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstdio>
#include <cstring>

#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

namespace oxqel {

namespace {

// A name of kQelMaxSearchName characters holds at most this many indices ("0," each).
constexpr unsigned kMaxIndices = kQelMaxSearchName / 2 + 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one index per dimension at p (just behind '['), each a decimal number that prints back
// with %d to exactly its characters (no leading zeros, '+' or spaces), separated by ',' and closed
// by ']'. Stores each minus its lower bound. Returns the position behind ']', or null.
const char* ReadIndices(const char* p, unsigned dims, const QelDatatypeArrayInfo* info,
                        uint32_t* index) {
    if (dims == 0 || dims > kMaxIndices) return nullptr;
    for (unsigned d = 0; d < dims; ++d) {
        const char* start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        int64_t value = 0;
        int digits = 0;
        for (; IsDigit(*p); ++p) {
            if (++digits > 10) return nullptr;
            value = value * 10 + (*p - '0');
        }
        if (negative) value = -value;
        if (digits == 0 || value < INT32_MIN || value > INT32_MAX) return nullptr;
        char printed[16];
        const int n = std::snprintf(printed, sizeof printed, "%d", static_cast<int>(value));
        if (n != p - start || std::memcmp(printed, start, static_cast<size_t>(n)) != 0) {
            return nullptr;
        }
        if (*p != (d + 1 < dims ? ',' : ']')) return nullptr;
        ++p;
        index[d] = static_cast<uint32_t>(value) - info[d].LBound();
    }
    return p;
}

uint32_t ElementSize(uint32_t size, unsigned dims, const QelDatatypeArrayInfo* info) {
    for (unsigned d = 0; d < dims; ++d) size /= info[d].Elements();
    return size;
}

// chain follows head.
void Attach(QelDynSymbolArrayEntry* head, QelDynSymbolArrayEntry* chain) {
    head->next = chain;
    for (; chain != nullptr; chain = chain->next) chain->chained = true;
}

// The first member (in order) whose name stands at text, followed by the end of the name or by
// the start of the next step.
QelDatatypeEntry* FindMember(QelDatatypeEntry* type, const char* text, uint16_t& index) {
    const QelDatatypeEntry* m = type->FirstSubItem();
    for (uint16_t k = 0; k < type->SubItems(); ++k, m = m->NextSibling()) {
        const size_t n = m->NameLength();
        const char after = text[strnlen(text, n) == n ? n : 0];
        if (std::strncmp(text, m->Name(), n) == 0 &&
            (after == '\0' || after == '[' || after == '.' || after == '^')) {
            index = k;
            return const_cast<QelDatatypeEntry*>(m);
        }
    }
    return nullptr;
}

// The type a pointer type points at ("POINTER TO X": X), else null.
const char* PointedType(const char* type) {
    return StartsWith(type, kPointerPrefix) ? type + kPointerPrefixLength : nullptr;
}

// The type a reference type refers to ("REFERENCE TO X": X), else null.
const char* ReferredType(const char* type) {
    return StartsWith(type, kReferencePrefix) ? type + kReferencePrefixLength : nullptr;
}

// What the next step of a name (text) is, against a type that the table holds.
enum class Step { kWholeArray, kElement, kMember, kNone };

Step NextStep(const QelDatatypeEntry& type, const char* text) {
    if (type.ArrayDim() > 0 && text[0] == '[') {
        return type.ArrayDim() == 1 && (text[1] == 't' || text[1] == 'T') ? Step::kWholeArray
                                                                          : Step::kElement;
    }
    if (type.SubItems() > 0 && text[0] == '.') return Step::kMember;
    return Step::kNone;
}

}  // namespace

// The rules of the parse; a friend of the server, whose free list they take entries from.
struct NameParse {
    using Server = CQelWatchServerR3;

    // Where the parse stands: the root symbol (null behind a dereference), the caller's name
    // buffer (passed on unchanged), the index group of the value and the error to set.
    struct Walk {
        Server& server;
        QelSymbolArrayEntry* root;
        char* fullName;
        uint32_t group;
        uint32_t& error;

        QelDynSymbolArrayEntry* Rest(const char* type, const char* text, uint32_t offset) const {
            return server.QelParseSymbol(root, fullName, type, text, group, offset, error);
        }
        // An entry off the free list for the value at group and offset.
        QelDynSymbolArrayEntry* Leaf(bool forArray, uint32_t leafGroup, uint32_t offset,
                                     uint32_t size, QelDatatypeEntry* type) const {
            QelDynSymbolArrayEntry* e =
                WatchServerCalls::TakeDynEntry(server, root, error, forArray);
            if (e == nullptr) return nullptr;
            e->iGroup = leafGroup;
            e->iOffs = offset;
            e->size = size;
            e->pDatatype = type;
            return e;
        }
    };

    // The chain behind a pointer or reference to target: the rest of the name (text) parsed
    // against target, from the start of the value behind it; without text, one entry for that
    // value.
    static QelDynSymbolArrayEntry* Behind(const Walk& w, const char* target, const char* text,
                                          uint32_t derefGroup) {
        if (*text == '\0') {
            return w.Leaf(false, derefGroup, 0, SizeOfType(w.server, target), nullptr);
        }
        QelDynSymbolArrayEntry* chain =
            w.server.QelParseSymbol(nullptr, w.fullName, target, text, derefGroup, 0, w.error);
        if (chain == nullptr) w.error = kQelErrSymbolNotFound;
        return chain;
    }

    // Dereference of the value at offset, itself a pointer or reference to target: its head
    // holds the pointer, the chain the value behind it.
    static QelDynSymbolArrayEntry* Dereference(const Walk& w, uint32_t offset, const char* target,
                                               const char* text, uint32_t derefGroup) {
        QelDynSymbolArrayEntry* chain = Behind(w, target, text, derefGroup);
        if (chain == nullptr) return nullptr;
        QelDynSymbolArrayEntry* head = w.Leaf(false, w.group, offset, kQelPointerSize,
                                              w.server.QelGetTypeByName(target, nullptr, 0));
        if (head == nullptr) {
            WatchServerCalls::GiveBackChain(w.server, chain);
            return nullptr;
        }
        Attach(head, chain);
        return head;
    }

    // WholeArray: the element size is the array's size over its elements, or in bits where the
    // bytes do not divide (an array of BIT). A name that goes on behind it reaches into every
    // element alike.
    static QelDynSymbolArrayEntry* WholeArray(const Walk& w, uint32_t offset,
                                              QelDatatypeEntry* type, const char* text) {
        const char* close = std::strchr(text, ']');
        if (close == nullptr) return nullptr;
        const uint32_t elements = type->ArrayInfo()[0].Elements();
        const uint32_t size = type->Size();
        const uint32_t elementSize = size % elements == 0
                                         ? size / elements
                                         : static_cast<uint32_t>(uint64_t{size} * 8 / elements);
        QelDynSymbolArrayEntry* e = close[1] != '\0'
                                        ? w.Rest(type->TypeString(), close + 1, offset)
                                        : w.Leaf(true, w.group, offset, elementSize, type);
        if (e == nullptr) return nullptr;
        e->elementCount = elements;
        e->elementSize = elementSize;
        return e;
    }

    // Reads the indices at text (just behind '[') and adds the element's offset to offset; the
    // element size is that of arraySize split over the dimensions. Null when the indices are not
    // well formed (error unchanged) or one lies outside its dimension (0x721).
    static const char* ApplyIndices(const Walk& w, const char* text, unsigned dims,
                                    const QelDatatypeArrayInfo* info, uint32_t arraySize,
                                    uint32_t& offset, uint32_t& elementSize) {
        uint32_t index[kMaxIndices];
        const char* after = ReadIndices(text, dims, info, index);
        if (after == nullptr) return nullptr;
        elementSize = ElementSize(arraySize, dims, info);
        if (!w.server.QelCalcArrayOffs(static_cast<unsigned short>(dims), elementSize, info, index,
                                       offset)) {
            w.error = kQelErrInvalidArrayIndex;
            Report(w.server, kReportError,
                   "CQelWatchServerR3::QelParseSymbol invalid array index!");
            return nullptr;
        }
        return after;
    }

    static QelDynSymbolArrayEntry* Element(const Walk& w, uint32_t offset, QelDatatypeEntry* type,
                                           const char* text) {
        uint32_t elementSize = 0;
        const char* after = ApplyIndices(w, text + 1, type->ArrayDim(), type->ArrayInfo(),
                                         type->Size(), offset, elementSize);
        if (after == nullptr) return nullptr;
        if (*after != '\0') return w.Rest(type->TypeString(), after, offset);
        return w.Leaf(true, w.group, offset, elementSize, type);
    }

    // Member: the member's own suffix first (indices, a dereference, a skipped '^'), then the
    // rest of the name against the member's type, which tells its place in the structure
    // (memberPath, in the radix of the member counts); or, at the end of the name, the member's
    // entry.
    static QelDynSymbolArrayEntry* Member(const Walk& w, uint32_t offset, QelDatatypeEntry* type,
                                          const char* text) {
        uint16_t k = 0;
        QelDatatypeEntry* m = FindMember(type, text + 1, k);
        if (m == nullptr) return nullptr;
        const char* s = text + 1 + m->NameLength();
        const uint32_t parentOffset = offset;
        uint32_t size = m->Size();
        QelDynSymbolArrayEntry* chain = nullptr;
        const char* memberType = m->TypeString();
        const char* pointed = PointedType(memberType);
        const char* referred = ReferredType(memberType);
        if (m->ArrayDim() > 0 && *s == '[') {
            s = ApplyIndices(w, s + 1, m->ArrayDim(), m->ArrayInfo(), m->Size(), offset, size);
            if (s == nullptr) return nullptr;
        } else if (*s == '^' && pointed != nullptr) {
            chain = Behind(w, pointed, s + 1, kQelIgDerefPointer);
            if (chain == nullptr) return nullptr;
            s += std::strlen(s);
        } else if (*s == '^') {
            ++s;  // not a pointer: the '^' is skipped
        } else if ((m->Flags() & kQelTypeFlagReference) != 0 && referred != nullptr) {
            chain = Behind(w, referred, s, kQelIgDerefReference);
            if (chain == nullptr) return nullptr;
            s += std::strlen(s);
        }
        offset += m->Offs();

        if (*s != '\0') {
            QelDynSymbolArrayEntry* e = w.Rest(memberType, s, offset);
            if (e == nullptr) return nullptr;
            const uint32_t n = type->SubItems();
            if (e->memberPathRadix != 0) {
                e->memberPath = n * e->memberPath + k;
                e->memberPathRadix *= n;
            } else {
                e->memberPath = k;
                e->memberPathRadix = 1;
            }
            return e;
        }
        return MemberLeaf(w, parentOffset, offset, size, m, k, chain);
    }

    // The entry of a member at the end of a name, the dereference chain behind it if any. Two
    // kinds of member have no bytes of their own to read:
    // - a property is computed by the server: read through index group 0xF017 with the place of
    //   its datatype entry as the offset, for the root object (none behind a dereference);
    // - a bit member in a group addressed by byte (an even group) is read from the group beside
    //   it, addressed by bit, at its bit offset in the parent.
    static QelDynSymbolArrayEntry* MemberLeaf(const Walk& w, uint32_t parentOffset, uint32_t offset,
                                              uint32_t size, QelDatatypeEntry* m, uint16_t k,
                                              QelDynSymbolArrayEntry* chain) {
        uint32_t group = w.group;
        if ((m->Flags() & kQelTypeFlagProperty) != 0) {
            if (w.root == nullptr) {
                WatchServerCalls::GiveBackChain(w.server, chain);
                return nullptr;
            }
            group = kQelIgProperty;
            offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(m) -
                                           w.server.pSymbolData->pDatatypes);
        } else if ((m->Flags() & kQelTypeFlagBit) != 0 && w.group % 2 == 0) {
            // A bit address beyond 32 bits would wrap around to another bit.
            if (parentOffset > (UINT32_MAX - m->Offs()) / 8) {
                WatchServerCalls::GiveBackChain(w.server, chain);
                return nullptr;
            }
            group = w.group + 1;
            offset = m->Offs() + 8 * parentOffset;
        }
        QelDynSymbolArrayEntry* e = w.Leaf(false, group, offset, size, m);
        if (e == nullptr) {
            WatchServerCalls::GiveBackChain(w.server, chain);
            return nullptr;
        }
        e->memberPath = k;
        e->memberPathRadix = 1;
        Attach(e, chain);
        return e;
    }
};

}  // namespace oxqel

using namespace oxqel;

QelDynSymbolArrayEntry* CQelWatchServerR3::QelParseSymbol(QelSymbolArrayEntry* symbol,
                                                          char* fullName, const char* typeName,
                                                          const char* rest, uint32_t iGroup,
                                                          uint32_t iOffs, uint32_t& error) {
    if (*rest == '\0') return nullptr;
    const NameParse::Walk w{*this, symbol, fullName, iGroup, error};

    // A dereference is read against the type's name alone, before the type is looked up.
    if (*rest == '^') {
        if (const char* pointed = PointedType(typeName)) {
            return NameParse::Dereference(w, iOffs, pointed, rest + 1, kQelIgDerefPointer);
        }
        ++rest;  // a '^' behind a value that is not a pointer is skipped
    } else if (symbol != nullptr && (symbol->pSymbol->Flags() & kQelSymFlagReference) != 0) {
        if (const char* referred = ReferredType(typeName)) {
            return NameParse::Dereference(w, iOffs, referred, rest, kQelIgDerefReference);
        }
    }

    QelDatatypeEntry* type = QelGetTypeByName(typeName, nullptr, 0);
    if (type == nullptr) return nullptr;
    switch (NextStep(*type, rest)) {
        case Step::kWholeArray:
            return NameParse::WholeArray(w, iOffs, type, rest);
        case Step::kElement:
            return NameParse::Element(w, iOffs, type, rest);
        case Step::kMember:
            return NameParse::Member(w, iOffs, type, rest);
        case Step::kNone:
            break;
    }
    return nullptr;
}
