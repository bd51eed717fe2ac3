// Lists of dynamic entries, name comparison, and the size of a type by name.
#include "server/symbol_table.h"

#include <cstdio>
#include <cstring>

namespace oxqel {

int CompareNames(const char* a, const char* b) { return std::strcmp(a, b); }

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The result points into type itself, and one level is removed per call: "POINTER TO POINTER TO
// INT" gives "POINTER TO INT".
const char* StripIndirection(const char* type) {
    if (StartsWith(type, kPointerPrefix)) return type + kPointerPrefixLength;
    if (StartsWith(type, kReferencePrefix)) return type + kReferencePrefixLength;
    return nullptr;
}

void LinkSelf(QelDynSymbolArrayEntry* e) { e->pNextLink = e->pPrevLink = e; }

namespace {

void InsertBefore(QelDynSymbolArrayEntry* at, QelDynSymbolArrayEntry* e) {
    e->pNextLink = at;
    // The old predecessor must be read before at->pPrevLink is overwritten; when at is alone in
    // its circle that is at itself, and both its links end up at e.
    e->pPrevLink = at->pPrevLink;
    at->pPrevLink->pNextLink = e;
    at->pPrevLink = e;
}

}  // namespace

void PushBack(QelDynSymbolList& list, QelDynSymbolArrayEntry* e) {
    if (list.first == nullptr) {
        LinkSelf(e);
        list.first = e;
    } else {
        InsertBefore(list.first, e);
    }
}

void PushFront(QelDynSymbolList& list, QelDynSymbolArrayEntry* e) {
    PushBack(list, e);
    // PushBack left e just before the old first entry, so moving first turns the last place into
    // the front.
    list.first = e;
}

void Unlink(QelDynSymbolList& list, QelDynSymbolArrayEntry* e) {
    // This runs before the links change: an entry linked to itself is the only one, and its list
    // becomes empty.
    if (list.first == e) list.first = (e->pNextLink == e) ? nullptr : e->pNextLink;
    e->pPrevLink->pNextLink = e->pNextLink;
    e->pNextLink->pPrevLink = e->pPrevLink;
    LinkSelf(e);
}

QelDynSymbolArrayEntry* PopFront(QelDynSymbolList& list) {
    QelDynSymbolArrayEntry* e = list.first;
    if (e != nullptr) Unlink(list, e);
    return e;
}

uint32_t ChainLength(const QelDynSymbolArrayEntry* e) {
    uint32_t n = 0;
    // This follows next, not the circular links, which never reach null.
    for (; e != nullptr; e = e->next) ++n;
    return n;
}

uint32_t SizeOfType(CQelWatchServerR3& server, const char* name) {
    const QelDatatypeEntry* t = server.QelGetTypeByName(name, nullptr, 0);
    return t != nullptr ? t->Size() : BaseTypeSize(name);
}

}  // namespace oxqel
