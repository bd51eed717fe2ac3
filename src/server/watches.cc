// Watches of the symbol and watch server: registration and removal of notifications, the watch
// lists of the tasks, their updates, and the reaction to notifications that came back
// undelivered.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <memory>
#include <new>

#include "oxqel/internal/registry_keys.h"
#include "platform/free_memory.h"
#include "server/protected_ranges.h"
#include "server/watch_client.h"
#include "server/watch_entry.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

constexpr uint32_t kDefaultMinWatchSize = 4096;

// The list of a task-driven mode: the task index plus 1, so that the index 0xFFFFFFFF names list
// 0, the one refreshed after a download.
uint64_t ListOfRegistration(const QelNotificationAttrib& attrib) {
    if (attrib.transMode == kQelWatchTaskCycle || attrib.transMode == kQelWatchTaskOnChange) {
        return static_cast<uint32_t>(attrib.cycleTime + 1);
    }
    return 1;
}

}  // namespace

void CQelWatchServerR3::QelAddDeviceNotificationInd(RovAddr_& addr, uint32_t id,
                                                    uint32_t indexGroup, uint32_t indexOffset,
                                                    QelNotificationAttrib attrib) {
    uint32_t handle = 0;
    uint32_t result = 0;
    if (indexGroup == kQelIgSymVersion) {
        result = QelAddWatch(addr, id, kQelIgSymVersion, indexOffset, attrib, handle, 0, 0);
    } else if (indexGroup == kQelIgSymValueByHandle) {
        uint32_t elementCount = 0;
        uint32_t elementSize = 0;
        result =
            WatchServerCalls::CheckWatchedHandle(*this, indexOffset, elementCount, elementSize);
        if (result == 0) {
            result = QelAddWatch(addr, id, kQelIgSymValueByHandle, indexOffset, attrib, handle,
                                 elementCount, elementSize);
        }
    } else {
        CQel::QelAddDeviceNotificationInd(addr, id, indexGroup, indexOffset, attrib);
        return;
    }
    if (result != 0) handle = 0;
    QelAddDeviceNotificationRes(addr, id, result, handle);
}

uint32_t WatchServerCalls::CheckWatchedHandle(CQelWatchServerR3& server, uint32_t handle,
                                              uint32_t& elementCount, uint32_t& elementSize) {
    if (server.pSymbolData == nullptr) return kQelErrSymbolNotFound;
    if ((handle >> 24) != server.symbolVersion) return kQelErrSymbolVersionInvalid;
    if ((handle & kQelHandleDynamic) == 0) {
        return (handle & kQelHandleIndexMask) >= server.pSymbolData->nHandleSlots
                   ? kQelErrInvalidIndexOffset
                   : 0;
    }
    const QelDynSymbolArrayEntry* entry = server.QelGetDynSymbolArrayEntry(handle);
    // An entry inside a chain belongs to its head; its handle was never handed out.
    if (entry == nullptr || entry->refCount == 0 || entry->chained) {
        return kQelErrInvalidIndexOffset;
    }
    if (entry->pSymbolArrayEntry == nullptr) return kQelErrSymbolNotActive;
    elementCount = entry->elementCount;
    elementSize = entry->elementSize;
    return 0;
}

void CQelWatchServerR3::QelDelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t handle) {
    QelDelDeviceNotificationRes(addr, id, QelRemoveWatch(addr, handle));
}

namespace {

// The memory of clients that went is handed back to the system once they held this much.
constexpr uint64_t kReturnAfter = 1u << 20;

}  // namespace

void CQelWatchServerR3::QelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result) {
    // A port or node that is gone is gone for every list; so is a client whose probe came back
    // with anything but a full mailbox, which tells only that it is busy.
    const bool gone = result == kRovErrTargetPortNotFound ||
                      result == kRovErrTargetMachineNotFound || result == kRovErrNoLinkToNode;
    if (id == kQelWatchProbeInvokeId) {
        if (result != kRovErrMailboxFull) WatchServerCalls::DropWatchClient(*this, addr);
        return;
    }
    if (gone) {
        WatchServerCalls::DropWatchClient(*this, addr);
        return;
    }
    for (uint32_t list = 0; list < nWatchClients; ++list) {
        size_t index = 0;
        CQelWatchClient* client = watchClients[list]->Find(addr, &index);
        if (client == nullptr) continue;
        if (!client->KeepAfterUndelivered(result))
            WatchServerCalls::ForgetWatchClient(*this, *watchClients[list], index);
        return;
    }
}

