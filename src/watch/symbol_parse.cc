// The name parser: the rest of a name behind its symbol (indices, the whole-array form, members,
// pointer and reference dereferences) resolved against the symbol's type into a chain of dynamic
// entries.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstdio>
#include <cstring>

#include "watch/symbol_table.h"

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

}  // namespace

QelDynSymbolArrayEntry* CQelWatchServerR3::QelParseSymbol(QelSymbolArrayEntry* symbol,
                                                          char* fullName, const char* typeName,
                                                          const char* rest, uint32_t iGroup,
                                                          uint32_t iOffs, uint32_t& error) {
    const char* r = rest;
    if (*r == '\0') return nullptr;

    if (*r == '^') {
        if (StartsWith(typeName, kPointerPrefix)) {
            const char* pointed = typeName + kPointerPrefixLength;
            QelDynSymbolArrayEntry* chain = nullptr;
            if (r[1] != '\0') {
                chain = QelParseSymbol(nullptr, fullName, pointed, r + 1, kQelIgDerefPointer, 0,
                                       error);
                if (chain == nullptr) {
                    error = kQelErrSymbolNotFound;
                    return nullptr;
                }
            } else {
                chain = TakeDynEntry(symbol, error, false);
                if (chain == nullptr) return nullptr;
                chain->iGroup = kQelIgDerefPointer;
                chain->size = SizeOfType(*this, pointed);
            }
            QelDynSymbolArrayEntry* head = TakeDynEntry(symbol, error, false);
            if (head == nullptr) {
                GiveBackChain(chain);
                return nullptr;
            }
            head->iGroup = iGroup;
            head->iOffs = iOffs;
            head->size = kQelPointerSize;
            head->pDatatype = QelGetTypeByName(pointed, nullptr, 0);
            Attach(head, chain);
            return head;
        }
        ++r;  // a '^' behind a value that is not a pointer is skipped
    } else if (symbol != nullptr && (symbol->pSymbol->Flags() & kQelSymFlagReference) != 0 &&
               StartsWith(typeName, kReferencePrefix)) {
        const char* referenced = typeName + kReferencePrefixLength;
        QelDynSymbolArrayEntry* chain =
            QelParseSymbol(nullptr, fullName, referenced, r, kQelIgDerefReference, 0, error);
        if (chain == nullptr) {
            error = kQelErrSymbolNotFound;
            return nullptr;
        }
        QelDynSymbolArrayEntry* head = TakeDynEntry(symbol, error, false);
        if (head == nullptr) {
            GiveBackChain(chain);
            return nullptr;
        }
        head->iGroup = iGroup;
        head->iOffs = iOffs;
        head->size = kQelPointerSize;
        head->pDatatype = QelGetTypeByName(referenced, nullptr, 0);
        Attach(head, chain);
        return head;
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
            QelDynSymbolArrayEntry* e = nullptr;
            if (close[1] != '\0') {
                e = QelParseSymbol(symbol, fullName, type->TypeString(), close + 1, iGroup, iOffs,
                                   error);
                if (e == nullptr) return nullptr;
            } else {
                e = TakeDynEntry(symbol, error, true);
                if (e == nullptr) return nullptr;
                e->iGroup = iGroup;
                e->iOffs = iOffs;
                e->size = elementSize;
                e->pDatatype = type;
            }
            e->elementCount = elements;
            e->elementSize = elementSize;
            return e;
        }
        uint32_t index[kMaxIndices];
        const char* after = ReadIndices(r + 1, type->ArrayDim(), info, index);
        if (after == nullptr) return nullptr;
        const uint32_t elementSize = ElementSize(type->Size(), type->ArrayDim(), info);
        uint32_t offset = iOffs;
        if (!QelCalcArrayOffs(type->ArrayDim(), elementSize, info, index, offset)) {
            error = kQelErrInvalidArrayIndex;
            Report(*this, kReportError, "CQelWatchServerR3::QelParseSymbol invalid array index!");
            return nullptr;
        }
        if (*after != '\0') {
            return QelParseSymbol(symbol, fullName, type->TypeString(), after, iGroup, offset,
                                  error);
        }
        QelDynSymbolArrayEntry* e = TakeDynEntry(symbol, error, true);
        if (e == nullptr) return nullptr;
        e->iGroup = iGroup;
        e->iOffs = offset;
        e->size = elementSize;
        e->pDatatype = type;
        return e;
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
        uint32_t index[kMaxIndices];
        const char* after = ReadIndices(s + 1, m->ArrayDim(), m->ArrayInfo(), index);
        if (after == nullptr) return nullptr;
        size = ElementSize(m->Size(), m->ArrayDim(), m->ArrayInfo());
        if (!QelCalcArrayOffs(m->ArrayDim(), size, m->ArrayInfo(), index, offset)) {
            error = kQelErrInvalidArrayIndex;
            Report(*this, kReportError, "CQelWatchServerR3::QelParseSymbol invalid array index!");
            return nullptr;
        }
        s = after;
    } else if (*s == '^') {
        if (StartsWith(memberType, kPointerPrefix)) {
            const char* pointed = memberType + kPointerPrefixLength;
            if (s[1] != '\0') {
                chain = QelParseSymbol(nullptr, fullName, pointed, s + 1, kQelIgDerefPointer, 0,
                                       error);
                if (chain == nullptr) {
                    error = kQelErrSymbolNotFound;
                    return nullptr;
                }
            } else {
                chain = TakeDynEntry(symbol, error, false);
                if (chain == nullptr) return nullptr;
                chain->iGroup = kQelIgDerefPointer;
                chain->size = SizeOfType(*this, pointed);
            }
            s += std::strlen(s);
        } else {
            ++s;
        }
    } else if ((m->Flags() & kQelTypeFlagReference) != 0 &&
               StartsWith(memberType, kReferencePrefix)) {
        const char* referenced = memberType + kReferencePrefixLength;
        if (*s != '\0') {
            chain = QelParseSymbol(nullptr, fullName, referenced, s, kQelIgDerefReference, 0,
                                   error);
            if (chain == nullptr) {
                error = kQelErrSymbolNotFound;
                return nullptr;
            }
        } else {
            chain = TakeDynEntry(symbol, error, false);
            if (chain == nullptr) return nullptr;
            chain->iGroup = kQelIgDerefReference;
            chain->size = SizeOfType(*this, referenced);
        }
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
    QelDynSymbolArrayEntry* e = TakeDynEntry(symbol, error, false);
    if (e == nullptr) {
        GiveBackChain(chain);
        return nullptr;
    }
    e->iGroup = iGroup;
    e->iOffs = offset;
    if ((m->Flags() & kQelTypeFlagProperty) != 0) {
        e->iGroup = kQelIgProperty;
        e->iOffs = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(m) - pSymbolData->pDatatypes);
    } else if ((m->Flags() & kQelTypeFlagBit) != 0 && iGroup % 2 == 0) {
        e->iGroup = iGroup + 1;
        e->iOffs = m->Offs() + 8 * parentOffset;
    }
    e->size = size;
    e->memberPath = k;
    e->memberPathRadix = 1;
    e->pDatatype = m;
    Attach(e, chain);
    return e;
}
