// One client of a watch list: the address its notifications go to, its watches, and the one
// buffer in which its notification stream is built. A list (CQelWatchClients) holds the clients
// of one task; the server keeps one list per task and list 0 for the refresh after a download.
#pragma once

#include <oxqel/watch.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "oxqel/internal/router_wire.h"
#include "server/watch_entry.h"

namespace oxqel {

// Bytes a stream buffer holds beyond watchSize: one block with one item of watchSize.
inline constexpr uint32_t kQelWatchStreamOverhead = 25;
// The largest watchSize: a device notification of a full stream buffer (the stream's 4-byte
// length, then the stream) is still a message the router carries. A registration asking for more
// could never be delivered, and would let a client choose how much memory the server takes.
inline constexpr uint32_t kQelMaxWatchSize =
    static_cast<uint32_t>(wire::kMaxMessagePayload) - sizeof(uint32_t) - kQelWatchStreamOverhead;

// What the watches of one client address (over all lists) and of all clients together may hold
// at first (CQelWatchServerR3::maxWatchesPerClient and its companions): registrations, and bytes
// of stream buffers and copies of on-change values. Beyond them a registration is refused with
// 0x72F. One client may hold one registration of the largest size.
inline constexpr uint64_t kQelMaxWatchesPerClient = 262144;
inline constexpr uint64_t kQelMaxWatchBytesPerClient = 256u << 20;
inline constexpr uint64_t kQelMaxWatches = 4194304;
inline constexpr uint64_t kQelMaxWatchBytes = 1u << 30;

// A client that nothing was sent to for this long (100-nanosecond units, 2 s) is asked after
// with an empty notification; the router answers one it cannot deliver, which tells that the
// client's port or node is gone. At most kQelMaxProbesPerUpdate clients of a list are asked per
// update, in turn.
inline constexpr int64_t kQelWatchProbeInterval = 20000000;
inline constexpr uint32_t kQelMaxProbesPerUpdate = 16;
// The invoke id of those notifications.
inline constexpr uint32_t kQelWatchProbeInvokeId = 0xFFFFFFFF;

}  // namespace oxqel

// The watches of one client, held by value in registration order.
class CQelWatchArray {
public:
    size_t Count() const { return entries_.size(); }
    CQelWatchEntry& operator[](size_t i) { return entries_[i]; }
    // Appends a free entry; false when no memory. Grows by an eighth of the count, at least 4
    // and at most 1024 entries.
    bool Append();
    void RemoveAt(size_t i);

private:
    std::vector<CQelWatchEntry> entries_;
};

class CQelWatchClient final {
public:
    // A client with a stream buffer of watchSize + 25 bytes (watchSize at most
    // kQelMaxWatchSize); null when no memory.
    static std::unique_ptr<CQelWatchClient> Create(const RovAddr_& addr, CQelWatchServerR3* server,
                                                   uint32_t watchSize);
    CQelWatchClient(const CQelWatchClient&) = delete;
    CQelWatchClient& operator=(const CQelWatchClient&) = delete;
    // Releases the entries and the buffer.
    virtual ~CQelWatchClient();

    // Appends a watch and sets it up; 0, or 0x70A when no memory.
    virtual uint32_t AddEntry(int32_t handle, uint32_t invokeId, uint32_t iGroup, uint32_t iOffs,
                              const QelNotificationAttrib& attrib, uint32_t elementCount,
                              uint32_t elementSize);
    // Samples every watch at time, adds what they deliver to the stream and sends the stream
    // when it is full or a watch asks for it. Returns the merged check results, with
    // kQelWatchRemoved when a watch ended.
    virtual uint32_t Update(int64_t time);

    const RovAddr_& Address() const { return addr; }
    uint32_t WatchSize() const { return watchSize; }
    // Lets items of dataLength (at most kQelMaxWatchSize) bytes fit, keeping the stream; false
    // when no memory.
    bool GrowTo(uint32_t dataLength);
    // Bytes of the stream buffer and of the copies of on-change values.
    uint64_t HeapBytes() const { return bufferSize + copyBytes; }
    // Sends an empty notification when nothing went to the client for kQelWatchProbeInterval;
    // true when it did.
    bool ProbeIfIdle(int64_t time);
    size_t EntryCount() const { return entries.Count(); }
    // The index of the watch with this handle; false when there is none.
    bool FindEntry(uint32_t handle, size_t& index);
    void RemoveEntry(size_t index);
    // What a notification that came back with result tells this client: false when the client
    // is to be dropped. A full mailbox slows the watch that asked for the last send down.
    bool KeepAfterUndelivered(uint32_t result);

private:
    CQelWatchClient(const RovAddr_& address, CQelWatchServerR3* owner, uint32_t size);

    // One pass over the watches at sub-step k of K; lcm, when given, collects the element counts.
    uint32_t Pass(int64_t time, uint32_t k, uint32_t K, uint64_t* lcm, uint32_t& sends);
    void StartBlock(int64_t time);
    void CloseBlock();
    void Send(uint32_t& sends, int64_t time);
    uint32_t BlockCount() const;

    RovAddr_ addr;
    CQelWatchArray entries;
    std::unique_ptr<uint8_t[]> stream;  // blockCount, then the blocks
    uint32_t block = 0;                 // offset of the block being filled
    CQelWatchServerR3* server;
    int32_t overflowEntry = -1;  // the first watch that asked for sending in the last pass
    uint32_t watchSize;          // the largest item data this client takes
    uint32_t bufferSize;         // watchSize + 25
    // The block being filled: where its next item goes and how many it holds.
    uint32_t fill = 0;
    uint32_t itemCount = 0;
    uint64_t copyBytes = 0;   // of the entries' copies of on-change values on the heap
    int64_t lastContact = 0;  // the last send or probe; the first update's time at first
    bool contacted = false;   // lastContact holds a time
};

// The clients of one watch list.
class CQelWatchClients {
public:
    size_t Count() const { return clients_.size(); }
    CQelWatchClient& operator[](size_t i) { return *clients_[i]; }
    // The client with this address, or null; index is set when found.
    CQelWatchClient* Find(const RovAddr_& addr, size_t* index = nullptr);
    // Takes the client over; false (the client is gone) when no memory.
    bool Add(std::unique_ptr<CQelWatchClient> client);
    void Remove(size_t index);
    // Runs every client's update at time; a client whose last watch ended goes.
    void Update(int64_t time);
    // Asks after idle clients, at most kQelMaxProbesPerUpdate of them, going on where the last
    // call stopped.
    void ProbeIdle(int64_t time);

private:
    std::vector<std::unique_ptr<CQelWatchClient>> clients_;
    size_t probeNext_ = 0;  // the client the next ProbeIdle starts with
};