void WatchServerCalls::DropWatchClient(CQelWatchServerR3& server, const RovAddr_& addr) {
    for (uint32_t list = 0; list < server.nWatchClients; ++list) {
        size_t index = 0;
        if (server.watchClients[list]->Find(addr, &index) != nullptr) {
            ForgetWatchClient(server, *server.watchClients[list], index);
        }
    }
}

void WatchServerCalls::ForgetWatchClient(CQelWatchServerR3& server, CQelWatchClients& list,
                                         size_t index) {
    WatchServerState* state = server.serverState.get();
    const CQelWatchClient& client = list[index];
    if (state)
        state->forgottenBytes += client.HeapBytes() + client.EntryCount() * sizeof(CQelWatchEntry);
    list.Remove(index);
    if (state && state->forgottenBytes >= kReturnAfter) {
        platform::ReturnFreeMemory();
        state->forgottenBytes = 0;
    }
}

uint32_t WatchServerCalls::CheckWatchBounds(CQelWatchServerR3& server, const RovAddr_& addr,
                                            uint64_t bytes) {
    if (server.nWatches + 1 > server.maxWatches ||
        server.watchBytes + bytes > server.maxWatchBytes) {
        return kQelErrTooManyWatches;
    }
    uint64_t held = 0;
    uint64_t heldBytes = 0;
    for (uint32_t list = 0; list < server.nWatchClients; ++list) {
        if (const CQelWatchClient* c = server.watchClients[list]->Find(addr)) {
            held += c->EntryCount();
            heldBytes += c->HeapBytes();
        }
    }
    return held + 1 > server.maxWatchesPerClient ||
                   heldBytes + bytes > server.maxWatchBytesPerClient
               ? kQelErrTooManyWatches
               : 0;
}

uint32_t CQelWatchServerR3::QelAddWatch(RovAddr_& addr, uint32_t invokeId, uint32_t iGroup,
                                        uint32_t iOffs, QelNotificationAttrib attrib,
                                        uint32_t& handle, uint32_t elementCount,
                                        uint32_t elementSize) {
    handle = 0;
    if (watchClients == nullptr) return kQelErrNotInitialized;
    const uint64_t list = ListOfRegistration(attrib);
    if (list >= nWatchClients) return kQelErrInvalidParamValues;
    CQelWatchClients& clients = *watchClients[list];

    CQelWatchClient* client = clients.Find(addr);
    const bool created = client == nullptr;
    uint32_t watchSize = 0;
    if (created) {
        watchSize = std::max(attrib.dataLength, minWatchSize);
        if (watchSize == 0 || watchSize > kQelMaxWatchSize) return kQelErrWatchSizeTooBig;
    } else {
        if (attrib.dataLength == 0 || attrib.dataLength > kQelMaxWatchSize) {
            return kQelErrWatchSizeTooBig;
        }
        watchSize = std::max(client->WatchSize(), attrib.dataLength);
    }
    // What the registration adds: a buffer or its growth, and the copy of an on-change value.
    const bool onChange =
        attrib.transMode == kQelWatchServerOnChange || attrib.transMode == kQelWatchTaskOnChange;
    uint64_t bytes = created ? uint64_t{watchSize} + kQelWatchStreamOverhead
                             : uint64_t{watchSize} - client->WatchSize();
    if (onChange) {
        bytes +=
            CQelWatchValueCopy::HeapSizeOf(std::min(std::max(attrib.dataLength, 1u), watchSize));
    }
    if (const uint32_t r = WatchServerCalls::CheckWatchBounds(*this, addr, bytes); r != 0) return r;
    if (created) {
        std::unique_ptr<CQelWatchClient> made = CQelWatchClient::Create(addr, this, watchSize);
        if (!made) return kQelErrNoMemory;
        client = made.get();
        if (!clients.Add(std::move(made))) return kQelErrNoMemory;
    } else if (!client->GrowTo(attrib.dataLength)) {
        return kQelErrWatchSizeTooBig;
    }

    // 0 is never a handle, and -1 marks a free watch.
    const uint32_t unique = GetUniqueHandle();
    uint32_t result = unique == 0 || static_cast<int32_t>(unique) == kQelWatchFreeHandle
                          ? kQelErrNoMoreHandles
                          : client->AddEntry(static_cast<int32_t>(unique), invokeId, iGroup, iOffs,
                                             attrib, elementCount, elementSize);
    if (result != 0) {
        // A client made for this registration goes with it.
        if (created) clients.Remove(clients.Count() - 1);
        return result;
    }
    handle = unique;
    return 0;
}

