// Internal helpers of the symbol table: the lists of dynamic entries, upper-casing, type sizes,
// and the checks a download passes before the server uses any of its records.
#pragma once

#include <oxqel/log.h>
#include <oxqel/watch.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "oxqel/internal/base_types.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel {

// Flags of the server's reports.
inline constexpr uint32_t kReportError = 0x14;
inline constexpr uint32_t kReportWarning = 0x12;
inline constexpr uint32_t kReportInfo = 0x11;

// A report to the server's log, when it has one.
template <typename... Args>
void Report(CQelWatchServerR3& server, uint32_t flags, const char* format, Args... args) {
    if (CQelLog* log = server.GetQelLog()) (void)log->QelReportLog(flags, format, args...);
}

// The router's own port, which grants the pools of dynamic entries.
inline const RovAddr_ kRouterPort1(wire::kLocalRouterNetId, 1);

// Names are upper-cased in ASCII only, whatever the locale, so lookups never depend on it.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline void AsciiUpper(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) text[i] = AsciiUpper(text[i]);
}

// Byte comparison as unsigned characters, the order of the table.
int CompareNames(const char* a, const char* b);

// Circular doubly linked lists of dynamic entries.
void LinkSelf(QelDynSymbolArrayEntry* e);
void PushBack(QelDynSymbolList& list, QelDynSymbolArrayEntry* e);
void PushFront(QelDynSymbolList& list, QelDynSymbolArrayEntry* e);
void Unlink(QelDynSymbolList& list, QelDynSymbolArrayEntry* e);
// Removes and returns the first entry, or null.
QelDynSymbolArrayEntry* PopFront(QelDynSymbolList& list);
// Length of the chain that starts at e (e included).
uint32_t ChainLength(const QelDynSymbolArrayEntry* e);

// The size of the datatype of that name, else of the base type (base_types.h).
uint32_t SizeOfType(CQelWatchServerR3& server, const char* name);

inline constexpr char kPointerPrefix[] = "POINTER TO ";
inline constexpr char kReferencePrefix[] = "REFERENCE TO ";
inline constexpr size_t kPointerPrefixLength = sizeof kPointerPrefix - 1;
inline constexpr size_t kReferencePrefixLength = sizeof kReferencePrefix - 1;
bool StartsWith(const char* text, const char* prefix);
// The type that "POINTER TO X" or "REFERENCE TO X" points to (X), else null.
const char* StripIndirection(const char* type);

// One entry in the avail bytes at e: it lies inside them, is not shorter than its strings (each
// with its zero), array information, members and GUID; a symbol entry is below 65536 bytes,
// every dimension has elements and members nest at most kQelMaxTypeNesting deep.
bool CheckSymbolEntry(const QelSymbolEntry* e, size_t avail);
bool CheckDatatypeEntry(const QelDatatypeEntry* e, size_t avail);

// How a walk over the entries of a region ended: every entry fits and they add up to the
// region's size; an entry reaches past the end of the region; or an entry is malformed inside it
// (shorter than its strings, a string without its zero, a symbol entry of 65536 bytes or more) or
// the entries end before the region does.
enum WalkResult { kWalkOk, kWalkPastEnd, kWalkMismatch };

// Walks count symbol entries in size bytes and stores a pointer to each in out (may be null).
// Nothing is walked when count is 0.
WalkResult CheckSymbolEntries(uint8_t* bytes, uint32_t size, uint32_t count,
                              QelSymbolArrayEntry* out);

// The same for datatype entries, each with its array information and members (nested at most
// kQelMaxTypeNesting deep); every dimension must have elements.
WalkResult CheckDatatypeEntries(uint8_t* bytes, uint32_t size, uint32_t count,
                                QelDatatypeArrayEntry* out);

// False when a type of the table reaches itself through member, element or alias types, or when
// such a path is longer than kQelMaxTypeNesting. types is the table's datatype pointer array.
bool CheckTypeNesting(CQelWatchServerR3& server, QelDatatypeArrayEntry* types, uint32_t count);

}  // namespace oxqel
