// The name parser: the rest of a name behind its symbol (indices, the whole-array form, members,
// pointer and reference dereferences) resolved against the symbol's type into a chain of dynamic
// entries.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstdio>
#include <cstring>

#include "server/symbol_table.h"

using namespace oxqel;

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

QelDatatypeEntry* Member(QelDatatypeEntry* type, const char* text, uint16_t& index) {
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

// Reads the indices at text (just behind '[') and adds the element's offset to offset; the
// element size is that of arraySize split over the dimensions. Null when the indices are not
// well formed (error unchanged) or one lies outside its dimension (0x721).
const char* ApplyIndices(CQelWatchServerR3& server, const char* text, unsigned dims,
                         const QelDatatypeArrayInfo* info, uint32_t arraySize, uint32_t& offset,
                         uint32_t& elementSize, uint32_t& error) {
    uint32_t index[kMaxIndices];
    const char* after = ReadIndices(text, dims, info, index);
    if (after == nullptr) return nullptr;
    elementSize = ElementSize(arraySize, dims, info);
    if (!server.QelCalcArrayOffs(static_cast<unsigned short>(dims), elementSize, info, index,
                                 offset)) {
        error = kQelErrInvalidArrayIndex;
        Report(server, kReportError, "CQelWatchServerR3::QelParseSymbol invalid array index!");
        return nullptr;
    }
    return after;
}

}  // namespace

QelDynSymbolArrayEntry* CQelWatchServerR3::TakeLeaf(QelSymbolArrayEntry* root, uint32_t& error,
                                                    bool forArray, uint32_t iGroup, uint32_t iOffs,
                                                    uint32_t size, QelDatatypeEntry* type) {
    QelDynSymbolArrayEntry* e = TakeDynEntry(root, error, forArray);
    if (e == nullptr) return nullptr;
    e->iGroup = iGroup;
    e->iOffs = iOffs;
    e->size = size;
    e->pDatatype = type;
    return e;
}

QelDynSymbolArrayEntry* CQelWatchServerR3::ParseDereference(QelSymbolArrayEntry* root,
                                                            char* fullName, const char* target,
                                                            const char* text, uint32_t derefGroup,
                                                            uint32_t& error) {
    if (*text == '\0') {
        return TakeLeaf(root, error, false, derefGroup, 0, SizeOfType(*this, target), nullptr);
    }
    QelDynSymbolArrayEntry* chain =
        QelParseSymbol(nullptr, fullName, target, text, derefGroup, 0, error);
    if (chain == nullptr) error = kQelErrSymbolNotFound;
    return chain;
}

