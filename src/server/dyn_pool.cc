// Growth of the dynamic-entry pools: a request to the router's port 1, which grants a pool by
// number and size; the entries are allocated here and the grant number kept for the release.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <cstring>

#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

constexpr uint32_t kPoolIndexGroup = 4;

// The search starts at 1, so growth never fills slot 0. Taking the lowest empty slot keeps the
// used pools contiguous, which the lookup by handle relies on when it stops at the first empty
// one.
int FirstEmptySlot(const OxQelSymbolData& data) {
    for (unsigned k = 1; k < kQelDynSymbolPools; ++k) {
        if (data.pools[k].count == 0) return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

// Only sends the request; the new entries exist once QelReadCon has handled the answer. One
// request at most is outstanding.
void CQelWatchServerR3::QelIncreaseDynSymPool() {
    if (poolRequestPending || pSymbolData == nullptr) return;
    if (FirstEmptySlot(*pSymbolData) < 0) {
        Report(*this, kReportWarning, "CQelWatchServerR3::QelIncreaseDynSymPool no pool available");
        return;
    }
    const uint32_t have = pSymbolData->nDynSymbols;
    // Asks for four times the present count, up to the limit: 1000 entries request 4000 more,
    // giving 5000 in all. The result is 0 with an empty table or at the limit.
    const uint32_t n = std::min(kQelMaxDynSymbols - have, 4 * have);
    if (n == 0) return;
    Report(*this, kReportWarning, "CQelWatchServerR3::QelIncreaseDynSymPool Req nNewDynSymbols(%d)",
           static_cast<int32_t>(n));
    RovAddr_ router = kRouterPort1;
    // Set before sending, so that an answer arriving while QelReadReq still runs is recognised as
    // the pool's and not passed to the base class.
    poolRequestPending = true;
    if (QelReadReq(router, kQelPoolInvokeId, kPoolIndexGroup, n * kQelPoolBytesPerEntry, 8) != 0) {
        poolRequestPending = false;
    }
}

void CQelWatchServerR3::QelReadCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                   void* data) {
    // Only the router's own port answers a pool request, and only while one is outstanding.
    if (id != kQelPoolInvokeId || addr != kRouterPort1 || !poolRequestPending) {
        CQel::QelReadCon(addr, id, result, len, data);
        return;
    }
    // Cleared ahead of the checks, so a failed answer also leaves the way open for a later
    // request.
    poolRequestPending = false;
    if (result != 0 || len != 8 || data == nullptr) {
        Report(*this, kReportError,
               "CQelWatchServerR3::QelIncreaseDynSymPool Con Failed! Result(%d), cbLength(%d)",
               static_cast<int32_t>(result), static_cast<int32_t>(len));
        return;
    }
    Report(*this, kReportInfo, "CQelWatchServerR3::QelIncreaseDynSymPool Con");
    // The eight bytes are two little-endian words: the grant number, then the granted size in
    // bytes.
    const uint32_t grant = le::Load32(data);
    const uint32_t granted = le::Load32(static_cast<uint8_t*>(data) + 4);
    const int slot = pSymbolData != nullptr ? FirstEmptySlot(*pSymbolData) : -1;
    // Never more entries than were asked for, which dynamic handles can number.
    const uint32_t have = pSymbolData != nullptr ? pSymbolData->nDynSymbols : 0;
    const uint32_t count =
        pSymbolData != nullptr
            ? std::min({granted / kQelPoolBytesPerEntry, kQelMaxDynSymbols - have, 4 * have})
            : 0;
    // One block holds the entries followed by their pointer array. The product is formed in 64
    // bits so that a size too large for QelAlloc is noticed instead of wrapping.
    const uint64_t bytes =
        uint64_t{count} * (sizeof(QelDynSymbolArrayEntry) + sizeof(QelDynSymbolArrayEntry*));
    void* memory = nullptr;
    if (slot >= 0 && count != 0 && bytes <= UINT32_MAX) {
        memory = QelAlloc(static_cast<uint32_t>(bytes));
    }
    // No free slot, a count of zero and a failed allocation all end here, and the grant goes back
    // because no pool will record it.
    if (memory == nullptr) {
        WatchServerCalls::ReleasePoolGrant(*this, grant);
        return;
    }
    std::memset(memory, 0, bytes);
    QelDynSymbolPool& pool = pSymbolData->pools[slot];
    pool.entries = static_cast<QelDynSymbolArrayEntry*>(memory);
    pool.pointers = reinterpret_cast<QelDynSymbolArrayEntry**>(pool.entries + count);
    pool.count = count;
    pool.grant = grant;
    // Numbering continues at the old nDynSymbols, with the symbol version in the top byte. The
    // total is therefore raised only after the loop.
    const uint32_t base =
        ((uint32_t{symbolVersion} << 24) | kQelHandleDynamic) + pSymbolData->nDynSymbols;
    for (uint32_t i = 0; i < count; ++i) {
        pool.entries[i].handle = base + i;
        pool.pointers[i] = &pool.entries[i];
        PushBack(freeList, &pool.entries[i]);
    }
    pSymbolData->nDynSymbols += count;
}

// Ends the outstanding request by playing its answer locally. The length of 0 fails the check for
// 8 bytes, so this counts as a failure even when result is 0.
void CQelWatchServerR3::QelEndPendingRequests(uint32_t result) {
    if (!poolRequestPending) return;
    RovAddr_ router = kRouterPort1;
    QelReadCon(router, kQelPoolInvokeId, result, 0, nullptr);
}

void CQelWatchServerR3::QelWriteCon(RovAddr_& addr, uint32_t id, uint32_t result) {
    if (id == kQelPoolInvokeId && addr == kRouterPort1) return;
    CQel::QelWriteCon(addr, id, result);
}
