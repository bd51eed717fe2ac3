// The symbol data block: its allocation from a download, the download itself (fresh and online
// change), clearing and release.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "server/protected_ranges.h"
#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

// The smallest entries the counts of a header can stand for: a fixed part and three zeros.
constexpr uint32_t kMinSymbolEntry = QelSymbolEntry::kFixedSize + 3;
constexpr uint32_t kMinDatatypeEntry = QelDatatypeEntry::kFixedSize + 3;

// Rounds n up to a multiple of 8: for 13 the sum is 20, and clearing the low three bits leaves 16,
// while 16 itself stays 16.
constexpr size_t AlignUp(size_t n) { return (n + 7) & ~size_t{7}; }

// Where each region of the block lies, from the sizes of a header.
struct BlockLayout {
    size_t symbols, datatypes, symbolArray, handleTable, pool0, pool0Pointers, datatypeArray;
    uint64_t total;

    // Each region starts where the one before it ends, so the order of these lines is the order in
    // memory. Sizes and counts are widened to 64 bits before the arithmetic, since a 32-bit
    // product could wrap and make the block look small enough.
    BlockLayout(const QelSymbolUpAndDownloadHeader2& h, uint32_t handleSlots, uint32_t pool0Size) {
        symbols = AlignUp(sizeof(OxQelSymbolData));
        // The four extra bytes after each table stay zero, because AllocSymbolData clears the
        // block and then copies no more than the table's own size.
        datatypes = symbols + uint64_t{h.nSymSize} + 4;
        symbolArray = AlignUp(datatypes + uint64_t{h.nDatatypeSize} + 4);
        // The regions after this one follow without further rounding, so their alignment depends
        // on the sizes of the element types before them.
        handleTable = symbolArray + sizeof(QelSymbolArrayEntry) * uint64_t{h.nSymbols};
        pool0 = handleTable + sizeof(QelHandleSlot) * uint64_t{handleSlots};
        pool0Pointers = pool0 + sizeof(QelDynSymbolArrayEntry) * uint64_t{pool0Size};
        datatypeArray = pool0Pointers + sizeof(QelDynSymbolArrayEntry*) * uint64_t{pool0Size};
        total = datatypeArray + sizeof(QelDatatypeArrayEntry) * uint64_t{h.nDatatypes};
    }
};

}  // namespace

namespace {

constexpr char kDatatypesPastEnd[] = "CQelWatchServerR3::AllocSymbolData, offs > m_nDataTSize!";
constexpr char kDatatypesMismatch[] = "CQelWatchServerR3::AllocSymbolData, offs != m_nDataTSize!";
constexpr char kSymbolsPastEnd[] = "CQelWatchServerR3::AllocSymbolData, offs > m_nSymSize!";
constexpr char kSymbolsMismatch[] = "CQelWatchServerR3::AllocSymbolData, offs != m_nSymSize!";

// The report of a failed walk over datatypes, then symbols; null when both regions are sound.
const char* WalkFailure(WalkResult datatypes, WalkResult symbols) {
    if (datatypes != kWalkOk)
        return datatypes == kWalkPastEnd ? kDatatypesPastEnd : kDatatypesMismatch;
    if (symbols != kWalkOk) return symbols == kWalkPastEnd ? kSymbolsPastEnd : kSymbolsMismatch;
    return nullptr;
}

// A walk over a region that is given, or over the zeros that stand for one that is not.
template <typename Array>
WalkResult WalkSource(WalkResult (*walk)(uint8_t*, uint32_t, uint32_t, Array*), void* bytes,
                      uint32_t size, uint32_t count, size_t fixedSize) {
    if (bytes != nullptr) return walk(static_cast<uint8_t*>(bytes), size, count, nullptr);
    // The same answer Walk gives for a count of 0: the size is not looked at.
    if (count == 0) return kWalkOk;
    return size < fixedSize ? kWalkPastEnd : kWalkMismatch;  // a first entry of length 0
}

}  // namespace

