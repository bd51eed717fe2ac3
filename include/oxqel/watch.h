// The symbol and watch server: a device-services server (CQel) that holds a downloaded table of
// named variables and their datatypes, hands out handles for names, serves values by index
// group, handle and name, and sends cyclic and on-change notifications to registered clients.
//
// The table travels as one download block: a QelSymbolUpAndDownloadHeader2, then the symbol
// entries, then the datatype entries, each a little-endian record with its strings inside. The
// server copies the block into one OxQelSymbolData allocation and reads the records in place
// through the accessors below; every record of a download is checked against the bytes received
// before it is used.
//
// Handles: bits 24-31 are the symbol version, bit 23 marks a dynamic handle (a name with indices,
// members or dereferences, backed by a QelDynSymbolArrayEntry from a pool), bits 0-22 index the
// handle table or the pools. 0 is never a handle.
//
// Threading: the server has no lock of its own. Downloads, uploads, name lookups, releases and
// registrations run on the thread that delivers indications; QelUpdateWatches runs on the task
// thread of a derived server, which must not update a list while registrations change it.
// QelLock and QelUnlock bracket value copies of more than 4 bytes and bit changes.
//
// Ownership: the server owns the symbol data block, its pools and the watch lists; pointers into
// them (symbol and datatype entries, dynamic entries) stay valid until the next download, clear or
// shutdown.
//
// Addresses on this 64-bit platform: the in-memory records hold native pointers. Pool memory is
// allocated here; the router's port 1 grants a pool by number and size, and the number stands
// where an address travels on the wire. Pointers followed through a pointer chain are pointers of
// this process (8 bytes). Every answer keeps its size on the wire.
#pragma once

#include <oxqel/byte_order.h>
#include <oxqel/export.h>
#include <oxqel/services.h>
#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class CQelLog;
namespace oxqel {
// The rules of the name parser; see src/server/symbol_parse.cc.
struct NameParse;
// The server's own work behind its operations, and what it keeps for itself; see
// src/server/watch_server_calls.h.
struct WatchServerCalls;
struct WatchServerState;
}  // namespace oxqel
// The watch lists, clients and entries; see src/server/watch_*.h.
class CQelWatchClients;
class CQelWatchClient;
class CQelWatchEntry;

// Start of a download (index group 0xF00D) and the short upload-information answer (0xF00F).
// 24 bytes, little-endian. Read received bytes with Read, which takes any alignment.
struct __attribute__((packed)) QelSymbolUpAndDownloadHeader2 {
    uint32_t nSymbols;         // symbol entries that follow
    uint32_t nSymSize;         // bytes of all symbol entries
    uint32_t nDatatypes;       // datatype entries
    uint32_t nDatatypeSize;    // bytes of all datatype entries
    uint32_t nMaxDynSymbols;   // download: wanted dynamic entries; upload: capacity of all pools
    uint32_t nUsedDynSymbols;  // download: 0 fresh, nonzero online change; upload: entries in use

    static QelSymbolUpAndDownloadHeader2 Read(const void* bytes) {
        QelSymbolUpAndDownloadHeader2 h;
        std::memcpy(&h, bytes, sizeof h);
        return h;
    }
    void Write(void* bytes) const { std::memcpy(bytes, this, sizeof *this); }
};
static_assert(sizeof(QelSymbolUpAndDownloadHeader2) == 24);

// One variable of the table. Strings are 8-bit, each followed by a zero that its length does not
// count; the name is stored in upper case. entryLength covers the strings and the GUID; symbol
// entries are walked by its low 16 bits.
struct __attribute__((packed)) QelSymbolEntry {
    uint32_t entryLength;
    uint32_t iGroup;
    uint32_t iOffs;  // a bit address when flags has kQelSymFlagBit
    uint32_t size;
    uint32_t dataType;  // type id
    uint16_t flags;
    uint16_t reserved;
    uint16_t nameLength;
    uint16_t typeLength;
    uint16_t commentLength;
    // name, type name, comment, then the 16-byte GUID with kQelSymFlagGuid.

    static constexpr size_t kFixedSize = 30;

