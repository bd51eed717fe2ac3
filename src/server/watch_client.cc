// A watch client builds its notification stream in one buffer: blocks of items that share a
// time stamp, appended update after update until the buffer is full or a watch's delay has
// expired, then sent as one device notification.
#include "server/watch_client.h"

#include <oxqel/error_codes.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

using namespace oxqel;

namespace {

constexpr uint32_t kStreamHead = sizeof(uint32_t);  // blockCount
constexpr uint32_t kBlockHead = sizeof(QelNotificationBlockHead);
constexpr uint32_t kItemHead = sizeof(QelNotificationItemHead);
constexpr uint32_t kStreamOverhead = kQelWatchStreamOverhead;
// Returns of a full mailbox after which a client is dropped.
constexpr uint32_t kMaxDelayFactor = 1001;

}  // namespace

bool CQelWatchArray::Append() {
    try {
        if (entries_.size() == entries_.capacity()) {
            const size_t step = std::clamp<size_t>(entries_.size() / 8, 4, 1024);
            entries_.reserve(entries_.size() + step);
        }
        entries_.emplace_back();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CQelWatchArray::RemoveAt(size_t i) {
    entries_[i].Clear();
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
}

std::unique_ptr<CQelWatchClient> CQelWatchClient::Create(const RovAddr_& addr,
                                                         CQelWatchServerR3* server,
                                                         uint32_t watchSize) {
    std::unique_ptr<CQelWatchClient> client(new (std::nothrow)
                                                CQelWatchClient(addr, server, watchSize));
    if (!client) return nullptr;
    client->stream.reset(new (std::nothrow) uint8_t[client->bufferSize]);
    if (!client->stream) return nullptr;
    le::Store32(client->stream.get(), 0);
    client->block = kStreamHead;
    server->watchBytes += client->bufferSize;
    return client;
}

CQelWatchClient::CQelWatchClient(const RovAddr_& address, CQelWatchServerR3* owner, uint32_t size)
    : addr(address), server(owner), watchSize(size), bufferSize(size + kStreamOverhead) {}

CQelWatchClient::~CQelWatchClient() {
    // What the server counts for all clients together goes with the client.
    server->nWatches -= entries.Count();
    if (stream) server->watchBytes -= HeapBytes();
}

uint32_t CQelWatchClient::AddEntry(int32_t handle, uint32_t invokeId, uint32_t iGroup,
                                   uint32_t iOffs, const QelNotificationAttrib& attrib,
                                   uint32_t elementCount, uint32_t elementSize) {
    if (!entries.Append()) return kQelErrNoMemory;
    const size_t last = entries.Count() - 1;
    CQelWatchEntry& entry = entries[last];
    entry.Init(handle, invokeId, iGroup, iOffs, attrib, server, elementCount, elementSize,
               watchSize);
    ++server->nWatches;
    copyBytes += entry.CopyBytes();
    server->watchBytes += entry.CopyBytes();
    // Cyclic watches with the same delay are sampled and sent together.
    if (attrib.transMode == kQelWatchServerCycle || attrib.transMode == kQelWatchTaskCycle) {
        for (size_t i = 0; i < last; ++i) {
            if (entries[i].GetMaxDelay() != attrib.maxDelay) continue;
            entry.SetLastSendTime(entries[i].GetLastSendTime());
            entry.SetLastSampleTime(entries[i].GetLastSampleTime());
            break;
        }
    }
    return 0;
}

uint32_t CQelWatchClient::Update(int64_t time) {
    uint32_t sends = 0;
    uint64_t K = 1;
    uint32_t result = Pass(time, 0, 1, &K, sends);
    // Whole arrays deliver their elements spread over the task's cycle.
    const uint64_t step = K > 1 ? server->QelGetWatchCycleTime() / K : 0;
    if ((result & kQelWatchAddItem) != 0 && step != 0) {
        const auto steps = static_cast<uint32_t>(K);
        for (uint32_t k = 1; k < steps; ++k) {
            result |= Pass(time + static_cast<int64_t>(k * step), k, steps, nullptr, sends);
        }
    }
    return result;
}

uint32_t CQelWatchClient::Pass(int64_t time, uint32_t k, uint32_t K, uint64_t* lcm,
                               uint32_t& sends) {
    StartBlock(time);
    overflowEntry = -1;
    uint32_t merged = 0;
    for (size_t i = 0; i < entries.Count();) {
        CQelWatchEntry& entry = entries[i];
        const uint32_t dataSize = entry.GetDataSize();
        if (dataSize == 0) {
            ++i;
            continue;
        }
        if (lcm != nullptr && entry.GetElementCount() != 0) {
            // Past 32 bits no task cycle divides into sub-steps any more.
            *lcm = std::min<uint64_t>(std::lcm(*lcm, uint64_t{entry.GetElementCount()}),
                                      uint64_t{UINT32_MAX} + 1);
        }
        // dataSize never exceeds watchSize, so the item fits the stream once it is sent.
        if (uint64_t{fill} + kItemHead + dataSize > bufferSize) {
            CloseBlock();
            Send(sends, time);
            StartBlock(time);
            continue;
        }
        uint32_t size = dataSize;
        uint8_t* item = stream.get() + fill;
        const uint32_t result = entry.Update(time, size, item + kItemHead, k, K);
        merged |= result;
        if ((result & kQelWatchSendNow) != 0 && overflowEntry < 0) {
            overflowEntry = static_cast<int32_t>(i);
        }
        if ((result & kQelWatchAddItem) != 0) {
            le::Store32(item, static_cast<uint32_t>(entry.GetHandle()));
            le::Store32(item + sizeof(uint32_t), size);
            fill += kItemHead + size;
            ++itemCount;
        }
        if (size == 0) {
            RemoveEntry(i);
            merged |= kQelWatchRemoved;
            continue;
        }
        ++i;
    }
    CloseBlock();
    const bool sendNow = (merged & kQelWatchSendNow) != 0 || bufferSize - block < kBlockHead;
    if (sendNow && BlockCount() != 0) Send(sends, time);
    return merged;
}

void CQelWatchClient::StartBlock(int64_t time) {
    uint8_t* head = stream.get() + block;
    std::memcpy(head, &time, sizeof time);
    fill = block + kBlockHead;
    itemCount = 0;
}

void CQelWatchClient::CloseBlock() {
    if (itemCount == 0) return;  // an empty block is dropped
    le::Store32(stream.get() + block + sizeof(int64_t), itemCount);
    le::Store32(stream.get(), BlockCount() + 1);
    block = fill;
    itemCount = 0;
}

void CQelWatchClient::Send(uint32_t& sends, int64_t time) {
    // A notification that cannot be delivered comes back through QelDeviceNotificationCon.
    server->QelDeviceNotificationReq(addr, sends++, block,
                                     reinterpret_cast<const QelNotificationStream*>(stream.get()));
    le::Store32(stream.get(), 0);
    block = kStreamHead;
    fill = block + kBlockHead;
    lastContact = time;
    contacted = true;
}

bool CQelWatchClient::ProbeIfIdle(int64_t time) {
    // Times before the first update may come from another clock than the updates'.
    if (!contacted) {
        lastContact = time;
        contacted = true;
        return false;
    }
    if (static_cast<int64_t>(static_cast<uint64_t>(time) - static_cast<uint64_t>(lastContact)) <
        kQelWatchProbeInterval) {
        return false;
    }
    lastContact = time;
    // A stream without blocks: a client that is there takes it as nothing; the router answers
    // one to a port or node that is gone.
    uint8_t empty[kStreamHead] = {};
    server->QelDeviceNotificationReq(addr, kQelWatchProbeInvokeId, sizeof empty,
                                     reinterpret_cast<const QelNotificationStream*>(empty));
    return true;
}

uint32_t CQelWatchClient::BlockCount() const { return le::Load32(stream.get()); }

bool CQelWatchClient::GrowTo(uint32_t dataLength) {
    if (dataLength <= watchSize) return true;
    const uint32_t size = dataLength + kStreamOverhead;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
    if (!grown) return false;
    std::memcpy(grown.get(), stream.get(), bufferSize);
    stream = std::move(grown);
    server->watchBytes += size - bufferSize;
    watchSize = dataLength;
    bufferSize = size;
    return true;
}

bool CQelWatchClient::FindEntry(uint32_t handle, size_t& index) {
    for (size_t i = 0; i < entries.Count(); ++i) {
        if (!entries[i].IsFree() && static_cast<uint32_t>(entries[i].GetHandle()) == handle) {
            index = i;
            return true;
        }
    }
    return false;
}

void CQelWatchClient::RemoveEntry(size_t index) {
    const uint32_t copy = entries[index].CopyBytes();
    copyBytes -= copy;
    server->watchBytes -= copy;
    --server->nWatches;
    entries.RemoveAt(index);
    // overflowEntry keeps naming the same watch, or none when that one is gone.
    const auto removed = static_cast<int32_t>(index);
    if (overflowEntry == removed) {
        overflowEntry = -1;
    } else if (overflowEntry > removed) {
        --overflowEntry;
    }
}

bool CQelWatchClient::KeepAfterUndelivered(uint32_t result) {
    if (result != kRovErrMailboxFull) return false;
    if (overflowEntry < 0) return true;
    return entries[static_cast<size_t>(overflowEntry)].AddDelayFactor() < kMaxDelayFactor;
}

CQelWatchClient* CQelWatchClients::Find(const RovAddr_& addr, size_t* index) {
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (clients_[i]->Address() == addr) {
            if (index != nullptr) *index = i;
            return clients_[i].get();
        }
    }
    return nullptr;
}

bool CQelWatchClients::Add(std::unique_ptr<CQelWatchClient> client) {
    try {
        clients_.push_back(std::move(client));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CQelWatchClients::Remove(size_t index) {
    clients_.erase(clients_.begin() + static_cast<ptrdiff_t>(index));
}

void CQelWatchClients::ProbeIdle(int64_t time) {
    uint32_t probes = 0;
    for (size_t seen = 0; seen < clients_.size() && probes < kQelMaxProbesPerUpdate; ++seen) {
        if (probeNext_ >= clients_.size()) probeNext_ = 0;
        if (clients_[probeNext_++]->ProbeIfIdle(time)) ++probes;
    }
}

void CQelWatchClients::Update(int64_t time) {
    for (size_t i = 0; i < clients_.size();) {
        // An ended watch's empty item has been sent with the update that ended it.
        if ((clients_[i]->Update(time) & kQelWatchRemoved) != 0 && clients_[i]->EntryCount() == 0) {
            Remove(i);
            continue;
        }
        ++i;
    }
}