// Puts the header values, copies of both tables, the arrays over them, the handle table and pool 0
// into one block, so that a single QelFreeSymbols releases them together. The result does not
// refer to the caller's buffers. Symbol handles are not numbered here; QelSymbolDownload does
// that. Returns null on failure, and not every failure is reported.
OxQelSymbolData* CQelWatchServerR3::AllocSymbolData(QelSymbolUpAndDownloadHeader2* header,
                                                    void* symbols, void* datatypes) {
    if (header == nullptr) return nullptr;
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(header);
    // Counts that the sizes cannot hold would make the arrays larger than the table; such a
    // table fails its walks, which run over the bytes given to say where, datatypes first.
    if (h.nDatatypes > h.nDatatypeSize / kMinDatatypeEntry ||
        h.nSymbols > h.nSymSize / kMinSymbolEntry) {
        // A count is refused when its entries would not fit even at their smallest: with a minimum
        // of 50 bytes, a size of 120 has room for 2 entries, so a count of 3 ends here. These
        // walks store nothing, as WalkSource hands them a null array.
        const char* failure =
            WalkFailure(WalkSource(CheckDatatypeEntries, datatypes, h.nDatatypeSize, h.nDatatypes,
                                   QelDatatypeEntry::kFixedSize),
                        WalkSource(CheckSymbolEntries, symbols, h.nSymSize, h.nSymbols,
                                   QelSymbolEntry::kFixedSize));
        Report(*this, kReportError, failure != nullptr ? failure : kSymbolsPastEnd);
        return nullptr;
    }
    // Static symbols are numbered below the dynamic-handle bit; a larger table would run into the
    // handles that SetUpPool0 forms.
    if (h.nSymbols >= kQelHandleDynamic) {
        Report(*this, kReportError, "CQelWatchServerR3::AllocSymbolData, nSymbols(%d)!",
               static_cast<int32_t>(h.nSymbols));
        return nullptr;
    }
    if (h.nMaxDynSymbols > kQelMaxDynSymbols) {
        Report(*this, kReportError, "CQelWatchServerR3::AllocSymbolData, nMaxDynSymbols(%d)!",
               static_cast<int32_t>(h.nMaxDynSymbols));
        return nullptr;
    }

    uint32_t pool0Size = h.nMaxDynSymbols;
    // The new pool is at least as large as the entry count of the table in place: a header asking
    // for 100 while the current table has 250 gives 250.
    if (pSymbolData != nullptr) pool0Size = std::max(pool0Size, pSymbolData->nDynSymbols);
    // A fresh download numbers its symbols from 0; an online change may go on past the counter.
    const bool online = h.nUsedDynSymbols != 0 && pSymbolData != nullptr;
    // One slot for each number a symbol of this table can get, even if all its names are new: a
    // counter of 500 and 40 symbols give 540 slots, for numbers 0 to 539. The counter is read now,
    // so if it grows before QelSymbolDownload runs, PlanOnlineChange may find too few slots and
    // refuse.
    const uint32_t handleSlots = (online ? handleCounter : 0) + h.nSymbols;
    const BlockLayout layout(h, handleSlots, pool0Size);
    if (layout.total > std::numeric_limits<uint32_t>::max()) return nullptr;
    auto* block = static_cast<uint8_t*>(QelAllocSymbols(static_cast<uint32_t>(layout.total)));
    if (block == nullptr) return nullptr;
    // Later code relies on these zeros: the pools after pool 0 must have a count of 0 or
    // FreeSymbolData would release them, and handle slots without a symbol must stay empty.
    std::memset(block, 0, layout.total);

    auto* data = reinterpret_cast<OxQelSymbolData*>(block);
    data->nSymbols = h.nSymbols;
    data->nSymSize = h.nSymSize;
    data->nDatatypes = h.nDatatypes;
    data->nDatatypeSize = h.nDatatypeSize;
    data->nMaxDynSymbols = h.nMaxDynSymbols;
    data->nUsedDynSymbols = h.nUsedDynSymbols;
    data->nPool0Size = pool0Size;
    data->nDynSymbols = pool0Size;
    data->pSymbols = block + layout.symbols;
    data->pDatatypes = block + layout.datatypes;
    data->pSymbolArray = reinterpret_cast<QelSymbolArrayEntry*>(block + layout.symbolArray);
    data->pHandleTable = reinterpret_cast<QelHandleSlot*>(block + layout.handleTable);
    data->nHandleSlots = handleSlots;
    data->pDatatypeArray = reinterpret_cast<QelDatatypeArrayEntry*>(block + layout.datatypeArray);
    data->pools[0].entries = reinterpret_cast<QelDynSymbolArrayEntry*>(block + layout.pool0);
    data->pools[0].pointers =
        reinterpret_cast<QelDynSymbolArrayEntry**>(block + layout.pool0Pointers);
    data->pools[0].count = pool0Size;
    // Without source bytes the region stays zero, so a nonzero count then fails the walk below on
    // an entry of length 0.
    if (symbols != nullptr && h.nSymSize != 0) std::memcpy(data->pSymbols, symbols, h.nSymSize);
    if (datatypes != nullptr && h.nDatatypeSize != 0) {
        std::memcpy(data->pDatatypes, datatypes, h.nDatatypeSize);
    }

    // The walks run over the copies, because the pointers they store in the two arrays must point
    // into this block and not into the caller's buffers.
    const char* failure = WalkFailure(
        CheckDatatypeEntries(data->pDatatypes, h.nDatatypeSize, h.nDatatypes, data->pDatatypeArray),
        CheckSymbolEntries(data->pSymbols, h.nSymSize, h.nSymbols, data->pSymbolArray));
    // The nesting check reads the datatype array by index, so it has to wait until the walks have
    // succeeded and filled it.
    if (failure == nullptr && !CheckTypeNesting(*this, data->pDatatypeArray, h.nDatatypes)) {
        failure = "CQelWatchServerR3::AllocSymbolData, datatype names itself or nests too deep!";
    }
    if (failure != nullptr) {
        Report(*this, kReportError, failure);
        QelFreeSymbols(block);
        return nullptr;
    }
    return data;
}

