// Internal: the watch server's own work behind its operations and the state no derived server
// sees. The watch lists (server/watches.cc), the table and its dynamic entries
// (symbol_download.cc, dyn_entries.cc, symbol_rebind.cc), the index groups (index_groups.cc and
// its companions name_services.cc, sum_up.cc, value_access.cc) and what clients may do
// (client_rules.cc). A friend of CQelWatchServerR3.
#pragma once

#include <oxqel/watch.h>

#include <cstddef>
#include <cstdint>

#include "server/protected_ranges.h"

namespace oxqel {

// What the server keeps for itself, one per server.
struct WatchServerState {
    uint64_t forgottenBytes = 0;   // held by clients that went since memory was last given back
    bool clientDownloads = false;  // downloads by clients allowed
    ProtectedRanges ranges;        // of the held table; of none (Table() null) until one is held
};

struct WatchServerCalls {
    // Watch lists (server/watches.cc).
    // The store's MinQelWatchSize, at least 4096.
    static uint32_t ReadMinWatchSize();
    // Releases every watch list with its clients, without sending.
    static void DeleteWatchLists(CQelWatchServerR3& server);
    // Removes the clients of addr from every list, with their watches.
    static void DropWatchClient(CQelWatchServerR3& server, const RovAddr_& addr);
    // Removes a client of a list that is gone; once such clients held much, their memory goes
    // back to the system.
    static void ForgetWatchClient(CQelWatchServerR3& server, CQelWatchClients& list, size_t index);
    // 0 when the client of addr may take one more registration that adds bytes to what it holds,
    // else 0x72F.
    static uint32_t CheckWatchBounds(CQelWatchServerR3& server, const RovAddr_& addr,
                                     uint64_t bytes);
    // The checks of a handle that a notification is registered on (index group 0xF005); 0 with
    // the whole-array element count and size of a dynamic handle, or the error to answer.
    static uint32_t CheckWatchedHandle(CQelWatchServerR3& server, uint32_t handle,
                                       uint32_t& elementCount, uint32_t& elementSize);

    // The table and its dynamic entries.
    // Releases a table and the memory of its pools, without telling the router.
    static void ReleaseSymbolDataLocally(CQelWatchServerR3& server, OxQelSymbolData*& data);
    // Gives pool 0 of a new table its handles and puts its entries on the free list.
    static void SetUpPool0(CQelWatchServerR3& server, OxQelSymbolData* data);
    // Carries the dynamic handles of old over to the installed table after an online change;
    // carried are the entries that were on the invalid list; work holds kRebindBufferEntries.
    static void RebindDynamicHandles(CQelWatchServerR3& server, OxQelSymbolData* old,
                                     QelDynSymbolList carried, QelDynSymbolArrayEntry* work);
    // Takes an entry off the free list for the parse of a name of root (null inside a
    // dereference); null with error 0x716 when the list is empty.
    static QelDynSymbolArrayEntry* TakeDynEntry(CQelWatchServerR3& server,
                                                QelSymbolArrayEntry* root, uint32_t& error,
                                                bool forArray);
    // Gives every entry of a chain back to the free list.
    static void GiveBackChain(CQelWatchServerR3& server, QelDynSymbolArrayEntry* head);
    // Tells the router's port 1 that a pool grant ends.
    static void ReleasePoolGrant(CQelWatchServerR3& server, uint32_t grant);
    // A download of len received bytes (index group 0xF00D): 0 or the code to answer.
    static uint32_t Download(CQelWatchServerR3& server, uint32_t len, void* data);

    // Index groups (server/index_groups.cc and its companions).
    // A handle's value as the index-group services and the value-access operations see it.
    struct HandleValue {
        QelSymbolEntry* root = nullptr;  // the symbol, or the root symbol of a dynamic handle
        QelDynSymbolArrayEntry* entry = nullptr;  // the head of a dynamic handle
        uint8_t* address = nullptr;               // null when the value cannot be resolved
        uint32_t size = 0;
        uint32_t iGroup = 0;  // where a value without pointer chain lies: its index group
        uint32_t iOffs = 0;   // and offset
        bool bit = false;
        unsigned bitNumber = 0;
        bool chained = false;
    };
    // The checks of a handle (0x710, 0x711, 0x703, 0x722) and the address of its value (null
    // when it cannot be resolved; a pointer chain that meets null: 0x704).
    static uint32_t LocateHandle(CQelWatchServerR3& server, uint32_t handle, HandleValue& value);
    // A read (0xF005, 0xF004) answered through the Res of command with the value of a handle.
    static void AnswerHandleValue(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                  uint16_t command, uint32_t handle, uint32_t wanted);
    // A write by handle (0xF005); setWatchValue: as QelSetWatchValue (a value without address
    // is 0x706, any nonzero byte sets a bit).
    static uint32_t WriteHandleValue(CQelWatchServerR3& server, uint32_t handle, uint32_t len,
                                     const void* data, bool setWatchValue);
    // Writes len bytes of data over a value that holds protected bytes, keeping those: the
    // ranges of its group, or the pointer members of its type behind a pointer.
    static uint32_t WriteAround(CQelWatchServerR3& server, const HandleValue& v,
                                const QelDatatypeEntry* type, ProtectedRanges& ranges, uint32_t len,
                                const void* data);
    // The Res of a Read or ReadWrite indication.
    static int Respond(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id, uint16_t command,
                       uint32_t result, uint32_t len, const void* data);
    static void ReadUploadInfo(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                               uint32_t indexGroup, uint32_t wanted);
    static void ReadHandleAddress(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                  uint32_t handle, uint32_t wanted);
    static uint32_t ReleaseByWrite(CQelWatchServerR3& server, uint32_t indexOffset, uint32_t len,
                                   const void* data);
    static void HandleByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                             uint32_t wanted, uint32_t len, void* name);
    static void ValueByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id, uint32_t wanted,
                            uint32_t len, void* name);
    static void InfoByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id, uint32_t wanted,
                           uint32_t len, void* name);
    static void SymbolEntryByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                  uint32_t wanted, uint32_t len, void* name);
    static void DatatypeByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                               uint32_t wanted, uint32_t len, void* name);
    static void SumUpRead(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                          uint32_t indexGroup, uint32_t indexOffset, uint32_t wanted, uint32_t len,
                          void* data);

    // What clients may do (server/client_rules.cc).
    // The protected ranges of the held table, made now when they are of another; 0x70A when no
    // memory (then ranges is null).
    static uint32_t RangesOfTable(CQelWatchServerR3& server, ProtectedRanges*& ranges);
    // Makes the ranges of a table about to be installed; false when no memory (the ranges held
    // stay).
    static bool BuildRanges(CQelWatchServerR3& server, const OxQelSymbolData& table);
    // Lets the ranges go with the table they were made for, and their memory.
    static void DropRanges(CQelWatchServerR3& server);
};

}  // namespace oxqel
