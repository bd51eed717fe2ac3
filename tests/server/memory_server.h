// The test servers' server: a binding that serves a memory region, as a derived server does;
// shared by the binding tests and the fuzz target of the combined services.
#pragma once

#include <oxqel/error_codes.h>
#include <oxqel/server.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

namespace oxqel::test {

// Served from memory by the test servers: read, write and read-write at offset and length.
inline constexpr uint32_t kIgMemory = 0x4020;
// Requests to this group are never answered.
inline constexpr uint32_t kIgSilent = 0x4030;
// Reads of this group are answered with one byte more than asked for.
inline constexpr uint32_t kIgOversized = 0x4031;

// A server that serves kIgMemory from a byte region and records the thread of each indication.
// It connects at the end of its constructor and closes first in its destructor, as a derived
// server must.
template <class Binding>
class MemoryServer : public Binding {
public:
    // A derived class with members of its own passes connect false and connects at the end of
    // its own constructor, so that the receive thread never meets it half-built.
    MemoryServer(unsigned short port, size_t size, bool connect = true)
        : Binding(port, 0, "server"), memory(size) {
        if (connect) Connect();
    }
    ~MemoryServer() override { Close(); }
    void Connect() { (void)this->RovConnect(0xFFFF, 4096, 80); }
    // Ends the receive thread; a derived class that connected itself calls it in its destructor.
    void Close() {
        if constexpr (std::is_base_of_v<CQelWnd, Binding>) {
            this->RovCloseWnd();
        } else {
            (void)this->RovDisconnect();
        }
    }

    void QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                    uint32_t len) override {
        Note();
        if (indexGroup == kIgSilent) return;
        if (indexGroup == kIgOversized) {
            const std::vector<uint8_t> more(len + 1, 0xAB);
            (void)this->QelReadRes(addr, id, 0, len + 1, more.data());
            return;
        }
        if (indexGroup != kIgMemory)
            return Binding::QelReadInd(addr, id, indexGroup, indexOffset, len);
        const uint32_t r = Fits(indexOffset, len);
        (void)this->QelReadRes(addr, id, r, r == 0 ? len : 0, r == 0 ? At(indexOffset) : nullptr);
    }
    void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len, void* data) override {
        Note();
        if (indexGroup != kIgMemory) {
            return Binding::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
        }
        const uint32_t r = Fits(indexOffset, len);
        if (r == 0 && len != 0) std::memcpy(At(indexOffset), data, len);
        (void)this->QelWriteRes(addr, id, r);
    }
    // Writes the written data, then answers up to readLength bytes from the same offset: fewer
    // near the end of the memory.
    void QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t readLength, uint32_t writeLength, void* data) override {
        Note();
        if (indexGroup != kIgMemory) {
            return Binding::QelReadWriteInd(addr, id, indexGroup, indexOffset, readLength,
                                            writeLength, data);
        }
        const uint32_t r = Fits(indexOffset, writeLength);
        if (r == 0 && writeLength != 0) std::memcpy(At(indexOffset), data, writeLength);
        const uint32_t n =
            r == 0
                ? std::min<uint32_t>(readLength, static_cast<uint32_t>(memory.size() - indexOffset))
                : 0;
        (void)this->QelReadWriteRes(addr, id, r, n, r == 0 ? At(indexOffset) : nullptr);
    }
    // Blocks larger than failAllocAbove bytes are not had; the others come filled with 0xCD, so
    // that bytes sent without being written show.
    RovCmd* RovAlloc(int32_t size) override {
        if (size > failAllocAbove.load()) return nullptr;
        RovCmd* block = Binding::RovAlloc(size);
        if (block != nullptr)
            std::memset(static_cast<void*>(block), 0xCD, static_cast<size_t>(size));
        return block;
    }
    std::atomic<int32_t> failAllocAbove{INT32_MAX};
    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs,
                                        uint32_t& length) override {
        if (iGroup != kIgMemory || iOffs >= memory.size()) return nullptr;
        length = std::min<uint32_t>(length, static_cast<uint32_t>(memory.size() - iOffs));
        return At(iOffs);
    }

    std::thread::id LastThread() const { return lastThread_.load(); }

    std::vector<uint8_t> memory;

private:
    uint32_t Fits(uint32_t offset, uint32_t len) const {
        if (offset > memory.size()) return kQelErrInvalidIndexOffset;
        return len <= memory.size() - offset ? 0 : kQelErrInvalidSize;
    }
    uint8_t* At(uint32_t offset) { return memory.data() + offset; }
    void Note() { lastThread_.store(std::this_thread::get_id()); }

    std::atomic<std::thread::id> lastThread_{};
};

}  // namespace oxqel::test
