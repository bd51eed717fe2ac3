// Lookups by name: symbols (upper case, binary search), datatypes (exact name) and the handle of
// a whole name with its indices, members and dereferences.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstring>

#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

// Binary search over the symbol array by byte comparison; key is upper case.
QelSymbolArrayEntry* FindSymbol(OxQelSymbolData& data, const char* key) {
    // The match, if there is one, lies in [lo, hi). This holds only while pSymbolArray is sorted
    // in the order of CompareNames. An empty table skips the loop and gives null.
    uint32_t lo = 0;
    uint32_t hi = data.nSymbols;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = CompareNames(key, data.pSymbolArray[mid].pSymbol->Name());
        if (c == 0) return &data.pSymbolArray[mid];
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

// The fields of an entry that a name decides beside its place: a whole array ("A[T]") and its
// first element, or two members at one offset, differ only here.
bool SameForm(const QelDynSymbolArrayEntry* a, const QelDynSymbolArrayEntry* b) {
    return a->elementCount == b->elementCount && a->elementSize == b->elementSize &&
           a->memberPath == b->memberPath && a->memberPathRadix == b->memberPathRadix;
}

// Heads made from the same name agree in every field the parse fills.
bool SameChain(const QelDynSymbolArrayEntry* a, const QelDynSymbolArrayEntry* b) {
    if (a->iGroup != b->iGroup || a->iOffs != b->iOffs || a->size != b->size ||
        a->nameLength != b->nameLength || a->pDatatype != b->pDatatype || !SameForm(a, b) ||
        ChainLength(a) != ChainLength(b)) {
        return false;
    }
    // The chain lengths were found equal above, so b cannot run out before a.
    for (a = a->next, b = b->next; a != nullptr; a = a->next, b = b->next) {
        if (a->iOffs != b->iOffs || a->size != b->size || a->nameLength != b->nameLength ||
            a->pDatatype != b->pDatatype || !SameForm(a, b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Works on an upper-case copy in scratch, the buffer QelSearchSymbol uses too, so each call
// overwrites the key of the one before. Without a table, or for a null or overlong name, the
// result is null.
QelSymbolEntry* CQelWatchServerR3::QelGetSymbolByName(const char* name) {
    if (pSymbolData == nullptr || name == nullptr) return nullptr;
    // Looking one character past the limit tells a name of exactly kQelMaxSearchName characters
    // from a longer one without reading further.
    const size_t length = strnlen(name, kQelMaxSearchName + 1);
    if (length > kQelMaxSearchName) return nullptr;
    char* key = reinterpret_cast<char*>(scratch);
    std::memcpy(key, name, length);
    key[length] = '\0';
    AsciiUpper(key, length);
    QelSymbolArrayEntry* s = FindSymbol(*pSymbolData, key);
    return s != nullptr ? s->pSymbol : nullptr;
}

// With types null the server's current table is searched and count is ignored; otherwise the
// caller's array is used, which must be sorted by name in the same way. The name is compared as
// given, without a change to upper case.
QelDatatypeEntry* CQelWatchServerR3::QelGetTypeByName(const char* name,
                                                      QelDatatypeArrayEntry* types,
                                                      uint32_t count) {
    if (types == nullptr) {
        if (pSymbolData == nullptr) return nullptr;
        types = pSymbolData->pDatatypeArray;
        count = pSymbolData->nDatatypes;
    }
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = CompareNames(name, types[mid].pDatatype->Name());
        if (c == 0) return types[mid].pDatatype;
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

// Returns a handle, or 0 when the name cannot be resolved. The early exits leave error as it was,
// so the caller sets a default first, as RebindDynamicHandles does.
uint32_t CQelWatchServerR3::QelSearchSymbol(const void* name, unsigned int length,
                                            uint32_t& error) {
    if (pSymbolData == nullptr || pSymbolData->nSymbols == 0 || length > kQelMaxSearchName ||
        (name == nullptr && length != 0)) {
        return 0;
    }
    char* key = reinterpret_cast<char*>(scratch);
    if (length != 0) std::memcpy(key, name, length);
    key[length] = '\0';
    AsciiUpper(key, length);

    // The whole name is tried first, so a symbol whose own name contains dots needs no parse.
    if (QelSymbolArrayEntry* s = FindSymbol(*pSymbolData, key)) {
        const QelSymbolEntry* e = s->pSymbol;
        if ((e->Flags() & kQelSymFlagReference) == 0 ||
            !StartsWith(e->TypeName(), kReferencePrefix)) {
            // A plain symbol has its own handle, so no entry is taken from the free list.
            return s->handle;
        }
        const char* referenced = e->TypeName() + kReferencePrefixLength;
        QelDynSymbolArrayEntry* head = WatchServerCalls::TakeDynEntry(*this, s, error, false);
        if (head == nullptr) return 0;
        // The head describes where the reference itself is stored; the entry chained behind it
        // describes the value referred to.
        head->iGroup = e->Group();
        head->iOffs = e->Offset();
        head->size = e->Size();
        head->nameLength = length;
        head->pDatatype = QelGetTypeByName(referenced, nullptr, 0);
        // Without its dereference the head would stand for the pointer the reference holds.
        QelDynSymbolArrayEntry* deref = WatchServerCalls::TakeDynEntry(*this, s, error, false);
        if (deref == nullptr) {
            WatchServerCalls::GiveBackChain(*this, head);
            return 0;
        }
        deref->iGroup = kQelIgDerefReference;
        deref->size = SizeOfType(*this, referenced);
        deref->chained = true;
        head->next = deref;
        // Only the head is listed under the symbol, and only once both entries exist; the
        // dereference is reached through next.
        PushFront(s->dynList, head);
        return head->handle;
    }

    // The longest prefix that names a symbol, cut before a '.', '[' or '^'.
    QelSymbolArrayEntry* symbol = nullptr;
    // For "MAIN.A[2].X" the first cut leaves "MAIN.A[2]", the second "MAIN.A". If that is a
    // symbol, "[2].X" remains to be parsed.
    size_t cut = strnlen(key, length);
    while (symbol == nullptr) {
        while (cut > 0 && key[cut - 1] != '.' && key[cut - 1] != '[' && key[cut - 1] != '^') {
            --cut;
        }
        // No separator is left, so no prefix names a symbol.
        if (cut == 0) return 0;
        --cut;
        const char separator = key[cut];
        key[cut] = '\0';
        symbol = FindSymbol(*pSymbolData, key);
        // The separator is put back because the parser reads it as the start of the next step.
        key[cut] = separator;
    }

    const QelSymbolEntry* e = symbol->pSymbol;
    QelDynSymbolArrayEntry* head =
        QelParseSymbol(symbol, key, e->TypeName(), key + cut, e->Group(), e->Offset(), error);
    if (head == nullptr) return 0;
    // Set before the comparison below, because SameChain also compares name lengths.
    head->nameLength = length;
    PushFront(symbol->dynList, head);
    // The list is circular: the walk starts behind the new head and ends on coming back to it, so
    // the head must be linked first.
    for (QelDynSymbolArrayEntry* other = head->pNextLink; other != head; other = other->pNextLink) {
        if (SameChain(head, other)) {
            // The older entry gains a reference and the new one is released, so repeated searches
            // for one name share a handle.
            ++other->refCount;
            (void)QelReleaseHandle(head->handle);
            return other->handle;
        }
    }
    return head->handle;
}