    uint32_t EntryLength() const { return oxqel::le::Load32(&entryLength); }
    uint32_t Group() const { return oxqel::le::Load32(&iGroup); }
    uint32_t Offset() const { return oxqel::le::Load32(&iOffs); }
    uint32_t Size() const { return oxqel::le::Load32(&size); }
    uint32_t DataType() const { return oxqel::le::Load32(&dataType); }
    uint16_t Flags() const { return oxqel::le::Load16(&flags); }
    uint16_t NameLength() const { return oxqel::le::Load16(&nameLength); }
    uint16_t TypeLength() const { return oxqel::le::Load16(&typeLength); }
    uint16_t CommentLength() const { return oxqel::le::Load16(&commentLength); }
    const char* Name() const { return reinterpret_cast<const char*>(this) + kFixedSize; }
    const char* TypeName() const { return Name() + NameLength() + 1; }
    const char* Comment() const { return TypeName() + TypeLength() + 1; }
    // The type GUID; meaningful only with kQelSymFlagGuid.
    const uint8_t* Guid() const {
        return reinterpret_cast<const uint8_t*>(Comment() + CommentLength() + 1);
    }
    // Bytes the strings and the GUID need after the fixed part.
    size_t VariableSize() const;
};
static_assert(sizeof(QelSymbolEntry) == QelSymbolEntry::kFixedSize);

// One dimension of an array type, 8 bytes.
struct __attribute__((packed)) QelDatatypeArrayInfo {
    uint32_t lBound;    // lowest index; indices are compared as unsigned after subtracting it
    uint32_t elements;  // elements of the dimension; never 0 in a downloaded table

    uint32_t LBound() const { return oxqel::le::Load32(&lBound); }
    uint32_t Elements() const { return oxqel::le::Load32(&elements); }
};
static_assert(sizeof(QelDatatypeArrayInfo) == 8);

// One datatype, or one member of a structured datatype. After the fixed part: name, type string
// and comment (each with its zero), arrayDim QelDatatypeArrayInfo, subItems member entries (each
// a whole QelDatatypeEntry), then the 16-byte GUID with kQelTypeFlagGuid. Walked by all 32 bits
// of entryLength.
struct __attribute__((packed)) QelDatatypeEntry {
    uint32_t entryLength;
    uint32_t reserved1;
    uint32_t typeTag;  // bit kQelTypeTagAlign1 marks a type aligned to 1 byte
    uint32_t reserved2;
    uint32_t size;
    uint32_t offs;      // member: byte offset in the parent, a bit offset with kQelTypeFlagBit
    uint32_t dataType;  // type id
    uint32_t flags;
    uint16_t nameLength;
    uint16_t typeLength;
    uint16_t commentLength;
    uint16_t arrayDim;
    uint16_t subItems;

    static constexpr size_t kFixedSize = 42;

    uint32_t EntryLength() const { return oxqel::le::Load32(&entryLength); }
    uint32_t TypeTag() const { return oxqel::le::Load32(&typeTag); }
    uint32_t Size() const { return oxqel::le::Load32(&size); }
    uint32_t Offs() const { return oxqel::le::Load32(&offs); }
    uint32_t DataType() const { return oxqel::le::Load32(&dataType); }
    uint32_t Flags() const { return oxqel::le::Load32(&flags); }
    uint16_t NameLength() const { return oxqel::le::Load16(&nameLength); }
    uint16_t TypeLength() const { return oxqel::le::Load16(&typeLength); }
    uint16_t CommentLength() const { return oxqel::le::Load16(&commentLength); }
    uint16_t ArrayDim() const { return oxqel::le::Load16(&arrayDim); }
    uint16_t SubItems() const { return oxqel::le::Load16(&subItems); }
    const char* Name() const { return reinterpret_cast<const char*>(this) + kFixedSize; }
    const char* TypeString() const { return Name() + NameLength() + 1; }
    const char* Comment() const { return TypeString() + TypeLength() + 1; }
    const QelDatatypeArrayInfo* ArrayInfo() const {
        return reinterpret_cast<const QelDatatypeArrayInfo*>(Comment() + CommentLength() + 1);
    }
    // The first member; the next member starts EntryLength() bytes after each.
    const QelDatatypeEntry* FirstSubItem() const {
        return reinterpret_cast<const QelDatatypeEntry*>(ArrayInfo() + ArrayDim());
    }
    const QelDatatypeEntry* NextSibling() const {
        return reinterpret_cast<const QelDatatypeEntry*>(reinterpret_cast<const char*>(this) +
                                                         EntryLength());
    }
    // The type GUID behind the members; meaningful only with kQelTypeFlagGuid.
    const uint8_t* Guid() const;
    // The product of all dimensions' elements (1 for a type that is not an array).
    uint32_t ElementCount() const;
};
static_assert(sizeof(QelDatatypeEntry) == QelDatatypeEntry::kFixedSize);

