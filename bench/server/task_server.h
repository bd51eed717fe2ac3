// What the watch benchmarks share: a derived watch server over one group of values on a manual
// clock, whose notifications go to a sink that copies each payload once, as a port copies it into
// a message.
#pragma once

#include <benchmark/benchmark.h>
#include <oxqel/watch.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oxqel::bench {

inline constexpr uint32_t kTaskGroup = 0x4020;

struct Sink {
    std::vector<uint8_t> message = std::vector<uint8_t>(64 * 1024);
    uint64_t bytes = 0;
    void Send(uint32_t len, const void* data) {
        std::memcpy(message.data(), data, len);
        benchmark::ClobberMemory();
        bytes += len;
    }
};

class TaskServer final : public CQelWatchServerR3 {
public:
    // keepSendBlock: QelAlloc serves one kept block, so the allocations left are the watch code's
    // own.
    TaskServer(std::vector<uint8_t>& values, Sink& sink, bool keepSendBlock)
        : values_(values), sink_(sink), keepSendBlock_(keepSendBlock) {
        minWatchSize = 4096;  // the store's setting must not change the figures
    }
    ~TaskServer() override { std::free(block_); }

    int64_t now = 0;
    void QelGetTime(int64_t& time) override { time = now; }

    uint32_t QelGetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t& length,
                              void* data) override {
        if (iGroup != kTaskGroup || iOffs > values_.size() || length > values_.size() - iOffs) {
            return 0x702;
        }
        std::memcpy(data, values_.data() + iOffs, length);
        return 0;
    }

    int QelRequest(RovAddr_&, uint32_t, uint16_t, uint32_t len, const void* data) override {
        sink_.Send(len, data);
        return 0;
    }
    int QelForward(RovAddr_&, RovAddr_&, uint32_t, uint16_t, uint32_t len,
                   const void* data) override {
        sink_.Send(len, data);
        return 0;
    }
    int QelResponse(RovAddr_&, uint32_t, uint16_t, uint32_t len, const void* data) override {
        sink_.Send(len, data);
        return 0;
    }

protected:
    void* QelAlloc(uint32_t size) override {
        if (!keepSendBlock_) return CQelWatchServerR3::QelAlloc(size);
        if (size > blockSize_) {
            std::free(block_);
            block_ = std::malloc(size);
            blockSize_ = block_ != nullptr ? size : 0;
        }
        return block_;
    }
    void QelFree(void* block) override {
        if (!keepSendBlock_) CQelWatchServerR3::QelFree(block);
    }

private:
    std::vector<uint8_t>& values_;
    Sink& sink_;
    bool keepSendBlock_;
    void* block_ = nullptr;
    uint32_t blockSize_ = 0;
};

}  // namespace oxqel::bench
