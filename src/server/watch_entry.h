// One watch: a registration of a client on a value of the watch server, with its transmission
// mode, its sampling and sending times and, for the on-change modes, a copy of the last value.
// Entries live by value in their client's CQelWatchArray and are sampled on the task thread that
// updates their list.
#pragma once

#include <oxqel/watch.h>

#include <cstdint>
#include <memory>

namespace oxqel {

// Served transmission modes.
inline constexpr int32_t kQelWatchServerCycle = 3;
inline constexpr int32_t kQelWatchServerOnChange = 4;
inline constexpr int32_t kQelWatchTaskCycle = 5;
inline constexpr int32_t kQelWatchTaskOnChange = 6;

// Check results, merged over the entries of a client.
inline constexpr uint32_t kQelWatchAddItem = 1;     // an item with the sampled data
inline constexpr uint32_t kQelWatchSendNow = 2;     // send the stream now
inline constexpr uint32_t kQelWatchRemoved = 0x10;  // an entry ended during the update

inline constexpr int32_t kQelWatchFreeHandle = -1;

}  // namespace oxqel

// The copy of an on-change watch's last value: up to 8 bytes inside the entry, so that checking
// an unchanged value touches no other memory; larger values on the heap.
class CQelWatchValueCopy {
public:
    // Zero-filled room for size bytes; false, leaving no copy, when no memory.
    bool Allocate(uint32_t size);
    void Release();
    uint8_t* Data() { return heap_ ? heap_.get() : (held_ ? small_ : nullptr); }
    explicit operator bool() const { return held_; }
    // Bytes the copy holds on the heap: 0 for a small one.
    uint32_t HeapSize() const { return heap_ ? size_ : 0; }
    // What a copy of size bytes holds on the heap.
    static uint32_t HeapSizeOf(uint32_t size) { return size > kSmall ? size : 0; }

private:
    static constexpr uint32_t kSmall = 8;
    uint8_t small_[kSmall] = {};
    bool held_ = false;
    uint32_t size_ = 0;
    std::unique_ptr<uint8_t[]> heap_;
};

class CQelWatchEntry final {
public:
    CQelWatchEntry() = default;
    CQelWatchEntry(CQelWatchEntry&& other) noexcept = default;
    CQelWatchEntry& operator=(CQelWatchEntry&& other) noexcept = default;
    CQelWatchEntry(const CQelWatchEntry&) = delete;
    CQelWatchEntry& operator=(const CQelWatchEntry&) = delete;
    // Releases the copy of the last value.
    virtual ~CQelWatchEntry();

    // Sets the watch up at the server's present time; on-change modes take their first sample.
    // watchSize bounds the data size of every item.
    virtual void Init(int32_t handle, uint32_t invokeId, uint32_t iGroup, uint32_t iOffs,
                      const QelNotificationAttrib& attrib, CQelWatchServerR3* server,
                      uint32_t elementCount, uint32_t elementSize, uint32_t watchSize);
    // Sub-step k of K of an update at time: samples into data (room size on entry, bytes taken
    // on return; 0 when the watch ended) and returns kQelWatchAddItem | kQelWatchSendNow bits.
    virtual uint32_t Update(int64_t time, uint32_t& size, void* data, uint32_t k, uint32_t K);
    // The check of the entry's mode; 0 for a free entry or a mode that delivers nothing.
    virtual uint32_t CheckByMode(int64_t time, uint32_t& size, void* data);
    virtual uint32_t Reserved() { return 0; }
    virtual int IsFree() { return handle == oxqel::kQelWatchFreeHandle ? 1 : 0; }
    virtual void SetHandle(int32_t value) { handle = value; }
    // Frees the slot and the copy of the last value.
    virtual void Clear();
    virtual int32_t GetHandle() { return handle; }
    virtual uint32_t GetDataSize() { return dataSize; }
    // Raises the delay factor by 1 and returns the new factor.
    virtual uint32_t AddDelayFactor() { return ++delayFactor; }
    virtual int64_t GetLastSampleTime() { return lastSample; }
    virtual void SetLastSampleTime(int64_t time) { lastSample = time; }
    virtual int64_t GetLastSendTime() { return lastSend; }
    virtual void SetLastSendTime(int64_t time) { lastSend = time; }
    virtual uint32_t GetMaxDelay() { return maxDelay; }
    virtual uint32_t GetElementCount() { return elementCount; }
    virtual uint32_t CheckServerCycle(int64_t time, uint32_t& size, void* data);
    virtual uint32_t CheckTaskCycle(int64_t time, uint32_t& size, void* data);
    virtual uint32_t CheckOnChange(int64_t time, uint32_t& size, void* data);
    // Bytes of the copy of the last value on the heap.
    uint32_t CopyBytes() const { return previous.HeapSize(); }

private:
    // An empty item: the watch ends.
    static uint32_t End(uint32_t& size);
    // True, and the send time moved to time, when maxDelay times the delay factor has passed.
    bool DelayExpired(int64_t time);
    // Reads the value into data (room size); false, with size 0, when the read failed.
    bool Sample(int64_t time, uint32_t& size, void* data);
    // One element of a whole-array handle at sub-step k of K.
    uint32_t UpdateElement(int64_t time, uint32_t& size, void* data, uint32_t k, uint32_t K);
    // The resolved address of the array of a whole-array handle, or null.
    const uint8_t* ResolveElementBase();
    bool IsBitArray() const { return bitIndex >= 0; }

    int32_t handle = oxqel::kQelWatchFreeHandle;
    int32_t transMode = 0;
    uint32_t dataSize = 0;  // bytes of an item: the room each sample is read into
    uint32_t invokeId = 0;
    int64_t cycle = 0;  // effective sampling period
    uint32_t delayFactor = 1;
    int64_t lastSample = 0;
    uint32_t maxDelay = 0;
    int64_t lastSend = 0;
    uint32_t iGroup = 0;
    uint32_t iOffs = 0;
    CQelWatchValueCopy previous;  // the last value, on-change modes only
    uint8_t reserved[16] = {};
    bool changed = false;  // a change went into an item and has not been sent yet
    CQelWatchServerR3* server = nullptr;
    uint32_t elementCount = 0;  // whole-array handles: elements and their size, else 0
    uint32_t elementSize = 0;   // bytes, or bits for a bit array
    int32_t bitIndex = -1;      // bit arrays: the bit number of element 0, else -1
    const uint8_t* elementBase = nullptr;
    uint32_t elementValueSize = 0;  // bytes delivered per element, set with elementBase
};