struct QelDynSymbolArrayEntry;

// The head of a doubly linked circular list of dynamic entries; first is null when it is empty,
// so a zero-filled head is an empty list.
struct QelDynSymbolList {
    QelDynSymbolArrayEntry* first;
};

// One element of the datatype pointer array, in table order.
struct QelDatatypeArrayEntry {
    QelDatatypeEntry* pDatatype;
};

// Per symbol, in table order. The handle table holds copies at index handle & 0xFFFFFF, of which
// only pSymbol and pData are used.
struct QelSymbolArrayEntry {
    QelSymbolEntry* pSymbol;
    uint32_t handle;
    void* pData;               // the value; null until resolved through the index group
    QelDynSymbolList dynList;  // dynamic heads made from this symbol
};

// One slot of the handle table, at the low 24 bits of a static handle: the symbol it names and
// its value once resolved (a symbol array entry without what the table does not use, so that a
// large table costs 16 bytes a handle here instead of a whole entry's copy).
struct QelHandleSlot {
    QelSymbolEntry* pSymbol;
    void* pData;  // the value; null until resolved through the index group
};

// One element of a resolved name. Each entry is on exactly one list: the free list, the list of
// its root symbol, or the invalid list; a chained entry that is not a head is linked to itself.
struct QelDynSymbolArrayEntry {
    QelDynSymbolArrayEntry* pNextLink;
    QelDynSymbolArrayEntry* pPrevLink;
    uint32_t handle;  // fixed when the pool entry is set up
    void* pData;      // the value; null until resolved
    uint32_t iGroup;  // in a chained entry: kQelIgDerefPointer or kQelIgDerefReference
    uint32_t iOffs;   // in a chained entry: added to the pointer read from the previous entry
    uint32_t size;
    uint32_t nameLength;  // characters of the name the handle was made from; 0 when chained
    uint32_t refCount;
    QelSymbolArrayEntry* pSymbolArrayEntry;  // root symbol; null when it vanished
    QelDatatypeEntry* pDatatype;
    uint32_t elementCount;  // whole-array form, else 0
    uint32_t elementSize;
    uint32_t memberPathRadix;
    uint32_t memberPath;           // member indices taken, outermost level least significant
    QelDynSymbolArrayEntry* next;  // next entry of the chain
    bool chained;  // the entry follows another in a chain; its handle is not a client's
};

// One pool of dynamic entries: pool 0 lies in the symbol data block, pools 1 to 7 are allocated
// here after the router granted them.
struct QelDynSymbolPool {
    QelDynSymbolArrayEntry* entries;
    QelDynSymbolArrayEntry** pointers;
    uint32_t count;  // 0: the slot is empty
    uint32_t grant;  // the router's grant number; 0 for pool 0
};

inline constexpr unsigned kQelDynSymbolPools = 8;