// Pool 0 lies inside the block and goes with it; the later pools each hold a grant that is given
// back to the router first, while the block that records it still exists. Null is accepted, and
// data is null afterwards.
void CQelWatchServerR3::FreeSymbolData(OxQelSymbolData*& data) {
    if (data == nullptr) return;
    for (unsigned k = 1; k < kQelDynSymbolPools; ++k) {
        if (data->pools[k].count != 0)
            WatchServerCalls::ReleasePoolGrant(*this, data->pools[k].grant);
    }
    WatchServerCalls::ReleaseSymbolDataLocally(*this, data);
}

// Frees memory without sending anything to the router. The entries of the later pools are separate
// allocations, reached through the block, so they must be freed before it.
void WatchServerCalls::ReleaseSymbolDataLocally(CQelWatchServerR3& server, OxQelSymbolData*& data) {
    if (data == nullptr) return;
    for (unsigned k = 1; k < kQelDynSymbolPools; ++k) {
        if (data->pools[k].count != 0) server.QelFree(data->pools[k].entries);
    }
    server.QelFreeSymbols(data);
    data = nullptr;
}

// The grant travels as four little-endian bytes. The result of the write is dropped, so a failed
// request does not keep the caller from freeing its memory.
void WatchServerCalls::ReleasePoolGrant(CQelWatchServerR3& server, uint32_t grant) {
    uint8_t bytes[4];
    le::Store32(bytes, grant);
    RovAddr_ router = kRouterPort1;
    (void)server.QelWriteReq(router, kQelPoolInvokeId, 4, 0, sizeof bytes, bytes);
}

namespace {

// The handles of an online change: a symbol whose name the old table holds keeps its handle, a
// new name takes the next counter value. Nothing is changed when the counter would reach the
// dynamic-handle bit; then false.
bool PlanOnlineChange(const OxQelSymbolData& old, OxQelSymbolData& fresh, uint8_t version,
                      uint32_t& counter) {
    uint32_t next = counter;
    uint32_t j = 0;
    for (uint32_t i = 0; i < fresh.nSymbols; ++i) {
        QelSymbolArrayEntry& s = fresh.pSymbolArray[i];
        const char* name = s.pSymbol->Name();
        // A merge of two arrays that must both be in CompareNames order, since j moves forward
        // only. With old names A, C and new names A, B, C, the symbols A and C keep their handles
        // and B takes the next counter value. In an unordered table, a known name could be passed
        // over and get a new handle.
        while (j < old.nSymbols && CompareNames(old.pSymbolArray[j].pSymbol->Name(), name) < 0) {
            ++j;
        }
        if (j < old.nSymbols && CompareNames(old.pSymbolArray[j].pSymbol->Name(), name) == 0) {
            s.handle = old.pSymbolArray[j].handle;
            // An old entry gives its handle away once, so a repeated name in the new table cannot
            // share it.
            ++j;
        } else {
            if (next >= kQelHandleDynamic || next >= fresh.nHandleSlots) return false;
            // The version fills the top byte and the number lies below it: version 3 and number 5
            // make 0x03000005.
            s.handle = (uint32_t{version} << 24) + next++;
        }
    }
    counter = next;
    return true;
}

void FillHandleTable(OxQelSymbolData& data) {
    for (uint32_t i = 0; i < data.nSymbols; ++i) {
        const QelSymbolArrayEntry& s = data.pSymbolArray[i];
        // The low 24 bits are the slot index, so 0x03000005 goes to slot 5. A number past the
        // table is skipped, as writing it would run into the next region.
        if ((s.handle & 0xFFFFFF) >= data.nHandleSlots) continue;
        data.pHandleTable[s.handle & 0xFFFFFF].pSymbol = s.pSymbol;
    }
}

}  // namespace

