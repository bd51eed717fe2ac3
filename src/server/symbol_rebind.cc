// Rebinding of dynamic handles in an online change: each handle made from the old table is
// named again from its old entries, looked up in the new table, and the new pool entry with the
// same handle takes the new resolution. A handle that cannot be bound goes to the invalid list.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

// The fields a rebound entry takes from the new resolution.
void TakeResolution(QelDynSymbolArrayEntry* to, const QelDynSymbolArrayEntry& from) {
    to->pSymbolArrayEntry = from.pSymbolArrayEntry;
    to->iGroup = from.iGroup;
    to->iOffs = from.iOffs;
    to->pDatatype = from.pDatatype;
    to->size = from.size;
    to->nameLength = from.nameLength;
    to->elementCount = from.elementCount;
    to->elementSize = from.elementSize;
    to->memberPath = from.memberPath;
    to->memberPathRadix = from.memberPathRadix;
}

// A clean entry with its handle and a carried reference count.
void Reset(QelDynSymbolArrayEntry* e, uint32_t refCount) {
    const uint32_t handle = e->handle;
    *e = QelDynSymbolArrayEntry{};
    e->handle = handle;
    e->refCount = refCount;
    LinkSelf(e);
}

}  // namespace

void WatchServerCalls::RebindDynamicHandles(CQelWatchServerR3& server, OxQelSymbolData* old,
                                            QelDynSymbolList carried,
                                            QelDynSymbolArrayEntry* work) {
    // Takes the free entry of the new pools that has the handle of an old entry.
    auto takeSameHandle = [&](const QelDynSymbolArrayEntry* oldEntry) -> QelDynSymbolArrayEntry* {
        QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(oldEntry->handle);
        if (e == nullptr || e->refCount != 0) return nullptr;
        Unlink(server.freeList, e);
        ++server.nUsedDynSymbols;
        Reset(e, oldEntry->refCount);
        return e;
    };

    char name[512];
    for (uint32_t i = 0; i < old->nSymbols; ++i) {
        QelSymbolArrayEntry& oldSymbol = old->pSymbolArray[i];
        while (QelDynSymbolArrayEntry* oldHead = PopFront(oldSymbol.dynList)) {
            unsigned count = 0;
            const uint32_t length = server.QelGenerateSymbolName(
                oldHead, name, sizeof name, old->pDatatypeArray, old->nDatatypes);
            if (length != 0) {
                uint32_t error = kQelErrSymbolNotFound;
                const uint32_t handle = server.QelSearchSymbol(name, length, error);
                if ((handle & kQelHandleDynamic) != 0) {
                    const QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(handle);
                    // A chain longer than the work buffer cannot be carried over.
                    if (e != nullptr && ChainLength(e) <= kRebindBufferEntries) {
                        for (; e != nullptr; e = e->next) work[count++] = *e;
                    }
                    (void)server.QelReleaseHandle(handle);
                } else if (handle == 0) {
                    Report(server, kReportWarning,
                           "CQelWatchServerR3::QelSymbolDownload2 (Online Change) Symbol '%s' "
                           "removed",
                           name);
                } else {
                    Report(server, kReportWarning,
                           "CQelWatchServerR3::QelSymbolDownload2 (Online Change) Symbol '%s' "
                           "changed from dynamic to static",
                           name);
                }
            }

            QelDynSymbolArrayEntry* head = takeSameHandle(oldHead);
            if (head == nullptr) continue;
            bool holds = count >= 1 && ChainLength(oldHead) == count &&
                         work[0].pSymbolArrayEntry != nullptr && work[0].size == oldHead->size;
            if (count >= 1) TakeResolution(head, work[0]);
            QelDynSymbolArrayEntry* previous = head;
            const QelDynSymbolArrayEntry* oldChained = oldHead->next;
            for (unsigned w = 1; w < count && oldChained != nullptr && holds;
                 ++w, oldChained = oldChained->next) {
                QelDynSymbolArrayEntry* e = takeSameHandle(oldChained);
                holds = e != nullptr && work[w].size == oldChained->size;
                if (e == nullptr) break;
                TakeResolution(e, work[w]);
                e->chained = true;
                previous->next = e;
                previous = e;
            }
            if (holds) {
                PushFront(head->pSymbolArrayEntry->dynList, head);
            } else {
                head->pSymbolArrayEntry = nullptr;
                GiveBackChain(server, head->next);
                head->next = nullptr;
                PushBack(server.invalidList, head);
                ++server.nInvalidDynSymbols;
            }
        }
    }

    while (QelDynSymbolArrayEntry* oldInvalid = PopFront(carried)) {
        if (QelDynSymbolArrayEntry* e = takeSameHandle(oldInvalid)) {
            PushBack(server.invalidList, e);
            ++server.nInvalidDynSymbols;
        }
    }
}