// The symbol data of one download, in one zero-filled block from QelAllocSymbols. After this fixed
// part: the symbol bytes, 4 zero bytes, the datatype bytes, 4 zero bytes, the symbol array, the
// handle table, pool 0's entries, pool 0's pointer array, the datatype pointer array.
struct OxQelSymbolData {
    uint32_t nSymbols;
    uint32_t nSymSize;
    uint32_t nDatatypes;
    uint32_t nDatatypeSize;
    uint32_t nMaxDynSymbols;
    uint32_t nDynSymbols;      // capacity of all pools together
    uint32_t nPool0Size;       // capacity of the pool inside this block
    uint32_t nUsedDynSymbols;  // copy of the header field: nonzero selects online change
    uint8_t* pSymbols;
    uint8_t* pDatatypes;
    QelDatatypeArrayEntry* pDatatypeArray;
    QelSymbolArrayEntry* pSymbolArray;
    QelHandleSlot* pHandleTable;
    uint32_t nHandleSlots;  // entries of the handle table
    QelDynSymbolPool pools[kQelDynSymbolPools];
};

namespace oxqel {

// Served index groups.
inline constexpr uint32_t kQelIgSymHandleByName = 0xF003;
inline constexpr uint32_t kQelIgSymValueByName = 0xF004;
inline constexpr uint32_t kQelIgSymValueByHandle = 0xF005;
inline constexpr uint32_t kQelIgSymReleaseHandle = 0xF006;
inline constexpr uint32_t kQelIgSymInfoByName = 0xF007;
inline constexpr uint32_t kQelIgSymVersion = 0xF008;
inline constexpr uint32_t kQelIgSymEntryByName = 0xF009;
inline constexpr uint32_t kQelIgSymUpload = 0xF00B;
inline constexpr uint32_t kQelIgSymUploadInfo = 0xF00C;
inline constexpr uint32_t kQelIgSymDownload = 0xF00D;
inline constexpr uint32_t kQelIgDatatypeUpload = 0xF00E;
inline constexpr uint32_t kQelIgSymUploadInfo2 = 0xF00F;
inline constexpr uint32_t kQelIgDatatypeByName = 0xF011;
inline constexpr uint32_t kQelIgSymAddressByHandle = 0xF012;
inline constexpr uint32_t kQelIgSuccess1 = 0xF013;
inline constexpr uint32_t kQelIgDerefPointer = 0xF014;
inline constexpr uint32_t kQelIgSuccess2 = 0xF015;
inline constexpr uint32_t kQelIgDerefReference = 0xF016;
inline constexpr uint32_t kQelIgProperty = 0xF017;
inline constexpr uint32_t kQelIgSumUpRead = 0xF080;
inline constexpr uint32_t kQelIgCombinedWrite = 0xF081;  // served by the server bindings
inline constexpr uint32_t kQelIgCombinedReadWrite = 0xF082;
inline constexpr uint32_t kQelIgSumUpReadWithLengths = 0xF083;
inline constexpr uint32_t kQelIgCombinedRead = 0xF084;
inline constexpr uint32_t kQelIgClientRegistered = 0xF090;

// QelSymbolEntry::flags.
inline constexpr uint16_t kQelSymFlagBit = 0x0002;
inline constexpr uint16_t kQelSymFlagReference = 0x0004;
inline constexpr uint16_t kQelSymFlagGuid = 0x0008;
inline constexpr uint16_t kQelSymFlagReadOnly = 0x0020;

// QelDatatypeEntry::flags and typeTag.
inline constexpr uint32_t kQelTypeFlagAlias = 0x01;
inline constexpr uint32_t kQelTypeFlagTypeString = 0x02;
inline constexpr uint32_t kQelTypeFlagReference = 0x04;
inline constexpr uint32_t kQelTypeFlagBit = 0x20;
inline constexpr uint32_t kQelTypeFlagProperty = 0x40;
inline constexpr uint32_t kQelTypeFlagGuid = 0x80;
inline constexpr uint32_t kQelTypeTagAlign1 = 0x40000000;

inline constexpr size_t kQelGuidSize = 16;

// Handles.
inline constexpr uint32_t kQelHandleDynamic = 0x800000;
inline constexpr uint32_t kQelHandleIndexMask = 0x7FFFFF;
inline constexpr uint32_t kQelMaxDynSymbols = 0x800000;
// Longest name QelSearchSymbol takes.
inline constexpr unsigned kQelMaxSearchName = 529;
// Bytes of a pointer followed through a pointer chain in this process.
inline constexpr uint32_t kQelPointerSize = sizeof(void*);
// Bytes per dynamic entry asked of the router's port 1 when a pool grows.
inline constexpr uint32_t kQelPoolBytesPerEntry = 68;
// Invoke id of the pool requests to the router's port 1.
inline constexpr uint32_t kQelPoolInvokeId = 0xFE0000;
// Nested datatypes (members of members, elements of arrays) a table may hold.
inline constexpr unsigned kQelMaxTypeNesting = 64;
// Entries of one chain that the rebinding of an online change carries over; a longer chain
// leaves its handle inactive (0x722).
inline constexpr unsigned kRebindBufferEntries = 18;

// Net id of the loop-back address (255.255.0.0.0.0, port 0): answers to it are captured into
// the sub-results of a combined service instead of being sent. (The router's own name on a node,
// 127.0.0.1.1.1, is another thing: the local router.)
inline constexpr RovNetId_ kQelLoopbackNetId{{0xFF, 0xFF, 0, 0, 0, 0}};

}  // namespace oxqel