QelDynSymbolArrayEntry* CQelWatchServerR3::QelParseSymbol(QelSymbolArrayEntry* symbol,
                                                          char* fullName, const char* typeName,
                                                          const char* rest, uint32_t iGroup,
                                                          uint32_t iOffs, uint32_t& error) {
    const char* r = rest;
    if (*r == '\0') return nullptr;

    // A pointer or reference itself: its head holds the pointer, its chain the target.
    auto indirection = [&](const char* target, const char* text, uint32_t derefGroup) {
        QelDynSymbolArrayEntry* chain =
            ParseDereference(symbol, fullName, target, text, derefGroup, error);
        if (chain == nullptr) return chain;
        QelDynSymbolArrayEntry* head = TakeLeaf(symbol, error, false, iGroup, iOffs,
                                                kQelPointerSize,
                                                QelGetTypeByName(target, nullptr, 0));
        if (head == nullptr) {
            GiveBackChain(chain);
            return head;
        }
        Attach(head, chain);
        return head;
    };
    if (*r == '^') {
        if (StartsWith(typeName, kPointerPrefix)) {
            return indirection(typeName + kPointerPrefixLength, r + 1, kQelIgDerefPointer);
        }
        ++r;  // a '^' behind a value that is not a pointer is skipped
    } else if (symbol != nullptr && (symbol->pSymbol->Flags() & kQelSymFlagReference) != 0 &&
               StartsWith(typeName, kReferencePrefix)) {
        return indirection(typeName + kReferencePrefixLength, r, kQelIgDerefReference);
    }

    QelDatatypeEntry* type = QelGetTypeByName(typeName, nullptr, 0);
    if (type == nullptr) return nullptr;

    if (type->ArrayDim() > 0 && *r == '[') {
        const QelDatatypeArrayInfo* info = type->ArrayInfo();
        if (type->ArrayDim() == 1 && (r[1] == 't' || r[1] == 'T')) {
            const char* close = std::strchr(r, ']');
            if (close == nullptr) return nullptr;
            const uint32_t elements = info[0].Elements();
            const uint32_t size = type->Size();
            const uint32_t elementSize =
                size % elements == 0 ? size / elements
                                     : static_cast<uint32_t>(uint64_t{size} * 8 / elements);
            QelDynSymbolArrayEntry* e =
                close[1] != '\0'
                    ? QelParseSymbol(symbol, fullName, type->TypeString(), close + 1, iGroup,
                                     iOffs, error)
                    : TakeLeaf(symbol, error, true, iGroup, iOffs, elementSize, type);
            if (e == nullptr) return nullptr;
            e->elementCount = elements;
            e->elementSize = elementSize;
            return e;
        }
        uint32_t offset = iOffs;
        uint32_t elementSize = 0;
        const char* after = ApplyIndices(*this, r + 1, type->ArrayDim(), info, type->Size(),
                                         offset, elementSize, error);
        if (after == nullptr) return nullptr;
        if (*after != '\0') {
            return QelParseSymbol(symbol, fullName, type->TypeString(), after, iGroup, offset,
                                  error);
        }
        return TakeLeaf(symbol, error, true, iGroup, offset, elementSize, type);
    }

    if (type->SubItems() == 0 || *r != '.') return nullptr;
    uint16_t k = 0;
    QelDatatypeEntry* m = Member(type, r + 1, k);
    if (m == nullptr) return nullptr;
    const char* s = r + 1 + m->NameLength();
    uint32_t offset = iOffs;
    uint32_t size = m->Size();
    QelDynSymbolArrayEntry* chain = nullptr;
    const char* memberType = m->TypeString();
    if (m->ArrayDim() > 0 && *s == '[') {
        s = ApplyIndices(*this, s + 1, m->ArrayDim(), m->ArrayInfo(), m->Size(), offset, size,
                         error);
        if (s == nullptr) return nullptr;
    } else if (*s == '^' && StartsWith(memberType, kPointerPrefix)) {
        chain = ParseDereference(symbol, fullName, memberType + kPointerPrefixLength, s + 1,
                                 kQelIgDerefPointer, error);
        if (chain == nullptr) return nullptr;
        s += std::strlen(s);
    } else if (*s == '^') {
        ++s;  // not a pointer: the '^' is skipped
    } else if ((m->Flags() & kQelTypeFlagReference) != 0 &&
               StartsWith(memberType, kReferencePrefix)) {
        chain = ParseDereference(symbol, fullName, memberType + kReferencePrefixLength, s,
                                 kQelIgDerefReference, error);
        if (chain == nullptr) return nullptr;
        s += std::strlen(s);
    }
    const uint32_t parentOffset = iOffs;
    offset += m->Offs();

    if (*s != '\0') {
        QelDynSymbolArrayEntry* e =
            QelParseSymbol(symbol, fullName, memberType, s, iGroup, offset, error);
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
    uint32_t group = iGroup;
    if ((m->Flags() & kQelTypeFlagProperty) != 0) {
        // Behind a pointer or reference there is no root object for the property operations.
        if (symbol == nullptr) {
            GiveBackChain(chain);
            return nullptr;
        }
        group = kQelIgProperty;
        offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(m) - pSymbolData->pDatatypes);
    } else if ((m->Flags() & kQelTypeFlagBit) != 0 && iGroup % 2 == 0) {
        // A bit address beyond 32 bits would wrap around to another bit.
        if (parentOffset > (UINT32_MAX - m->Offs()) / 8) {
            GiveBackChain(chain);
            return nullptr;
        }
        group = iGroup + 1;
        offset = m->Offs() + 8 * parentOffset;
    }
    QelDynSymbolArrayEntry* e = TakeLeaf(symbol, error, false, group, offset, size, m);
    if (e == nullptr) {
        GiveBackChain(chain);
        return nullptr;
    }
    e->memberPath = k;
    e->memberPathRadix = 1;
    Attach(e, chain);
    return e;
}
