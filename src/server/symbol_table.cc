// Lists of dynamic entries, name comparison and the base-type table.
#include "server/symbol_table.h"

#include <cstdio>
#include <cstring>

namespace oxqel {

int CompareNames(const char* a, const char* b) { return std::strcmp(a, b); }

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void LinkSelf(QelDynSymbolArrayEntry* e) { e->pNextLink = e->pPrevLink = e; }

namespace {

void InsertBefore(QelDynSymbolArrayEntry* at, QelDynSymbolArrayEntry* e) {
    e->pNextLink = at;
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
    list.first = e;
}

void Unlink(QelDynSymbolList& list, QelDynSymbolArrayEntry* e) {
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
    for (; e != nullptr; e = e->next) ++n;
    return n;
}

namespace {

struct BaseType {
    const char* name;
    uint32_t size;
    uint32_t id;
};

// In the order the type ids are looked up; LTIME has a size but no id of its own.
constexpr BaseType kBaseTypes[] = {
    {"BOOL", 1, 0x21},  {"BYTE", 1, 0x11},  {"USINT", 1, 0x11}, {"SINT", 1, 0x10},
    {"WORD", 2, 0x12},  {"UINT", 2, 0x12},  {"INT", 2, 2},      {"DWORD", 4, 0x13},
    {"UDINT", 4, 0x13}, {"DINT", 4, 3},     {"LWORD", 8, 0x15}, {"ULINT", 8, 0x15},
    {"LINT", 8, 0x14},  {"REAL", 4, 4},     {"LREAL", 8, 5},    {"LTIME", 8, 0x41},
};

constexpr uint32_t kOtherSize = 4;
constexpr uint32_t kOtherId = 0x41;

// n of "PREFIX(n)", or -1. A name shorter than the prefix plus three characters has no number.
int64_t StringLength(const char* name, const char* format, size_t minLength) {
    if (std::strlen(name) < minLength) return -1;
    int n = 0;
    if (std::sscanf(name, format, &n) != 1 || n < 0) return -1;
    return n;
}

}  // namespace

uint32_t BaseTypeSize(const char* name) {
    for (const BaseType& t : kBaseTypes) {
        if (std::strcmp(name, t.name) == 0) return t.size;
    }
    if (std::strcmp(name, "STRING") == 0) return 81;
    if (std::strcmp(name, "WSTRING") == 0) return 162;
    if (StartsWith(name, "STRING")) {
        const int64_t n = StringLength(name, "STRING(%d)", 9);
        return n < 0 ? kOtherSize : static_cast<uint32_t>(n + 1);
    }
    if (StartsWith(name, "WSTRING")) {
        const int64_t n = StringLength(name, "WSTRING(%d)", 10);
        return n < 0 || n > 0x7FFFFFFE ? kOtherSize : static_cast<uint32_t>(2 * n + 2);
    }
    // Pointers and references are pointers of this process.
    if (StartsWith(name, kPointerPrefix) || StartsWith(name, kReferencePrefix)) {
        return kQelPointerSize;
    }
    return kOtherSize;
}

bool IsBaseTypeName(const std::string& name) {
    for (const BaseType& t : kBaseTypes) {
        if (name == t.name) return true;
    }
    if (name == "STRING" || name == "WSTRING") return true;
    for (const char* prefix : {"STRING(", "WSTRING("}) {
        const size_t n = std::strlen(prefix);
        if (name.size() <= n + 1 || name.compare(0, n, prefix) != 0 || name.back() != ')') continue;
        const std::string digits = name.substr(n, name.size() - n - 1);
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        return digits.size() == 1 || digits[0] != '0';
    }
    return false;
}

uint32_t SizeOfType(CQelWatchServerR3& server, const char* name) {
    const QelDatatypeEntry* t = server.QelGetTypeByName(name, nullptr, 0);
    return t != nullptr ? t->Size() : BaseTypeSize(name);
}

uint32_t BaseTypeId(const char* name) {
    for (const BaseType& t : kBaseTypes) {
        if (std::strcmp(name, t.name) == 0) return t.id;
    }
    if (StartsWith(name, "STRING")) return 0x1E;
    if (StartsWith(name, "WSTRING")) return 0x1F;
    return kOtherId;
}

}  // namespace oxqel