// One sub-request of a combined service (served by the bindings): the answer the server gives
// to the loop-back address under the sub-request's invoke id lands here.
struct QelSumUpSubResult {
    uint32_t result;  // 0x704 before the sub-request is handled
    uint32_t length;  // room before the sub-request; bytes returned after it
    void* data;       // where the returned bytes go
};

// The symbol and watch server. Bindings supply the three send operations of CQel and QelGetTime;
// derived servers map their index groups to memory in QelInterpretGroupOffsetLength. Every
// composite operation calls its parts through the virtual table. Error codes are returned, never
// thrown.
class OXQEL_API CQelWatchServerR3 : public CQel {
public:
    CQelWatchServerR3();
    CQelWatchServerR3(const CQelWatchServerR3&) = delete;
    CQelWatchServerR3& operator=(const CQelWatchServerR3&) = delete;
    // Releases the table, its pools and the watch lists; sends nothing (the binding is gone).
    ~CQelWatchServerR3() override;

    // Served index groups (the rest goes to CQel, which answers 0x701).
    void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len, void* data) override;
    void QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                    uint32_t len) override;
    void QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t readLength, uint32_t writeLength, void* data) override;
    void QelAddDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                     uint32_t indexOffset, QelNotificationAttrib attrib) override;
    void QelDelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t handle) override;
    // Answers to the loop-back address go to QelReadWriteSumUpRes; others to CQel.
    int QelWriteRes(RovAddr_& addr, uint32_t id, uint32_t result) override;
    int QelReadRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                   const void* data) override;
    int QelReadWriteRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                        const void* data) override;
    // Answers of the router's port 1 to pool requests (invoke id kQelPoolInvokeId).
    void QelWriteCon(RovAddr_& addr, uint32_t id, uint32_t result) override;
    void QelReadCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                    void* data) override;
    // A notification came back undelivered.
    void QelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result) override;

    // What clients may do. Every write and read-write a client sends passes QelCheckClientWrite
    // before any handler sees it (QelIndication asks it, and a binding's combined service asks it
    // for each sub-request with the requester of the whole); a refused one is answered with the
    // code and reaches no handler, also not a derived server's.
    //
    // Downloads of the table by clients (writes of index group 0xF00D) are off by default: a
    // server that builds its own table installs it with AllocSymbolData and QelSymbolDownload.
    // Once allowed, they are taken only from requesters on the server's own node
    // (QelGetOwnNetId). Refused with 0x701 while off, 0x723 from another node.
    void AllowClientDownloads(int allow);
    int ClientDownloadsAllowed();
    // 0 when requester may write length bytes at indexOffset of indexGroup; otherwise the code
    // to answer: a download as above; 0x723 for a write over the bytes of a symbol marked
    // read-only, or of a pointer or reference of the table (the group after an even group taken
    // as its bits); 0x70A when no memory was left to learn where those lie.
    uint32_t QelCheckClientWrite(const RovAddr_& requester, uint32_t indexGroup,
                                 uint32_t indexOffset, uint32_t length);
    // The net id of the node this server runs on; the bindings give their port's. This class
    // has no port and answers all zeros, which no requester counts as.
    virtual RovNetId_ QelGetOwnNetId();

    // Watches and value access, in slot order.
    // Registers a watch of addr on a value; handle is the new notification handle, 0 on failure.
    // Modes 3 and 4 go to list 1, modes 5 and 6 to list cycleTime + 1 (cycleTime 0xFFFFFFFF:
    // list 0, refreshed after each fresh download). Fails with 0x718 (no lists), 0x70B (no such
    // list), 0x717 (dataLength 0 on a known client, or a buffer beyond what a message carries),
    // 0x72F (beyond what the client, or all clients together, may hold: maxWatchesPerClient and
    // its companions), 0x716 (handles used up) or 0x70A.
    virtual uint32_t QelAddWatch(RovAddr_& addr, uint32_t invokeId, uint32_t iGroup, uint32_t iOffs,
                                 QelNotificationAttrib attrib, uint32_t& handle,
                                 uint32_t elementCount, uint32_t elementSize);
    // Removes the watch; a client without watches goes. 0x718 without lists, 0x714 when no
    // client of addr holds the handle.
    virtual uint32_t QelRemoveWatch(RovAddr_& addr, uint32_t handle);
    // Reads a value by index group into data; length is the room on entry.
    virtual uint32_t QelGetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t& length,
                                      void* data);
    virtual uint32_t QelSetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t length, void* data);
    // Property members (index group 0xF017); this class answers 0x701.
    virtual uint32_t QelGetWatchPropValue(uint32_t objectOffs, uint32_t propertyTag,
                                          uint32_t& length, void* data);
    virtual uint32_t QelSetWatchPropValue(uint32_t objectOffs, uint32_t propertyTag,
                                          uint32_t length, void* data);
    // 100-nanosecond intervals since 1 January 1601, universal time; supplied by the binding.
    virtual void QelGetTime(int64_t& time) = 0;
    virtual uint32_t GetTimeBase();
    virtual void SetTimeBase(uint32_t timeBase);
    virtual uint32_t QelGetWatchCycleTime();
    // Creates nLists + 1 watch lists (nothing when lists exist); 0 or 0x70A.
    virtual uint32_t InitWatchServer(uint32_t timeBase, unsigned int nLists);
    // Grows to nLists + 1 lists, keeping the clients; never shrinks. 0 or 0x70A.
    virtual uint32_t IncreaseWatchServerLists(unsigned int nLists);
    // Deletes the lists with their clients, without sending, and releases the table.
    virtual uint32_t ShutdownWatchServer();

    // Stores an answer to the loop-back address into the sub-result its invoke id names.
    virtual uint32_t QelReadWriteSumUpRes(uint32_t invokeId, uint32_t result, uint32_t length,
                                          const void* data);
    // The value at an index group and offset in this process, or null; may shorten length.
    // This class maps nothing.
    virtual void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs, uint32_t& length);

    // The table. AllocSymbolData copies and checks a download (null: not usable);
    // QelSymbolDownload takes the block over and installs it.
    virtual OxQelSymbolData* AllocSymbolData(QelSymbolUpAndDownloadHeader2* header, void* symbols,
                                             void* datatypes);
    virtual void FreeSymbolData(OxQelSymbolData*& data);
    virtual uint32_t QelSymbolDownload(OxQelSymbolData*& data);
    virtual uint32_t QelSymbolUpload(uint32_t index, void*& pData, uint32_t& cbLength);
    virtual void QelClearSymbols();
    virtual uint32_t QelDatatypeUpload(uint32_t index, void*& pData, uint32_t& cbLength);

    // Names from addresses. Each writes at most nameSize - 1 characters and a zero into name and
    // returns the characters written, 0 on failure. types/nTypes name the datatype pointer array
    // to resolve types with (null: the held table's).
    virtual uint32_t QelGenerateSymbolName(QelDynSymbolArrayEntry* entry, char* name,
                                           uint32_t nameSize, QelDatatypeArrayEntry* types,
                                           uint32_t nTypes);
    virtual uint32_t QelGenerateSymbolName(QelSymbolEntry* symbol, uint32_t iOffs, uint32_t size,
                                           char* name, uint32_t nameSize, uint32_t minLength,
                                           uint32_t memberPath, uint32_t memberPathRadix,
                                           QelDatatypeArrayEntry* types, uint32_t nTypes);
    virtual uint32_t QelGenerateSymbolName(uint32_t iGroup, uint32_t iOffs, uint32_t size,
                                           char* name, uint32_t nameSize);
    // Appends the refinement of offset inside type to name (room nameSize) and returns the
    // characters appended, 0 on failure.
    virtual uint32_t QelGenerateSymbolName(QelDatatypeEntry* type, uint32_t offset, uint32_t size,
                                           char* name, uint32_t nameSize, uint32_t memberPath,
                                           uint32_t memberPathRadix, QelDatatypeEntry* stopType,
                                           QelDatatypeArrayEntry* types, uint32_t nTypes);
    // Binary search by exact name over types (null: the held table's datatypes).
    virtual QelDatatypeEntry* QelGetTypeByName(const char* name, QelDatatypeArrayEntry* types,
                                               uint32_t count);
    // The dynamic entry of a handle's index, or null; the version byte is not checked.
    virtual QelDynSymbolArrayEntry* QelGetDynSymbolArrayEntry(uint32_t handle);
    // The handle of a name of length bytes, or 0 with error set (it keeps the caller's preset
    // value unless a step sets another).
    virtual uint32_t QelSearchSymbol(const void* name, unsigned int length, uint32_t& error);
    virtual QelDynSymbolArrayEntry* QelParseSymbol(QelSymbolArrayEntry* symbol, char* fullName,
                                                   const char* typeName, const char* rest,
                                                   uint32_t iGroup, uint32_t iOffs,
                                                   uint32_t& error);
    // Row-major offset of zero-based indices; nonzero when every index lies in its dimension.
    virtual int QelCalcArrayOffs(unsigned short dims, uint32_t elemSize,
                                 const QelDatatypeArrayInfo* info, const uint32_t* index,
                                 uint32_t& offset);
    // Indices (with lBound added) of an offset; nonzero when valid.
    virtual int QelCalcArrayDim(uint32_t offset, unsigned short dims, uint32_t size,
                                const QelDatatypeArrayInfo* info, uint32_t* index);
    virtual uint32_t QelReleaseHandle(uint32_t handle);
    // Asks the router's port 1 for a further pool; the answer arrives in QelReadCon.
    virtual void QelIncreaseDynSymPool();
    // The symbol of a name (upper-cased for the search), or null.
    virtual QelSymbolEntry* QelGetSymbolByName(const char* name);
    // The sink of the server's diagnostic reports; null (no reports) in this class.
    virtual CQelLog* GetQelLog();
    // Called after a fresh download advanced the symbol version; empty in this class. ("Safe",
    // not "Save": the name is the interface's own, kept as derived classes know it.)
    virtual void SafeSymbolVersionToRegistry();

    // Datatype layout under a packing limit.
    virtual uint32_t QelGetAlignedSize(QelDatatypeEntry* type, unsigned int pack);
    virtual uint32_t QelGetAlignment(QelDatatypeEntry* type, unsigned int pack);
    // Copies a value of type laid out with packSrc in src into the layout with packDst in dst.
    virtual void QelAlignDatatype(QelDatatypeEntry* type, void* dst, const void* src,
                                  unsigned int packDst, unsigned int packSrc);
    virtual void QelAlignDatatype2(QelDatatypeEntry* type, void* dst, const void* src,
                                   unsigned int packDst, unsigned int packSrc, unsigned int& offDst,
                                   unsigned int& offSrc, unsigned int& pending);
    virtual QelDatatypeEntry* QelGetTypeBySymbolAddress(QelDatatypeEntry* type, uint32_t offset,
                                                        uint32_t size, int byOffs);
    virtual QelDatatypeEntry* QelGetTypeBySymbolAddress(uint32_t iGroup, uint32_t iOffs,
                                                        uint32_t size, int byOffs);
    // Nonzero when a table is held.
    virtual int SymbolsAvailable();
    // Bracket value copies of more than 4 bytes and bit changes; empty in this class.
    virtual void QelLock();
    virtual void QelUnlock();
    // The symbol data block; this class uses QelAlloc and QelFree. A derived class that gives
    // either pair another allocator releases the table in its own destructor (QelClearSymbols),
    // as the base destructor can no longer reach the derived allocator.
    virtual void* QelAllocSymbols(uint32_t size);
    virtual void QelFreeSymbols(void* block);

    // The sub-results of one combined service: while set, invoke id i of an answer to the
    // loop-back address names subResults[i]. Set before the sub-requests, cleared (nullptr, 0)
    // after them.
    void SetSumUpSubResults(QelSumUpSubResult* subResults, uint32_t count);

    // Samples and sends the watches of task `list` (watch list list + 1); time 0 means now.
    // Clients of that list (task 0: also of list 0) that nothing was sent to for 2 s are asked
    // after with an empty notification; one whose port or node is gone is then dropped.
    // 0x708 during a download, 0x70B for a task beyond the lists (also when there are none).
    uint32_t QelUpdateWatches(int64_t time, unsigned int list);
    // The next notification handle.
    uint32_t GetUniqueHandle();