// Handles are built from the current symbolVersion, so a fresh download must raise the version
// before it calls this.
void WatchServerCalls::SetUpPool0(CQelWatchServerR3& server, OxQelSymbolData* data) {
    QelDynSymbolPool& pool = data->pools[0];
    const uint32_t base = (uint32_t{server.symbolVersion} << 24) | kQelHandleDynamic;
    for (uint32_t i = 0; i < pool.count; ++i) {
        pool.entries[i].handle = base | i;
        pool.pointers[i] = &pool.entries[i];
    }
}

// Takes ownership of data: past the null check the caller's pointer is cleared, and the table is
// either installed or freed, whatever is returned. The steps that can refuse the table come before
// pSymbolData is replaced, except for the work buffer of an online change.
uint32_t CQelWatchServerR3::QelSymbolDownload(OxQelSymbolData*& data) {
    if (data == nullptr) return kQelErrInvalidData;
    OxQelSymbolData* fresh = data;
    data = nullptr;
    OxQelSymbolData* old = pSymbolData;
    // An online change needs a table to change; without one it is a fresh download.
    const bool online = fresh->nUsedDynSymbols != 0 && old != nullptr;
    // Planning works on a copy of the counter, so a refused online change uses up no numbers.
    uint32_t counter = handleCounter;
    if (online && !PlanOnlineChange(*old, *fresh, symbolVersion, counter)) {
        Report(*this, kReportError, "CQelWatchServerR3::QelSymbolDownload, no more handles!");
        FreeSymbolData(fresh);
        return kQelErrNoMoreHandles;
    }
    // Where clients may not write is known before the table serves its first request.
    if (!WatchServerCalls::BuildRanges(*this, *fresh)) {
        Report(*this, kReportError,
               "CQelWatchServerR3::QelSymbolDownload, no memory for the protected ranges!");
        FreeSymbolData(fresh);
        return kQelErrNoMemory;
    }

    downloadActive = true;
    pSymbolData = fresh;
    // The entries on both lists belong to the old table's pools, which are freed below. The
    // invalid ones are kept in carried, for an online change to rebind.
    freeList.first = nullptr;
    QelDynSymbolList carried = invalidList;
    invalidList.first = nullptr;
    nInvalidDynSymbols = 0;
    // The count of entries in use starts again with the new pool, when it has entries.
    if (fresh->pools[0].count != 0) nUsedDynSymbols = 0;
    for (uint32_t i = 0; i < fresh->pools[0].count; ++i) {
        PushBack(freeList, &fresh->pools[0].entries[i]);
    }

    if (fresh->nSymbols != 0 && !online) {
        // A new version gives the new handles a different top byte from those of the previous
        // table. Zero is skipped when the version wraps.
        if (++symbolVersion == 0) symbolVersion = 1;
        SafeSymbolVersionToRegistry();
        handleCounter = 0;
        for (uint32_t i = 0; i < fresh->nSymbols; ++i) {
            fresh->pSymbolArray[i].handle = (uint32_t{symbolVersion} << 24) + handleCounter++;
        }
        FillHandleTable(*fresh);
        WatchServerCalls::SetUpPool0(*this, fresh);
        int64_t now = 0;
        QelGetTime(now);
        RefreshWatchList0(now);
    } else if (fresh->nSymbols != 0) {
        handleCounter = counter;
        FillHandleTable(*fresh);
        WatchServerCalls::SetUpPool0(*this, fresh);
        auto* work = static_cast<QelDynSymbolArrayEntry*>(
            QelAlloc(sizeof(QelDynSymbolArrayEntry) * kRebindBufferEntries));
        // The lists are already reset and the new table is in place, so there is no way back to
        // the old one: both are freed and the server is left without symbols.
        if (work == nullptr) {
            Report(*this, kReportError, "CQelWatchServerR3::QelSymbolDownload2, failed!");
            FreeSymbolData(old);
            FreeSymbolData(pSymbolData);
            WatchServerCalls::DropRanges(*this);
            freeList.first = invalidList.first = nullptr;
            nUsedDynSymbols = nInvalidDynSymbols = 0;
            downloadActive = false;
            return kQelErrNoMemory;
        }
        // Rebinding reads the old table and the carried entries, so the old table may be freed
        // only after it.
        WatchServerCalls::RebindDynamicHandles(*this, old, carried, work);
        QelFree(work);
    }
    FreeSymbolData(old);
    downloadActive = false;
    return 0;
}

// The version is kept, so the next fresh download raises it again. With pSymbolData null, the next
// table counts as fresh even if its header asks for an online change.
void CQelWatchServerR3::QelClearSymbols() {
    FreeSymbolData(pSymbolData);
    WatchServerCalls::DropRanges(*this);
    handleCounter = 0;
    freeList.first = invalidList.first = nullptr;
    nUsedDynSymbols = 0;
    nInvalidDynSymbols = 0;
}
