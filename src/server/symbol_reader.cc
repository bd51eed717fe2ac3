// The reader of download blocks and uploaded entries: every record is checked against the bytes
// given before it is listed.
#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>

#include <new>

#include "server/symbol_table.h"

namespace oxqel {

namespace {

// Walks a packed run of variable-length records, using each record's own length to find the next.
// The entries put in out point into bytes, so the caller must keep that buffer alive as long as
// the list. A null buffer is accepted with size 0 and gives an empty list.
template <typename Entry, typename Check>
uint32_t ReadEntries(const void* bytes, size_t size, std::vector<const Entry*>& out, Check check,
                     uint32_t (Entry::*length)() const, size_t* badRecordAt) {
    out.clear();
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (p == nullptr && size != 0) {
        if (badRecordAt) *badRecordAt = 0;
        return kQelErrInvalidData;
    }
    try {
        for (size_t offs = 0; offs < size;) {
            const auto* e = reinterpret_cast<const Entry*>(p + offs);
            // The check gets the bytes still left and must pass before the record is listed or its
            // length moves the offset. On failure the records already listed are dropped, and
            // badRecordAt gets the start of the failing one.
            if (!check(e, size - offs)) {
                out.clear();
                if (badRecordAt) *badRecordAt = offs;
                return kQelErrInvalidData;
            }
            out.push_back(e);
            offs += (e->*length)();
        }
    } catch (const std::bad_alloc&) {
        // badRecordAt stays untouched here, since no record is at fault.
        out.clear();
        return kQelErrNoMemory;
    }
    return 0;
}

}  // namespace

uint32_t ReadSymbolEntries(const void* bytes, size_t size, std::vector<const QelSymbolEntry*>& out,
                           size_t* badRecordAt) {
    return ReadEntries(bytes, size, out, CheckSymbolEntry, &QelSymbolEntry::EntryLength,
                       badRecordAt);
}

uint32_t ReadSymbolEntries(const void* bytes, size_t size,
                           std::vector<const QelSymbolEntry*>& out) {
    return ReadSymbolEntries(bytes, size, out, nullptr);
}

uint32_t ReadDatatypeEntries(const void* bytes, size_t size,
                             std::vector<const QelDatatypeEntry*>& out, size_t* badRecordAt) {
    return ReadEntries(bytes, size, out, CheckDatatypeEntry, &QelDatatypeEntry::EntryLength,
                       badRecordAt);
}

uint32_t ReadDatatypeEntries(const void* bytes, size_t size,
                             std::vector<const QelDatatypeEntry*>& out) {
    return ReadDatatypeEntries(bytes, size, out, nullptr);
}

uint32_t ReadSymbolTable(const void* block, size_t size, SymbolTableContents& out) {
    out = SymbolTableContents{};
    if (block == nullptr || size < sizeof(QelSymbolUpAndDownloadHeader2)) return kQelErrInvalidData;
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(block);
    const auto* p = static_cast<const uint8_t*>(block) + sizeof h;
    // The sum is taken in 64 bits: sizes 0xFFFFFFFF and 2 would wrap to 1 in 32 bits and pass.
    // Bytes left over behind both areas are accepted.
    if (uint64_t{h.nSymSize} + h.nDatatypeSize > size - sizeof h) return kQelErrInvalidData;
    uint32_t r = ReadSymbolEntries(p, h.nSymSize, out.symbols);
    if (r == 0) r = ReadDatatypeEntries(p + h.nSymSize, h.nDatatypeSize, out.datatypes);
    // The header's counts must match the records found.
    if (r == 0 && (out.symbols.size() != h.nSymbols || out.datatypes.size() != h.nDatatypes)) {
        r = kQelErrInvalidData;
    }
    if (r != 0) {
        out = SymbolTableContents{};
        return r;
    }
    // Set last, so a failed read leaves out empty.
    out.header = h;
    return 0;
}

}  // namespace oxqel
