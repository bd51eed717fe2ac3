// Dynamic entries: taking them off the free list for a parse, giving them back, finding the entry
// of a handle across the pools, and the release of handles with reference counting.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

// Pops the front of the free list and resets the entry to a single reference on root. Released
// entries are pushed to the back, so a handle is reused only after the entries queued ahead of it.
QelDynSymbolArrayEntry* WatchServerCalls::TakeDynEntry(CQelWatchServerR3& server,
                                                       QelSymbolArrayEntry* root, uint32_t& error,
                                                       bool forArray) {
    QelDynSymbolArrayEntry* e = PopFront(server.freeList);
    if (e == nullptr) {
        error = kQelErrNoMoreHandles;
        Report(server, kReportError,
               forArray ? "CQelWatchServerR3::QelParseSymbol no more handles!"
                        : "CQelWatchServerR3::QelParseSymbol no more unused handles!");
        return nullptr;
    }
    // The handle encodes the entry's place in its pool, so it has to survive the reset that clears
    // the other fields.
    const uint32_t handle = e->handle;
    *e = QelDynSymbolArrayEntry{};
    e->handle = handle;
    LinkSelf(e);
    e->refCount = 1;
    e->pSymbolArrayEntry = root;
    ++server.nUsedDynSymbols;
    // Growth starts 100 entries early because the grant arrives later, through QelReadCon: with
    // 1000 entries the request goes out when the 900th is taken.
    if (server.nUsedDynSymbols + 100 >= server.pSymbolData->nDynSymbols)
        server.QelIncreaseDynSymPool();
    return e;
}

// Reads next before clearing the link, or the rest of the chain would be lost. It takes nothing
// off dynList or invalidList; QelReleaseHandle does that for the head itself.
void WatchServerCalls::GiveBackChain(CQelWatchServerR3& server, QelDynSymbolArrayEntry* head) {
    while (head != nullptr) {
        QelDynSymbolArrayEntry* next = head->next;
        head->refCount = 0;
        head->next = nullptr;
        head->chained = false;
        head->pSymbolArrayEntry = nullptr;
        PushBack(server.freeList, head);
        --server.nUsedDynSymbols;
        head = next;
    }
}

QelDynSymbolArrayEntry* CQelWatchServerR3::QelGetDynSymbolArrayEntry(uint32_t handle) {
    if (pSymbolData != nullptr) {
        uint32_t index = handle & kQelHandleIndexMask;
        // Indexes run on from pool to pool. With pools of 100 and 400 entries, index 250 passes
        // the first, becomes 150 and is found in the second.
        for (const QelDynSymbolPool& pool : pSymbolData->pools) {
            if (pool.count == 0) break;
            if (index < pool.count) return pool.pointers[index];
            index -= pool.count;
        }
    }
    Report(*this, kReportError,
           "CQelWatchServerR3::QelGetDynSymbolArrayEntry, Handle(0x%x), m_nDynSymbolPools(%d)\n",
           static_cast<int32_t>(handle),
           static_cast<int32_t>(pSymbolData != nullptr ? pSymbolData->nDynSymbols : 0));
    return nullptr;
}

uint32_t CQelWatchServerR3::QelReleaseHandle(uint32_t handle) {
    if ((handle & kQelHandleDynamic) == 0) return 0;
    if (pSymbolData == nullptr) return kQelErrSymbolNotActive;
    QelDynSymbolArrayEntry* e = QelGetDynSymbolArrayEntry(handle);
    // An entry inside a chain belongs to its head; only the head's handle was handed out.
    if (e == nullptr || e->refCount == 0 || e->chained) return kQelErrInvalidIndexOffset;
    if (--e->refCount > 0) return 0;

    WatchServerCalls::GiveBackChain(*this, e->next);
    // A head that still has its root is linked in that root's dynList. Without a root it is in
    // invalidList and counted in nInvalidDynSymbols, so list and counter change together.
    if (e->pSymbolArrayEntry != nullptr) {
        Unlink(e->pSymbolArrayEntry->dynList, e);
    } else {
        Unlink(invalidList, e);
        --nInvalidDynSymbols;
    }
    e->pSymbolArrayEntry = nullptr;
    e->next = nullptr;
    PushBack(freeList, e);
    --nUsedDynSymbols;
    return 0;
}