protected:
    friend class CQelWatchClient;
    friend class CQelWatchEntry;
    friend struct oxqel::NameParse;
    friend struct oxqel::WatchServerCalls;

    // Writes and read-writes pass QelCheckClientWrite first; everything goes on to CQel.
    void QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                       void* payload) override;

    // Runs every client of list 0 once at time; called after a fresh download installed a table.
    void RefreshWatchList0(int64_t time);
    // 1 when a watch list holds a client with this address, else 0 (index group 0xF090).
    int IsWatchClientRegistered(const RovAddr_& addr);
    // The binding lost the router: a pool request still outstanding ends with result, as an
    // answer of the router's port 1 would end it, so that the next growth asks again.
    void QelEndPendingRequests(uint32_t result);

    uint32_t handleCounter;        // next static handle number
    uint8_t symbolVersion;         // high byte of every handle; never 0 once a table was downloaded
    uint32_t nUsedDynSymbols;      // dynamic entries taken from the free list
    uint32_t nInvalidDynSymbols;   // dynamic entries on the invalid list
    bool poolRequestPending;       // a pool request to the router is outstanding
    bool downloadActive;           // QelSymbolDownload runs; watch updates refuse meanwhile
    OxQelSymbolData* pSymbolData;  // the table held, or null
    QelDynSymbolList freeList;
    QelDynSymbolList invalidList;
    // Watches.
    uint32_t nextNotificationHandle;
    CQelWatchClients** watchClients;  // nWatchClients lists; list 0 refreshed after downloads
    uint32_t nWatchClients;
    uint32_t timeBase;
    // Search keys of name lookups (up to kQelMaxSearchName characters) and the extended handle
    // answer are built here.
    uint8_t scratch[1000];
    uint32_t minWatchSize;  // smallest buffer of a watch client, at least 4096
    // What the watches of all clients together hold: registrations, and bytes of stream buffers
    // and copies of on-change values.
    uint64_t nWatches;
    uint64_t watchBytes;
    // What one client address (over all lists) and all clients together may hold; beyond, a
    // registration is refused with 0x72F. They start as kQelMaxWatchesPerClient and its
    // companions (src/server/watch_client.h); a server short of memory may lower them.
    uint64_t maxWatchesPerClient;
    uint64_t maxWatchBytesPerClient;
    uint64_t maxWatches;
    uint64_t maxWatchBytes;

private:
    QelSumUpSubResult* sumUpResults;  // the sub-results of the combined call in progress
    uint32_t nSumUpResults;
    // The rest of what the server keeps for itself (src/server/watch_server_calls.h); null only
    // when there was no memory for it, and then no client may write to the table or download.
    std::unique_ptr<oxqel::WatchServerState> serverState;
};