uint32_t CQelWatchServerR3::QelRemoveWatch(RovAddr_& addr, uint32_t handle) {
    if (watchClients == nullptr) return kQelErrNotInitialized;
    for (uint32_t list = 0; list < nWatchClients; ++list) {
        size_t clientIndex = 0;
        size_t entryIndex = 0;
        CQelWatchClient* client = watchClients[list]->Find(addr, &clientIndex);
        if (client == nullptr || !client->FindEntry(handle, entryIndex)) continue;
        client->RemoveEntry(entryIndex);
        if (client->EntryCount() == 0) watchClients[list]->Remove(clientIndex);
        return 0;
    }
    return kQelErrNotifyHandleInvalid;
}

uint32_t CQelWatchServerR3::GetTimeBase() { return timeBase; }

void CQelWatchServerR3::SetTimeBase(uint32_t value) { timeBase = value; }

uint32_t CQelWatchServerR3::QelGetWatchCycleTime() { return 0; }

uint32_t CQelWatchServerR3::InitWatchServer(uint32_t base, unsigned int nLists) {
    if (watchClients != nullptr) return 0;
    const uint32_t result = IncreaseWatchServerLists(nLists);
    if (result != 0) return result;
    nextNotificationHandle = 1;
    timeBase = base;
    return 0;
}

uint32_t CQelWatchServerR3::IncreaseWatchServerLists(unsigned int nLists) {
    const uint64_t wanted = uint64_t{nLists} + 1;
    if (wanted <= nWatchClients) return 0;
    if (wanted > UINT32_MAX) return kQelErrNoMemory;
    const auto count = static_cast<uint32_t>(wanted);
    auto** lists = new (std::nothrow) CQelWatchClients*[count];
    if (lists == nullptr) return kQelErrNoMemory;
    std::copy(watchClients, watchClients + nWatchClients, lists);
    for (uint32_t i = nWatchClients; i < count; ++i) {
        lists[i] = new (std::nothrow) CQelWatchClients;
        if (lists[i] != nullptr) continue;
        for (uint32_t made = nWatchClients; made < i; ++made) delete lists[made];
        delete[] lists;
        return kQelErrNoMemory;
    }
    delete[] watchClients;
    watchClients = lists;
    nWatchClients = count;
    return 0;
}

uint32_t CQelWatchServerR3::ShutdownWatchServer() {
    WatchServerCalls::DeleteWatchLists(*this);
    nextNotificationHandle = 1;
    FreeSymbolData(pSymbolData);
    WatchServerCalls::DropRanges(*this);
    freeList.first = nullptr;
    invalidList.first = nullptr;
    nUsedDynSymbols = 0;
    nInvalidDynSymbols = 0;
    return 0;
}

uint32_t CQelWatchServerR3::QelUpdateWatches(int64_t time, unsigned int list) {
    if (downloadActive) return kQelErrDeviceBusy;
    // "List beyond the lists" comes before "lists missing": without lists every task lies
    // beyond them, and lists that exist are never missing one.
    if (uint64_t{list} + 1 >= nWatchClients) return kQelErrInvalidParamValues;
    CQelWatchClients& clients = *watchClients[list + 1];
    // List 0 has no task of its own: its clients are asked after with the first task's.
    CQelWatchClients* unsampled = list == 0 ? watchClients[0] : nullptr;
    if (clients.Count() == 0 && (unsampled == nullptr || unsampled->Count() == 0)) return 0;
    if (time == 0) QelGetTime(time);
    clients.Update(time);
    // A client whose port went hears nothing from an on-change watch of a constant: asked after
    // when idle, it is dropped once the router answers that it is gone.
    clients.ProbeIdle(time);
    if (unsampled != nullptr) unsampled->ProbeIdle(time);
    return 0;
}

void CQelWatchServerR3::RefreshWatchList0(int64_t time) {
    if (watchClients != nullptr) watchClients[0]->Update(time);
}

int CQelWatchServerR3::IsWatchClientRegistered(const RovAddr_& addr) {
    for (uint32_t list = 0; list < nWatchClients; ++list) {
        if (watchClients[list]->Find(addr) != nullptr) return 1;
    }
    return 0;
}

uint32_t CQelWatchServerR3::GetUniqueHandle() { return nextNotificationHandle++; }

uint32_t WatchServerCalls::ReadMinWatchSize() {
    uint32_t size = 0;
    if (!ReadMinQelWatchSize(size)) return kDefaultMinWatchSize;
    return std::max(size, kDefaultMinWatchSize);
}

void WatchServerCalls::DeleteWatchLists(CQelWatchServerR3& server) {
    for (uint32_t list = 0; list < server.nWatchClients; ++list) delete server.watchClients[list];
    delete[] server.watchClients;
    server.watchClients = nullptr;
    server.nWatchClients = 0;
}
