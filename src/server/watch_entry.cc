// Sampling of one watch: when it samples, when it asks for its client's stream to be sent, and
// what it delivers in each transmission mode.
#include "server/watch_entry.h"

#include <oxqel/error_codes.h>

#include <algorithm>
#include <cstring>
#include <new>

using namespace oxqel;

namespace {

// a - b without overflow for any two times.
int64_t Elapsed(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Compares a sample with the copy and takes it over when it differs; values of 4 bytes, the
// usual case, in one load each.
bool TakeIfChanged(uint8_t* copy, const void* sample, uint32_t size) {
    if (size == sizeof(uint32_t)) {
        uint32_t a, b;
        std::memcpy(&a, copy, sizeof a);
        std::memcpy(&b, sample, sizeof b);
        if (a == b) return false;
        std::memcpy(copy, &b, sizeof b);
        return true;
    }
    if (std::memcmp(copy, sample, size) == 0) return false;
    std::memcpy(copy, sample, size);
    return true;
}

bool IsOnChange(int32_t mode) {
    return mode == kQelWatchServerOnChange || mode == kQelWatchTaskOnChange;
}

}  // namespace

bool CQelWatchValueCopy::Allocate(uint32_t size) {
    Release();
    if (size > kSmall) {
        heap_.reset(new (std::nothrow) uint8_t[size]());
        if (!heap_) return false;
    }
    size_ = size;
    held_ = true;
    return true;
}

void CQelWatchValueCopy::Release() {
    heap_.reset();
    std::memset(small_, 0, sizeof small_);
    held_ = false;
    size_ = 0;
}

CQelWatchEntry::~CQelWatchEntry() = default;

void CQelWatchEntry::Init(int32_t newHandle, uint32_t newInvokeId, uint32_t group, uint32_t offset,
                          const QelNotificationAttrib& attrib, CQelWatchServerR3* owner,
                          uint32_t count, uint32_t size, uint32_t watchSize) {
    handle = newHandle;
    transMode = attrib.transMode;
    invokeId = newInvokeId;
    iGroup = group;
    iOffs = offset;
    maxDelay = attrib.maxDelay;
    std::memcpy(reserved, attrib.reserved, sizeof reserved);
    server = owner;
    elementCount = count;
    elementSize = size;
    bitIndex = -1;
    elementBase = nullptr;
    elementValueSize = 0;
    delayFactor = 1;
    changed = false;
    previous.Release();

    const bool taskMode = transMode == kQelWatchTaskCycle || transMode == kQelWatchTaskOnChange;
    const uint32_t base = server->GetTimeBase();
    cycle = !taskMode && base < attrib.cycleTime
                ? static_cast<int64_t>(attrib.cycleTime) - static_cast<int64_t>(base / 2)
                : 0;
    int64_t now = 0;
    server->QelGetTime(now);
    lastSample = now;
    lastSend = now;

    // A registration without a length takes the size the value reports for a 1-byte room. No item
    // may be larger than the client's watchSize, so that one always fits an empty stream.
    uint32_t length = attrib.dataLength;
    if (length == 0) {
        uint8_t probe = 0;
        uint32_t probeSize = 1;
        length = server->QelGetWatchValue(iGroup, iOffs, probeSize, &probe) == 0 && probeSize != 0
                     ? probeSize
                     : 1;
    }
    dataSize = std::min(length, watchSize);

    if (elementCount != 0 && iGroup == kQelIgSymValueByHandle) {
        const QelDynSymbolArrayEntry* dyn = server->QelGetDynSymbolArrayEntry(iOffs);
        const QelDatatypeEntry* type = dyn != nullptr ? dyn->pDatatype : nullptr;
        // A whole bit array: its element size counts bits (the type's bytes do not divide).
        if (type != nullptr && type->ArrayDim() == 1 && type->Size() % elementCount != 0) {
            bitIndex = 0;
        }
    }

    if (!IsOnChange(transMode)) return;
    if (!previous.Allocate(dataSize)) return;  // the first check ends the watch
    uint8_t* copy = previous.Data();
    uint32_t read = dataSize;
    if (server->QelGetWatchValue(iGroup, iOffs, read, copy) != 0) return;
    dataSize = std::min(read, dataSize);
    if (transMode != kQelWatchServerOnChange) return;
    // The first sample differs from this copy, and its send is due at once.
    for (uint32_t i = 0; i < dataSize; ++i) copy[i] = static_cast<uint8_t>(~copy[i]);
    lastSend = Elapsed(now, maxDelay);
    changed = true;
}

uint32_t CQelWatchEntry::Update(int64_t time, uint32_t& size, void* data, uint32_t k, uint32_t K) {
    if (elementCount != 0) return UpdateElement(time, size, data, k, K);
    // A single value is sampled once per update, at its time; the sub-steps between belong to
    // the elements of whole arrays.
    if (k != 0) return 0;
    return CheckByMode(time, size, data);
}

uint32_t CQelWatchEntry::CheckByMode(int64_t time, uint32_t& size, void* data) {
    if (IsFree()) return 0;
    switch (transMode) {
        case kQelWatchServerCycle:
            return CheckServerCycle(time, size, data);
        case kQelWatchTaskCycle:
            return CheckTaskCycle(time, size, data);
        case kQelWatchServerOnChange:
        case kQelWatchTaskOnChange:
            return CheckOnChange(time, size, data);
        default:
            return 0;
    }
}

void CQelWatchEntry::Clear() {
    handle = kQelWatchFreeHandle;
    previous.Release();
}

uint32_t CQelWatchEntry::CheckServerCycle(int64_t time, uint32_t& size, void* data) {
    if (time < lastSample) return 0;
    if (data == nullptr) return End(size);
    uint32_t result = DelayExpired(time) ? kQelWatchSendNow : 0;
    if (Elapsed(time, lastSample) >= cycle) {
        if (!Sample(time, size, data)) return End(size);
        if (size != 0) result |= kQelWatchAddItem;
    }
    return result;
}

uint32_t CQelWatchEntry::CheckTaskCycle(int64_t time, uint32_t& size, void* data) {
    if (time < lastSample) return 0;
    if (data == nullptr) return End(size);
    uint32_t result = DelayExpired(time) ? kQelWatchSendNow : 0;
    if (!Sample(time, size, data)) return End(size);
    if (size != 0) result |= kQelWatchAddItem;
    return result;
}

uint32_t CQelWatchEntry::CheckOnChange(int64_t time, uint32_t& size, void* data) {
    if (time < lastSample) return 0;
    if (data == nullptr || !previous) return End(size);
    uint32_t result = 0;
    if (DelayExpired(time) && changed) {
        changed = false;
        result = kQelWatchSendNow;
    }
    if (Elapsed(time, lastSample) >= cycle) {
        if (!Sample(time, size, data)) return End(size);
        if (TakeIfChanged(previous.Data(), data, size)) {
            changed = true;
            result |= kQelWatchAddItem;
        }
    }
    return result;
}

uint32_t CQelWatchEntry::End(uint32_t& size) {
    size = 0;
    return kQelWatchAddItem | kQelWatchSendNow;
}

bool CQelWatchEntry::DelayExpired(int64_t time) {
    const uint64_t delay = static_cast<uint64_t>(maxDelay) * delayFactor;
    if (Elapsed(time, lastSend) < static_cast<int64_t>(delay)) return false;
    lastSend = time;
    return true;
}

bool CQelWatchEntry::Sample(int64_t time, uint32_t& size, void* data) {
    lastSample = time;
    const uint32_t room = size;
    if (server->QelGetWatchValue(iGroup, iOffs, size, data) != 0) {
        size = 0;
        return false;
    }
    size = std::min(size, room);
    return true;
}

uint32_t CQelWatchEntry::UpdateElement(int64_t time, uint32_t& size, void* data, uint32_t k,
                                       uint32_t K) {
    if ((transMode != kQelWatchServerCycle && transMode != kQelWatchTaskCycle) ||
        iGroup != kQelIgSymValueByHandle) {
        return 0;
    }
    if (k == 0) elementBase = ResolveElementBase();
    if (time < lastSample) return 0;
    if (data == nullptr) return End(size);
    const uint32_t result = DelayExpired(time) ? kQelWatchSendNow : 0;
    // Over the K sub-steps of an update the elements are delivered in order, each at its share
    // of the task's cycle.
    const uint64_t scaled = static_cast<uint64_t>(elementCount) * k;
    if (scaled % K != 0) return result;
    const int64_t period = elementCount > 1 ? cycle / elementCount : cycle;
    if (Elapsed(time, lastSample) < period) return result;
    lastSample = time;
    if (elementBase == nullptr) return End(size);

    const uint64_t index = scaled / K;
    server->QelLock();
    if (IsBitArray()) {
        const uint64_t bit = static_cast<uint64_t>(bitIndex) + elementSize * index;
        if (size != 0) {
            *static_cast<uint8_t*>(data) = (elementBase[bit / 8] >> (bit % 8)) & 1;
            size = 1;
        }
    } else {
        size = std::min(size, elementValueSize);
        std::memcpy(data, elementBase + elementSize * index, size);
    }
    server->QelUnlock();
    return size != 0 ? result | kQelWatchAddItem : result;
}

const uint8_t* CQelWatchEntry::ResolveElementBase() {
    const OxQelSymbolData* table = server->pSymbolData;
    if (table == nullptr || (iOffs >> 24) != server->symbolVersion) return nullptr;
    const QelDynSymbolArrayEntry* dyn = server->QelGetDynSymbolArrayEntry(iOffs);
    // An array behind a pointer has no fixed base to step through.
    if (dyn == nullptr || dyn->refCount == 0 || dyn->pSymbolArrayEntry == nullptr ||
        dyn->next != nullptr) {
        return nullptr;
    }
    // The whole span the elements are read from must be mapped: every element's stride, in
    // bytes rounded up from bits for a bit array.
    uint64_t span = static_cast<uint64_t>(elementSize) * elementCount;
    if (IsBitArray()) span = (span + static_cast<uint64_t>(bitIndex) + 7) / 8;
    if (span == 0 || span > UINT32_MAX) return nullptr;
    uint32_t length = static_cast<uint32_t>(span);
    void* base = server->QelInterpretGroupOffsetLength(dyn->iGroup, dyn->iOffs, length);
    if (base == nullptr || length != span) return nullptr;
    elementValueSize = std::min(dyn->size, elementSize);
    return static_cast<const uint8_t*>(base);
}
