// A port for tests: allocates from the heap (every block filled with kPoison so untouched bytes
// show), counts allocations and frees, can be told to fail allocations, and keeps a copy of
// every message it is asked to send.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/transport.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace oxqel::test {

inline constexpr uint8_t kPoison = 0xCD;

class RecordingPort : public CRovPort {
public:
    using CRovPort::AppendPortName;
    using CRovPort::CRovPort;
    using CRovPort::SetPortName;

    // Copies carry the port's fields only, never the recording or the blocks.
    RecordingPort(const RecordingPort& other) : CRovPort(other) {}
    RecordingPort(RecordingPort&& other) noexcept : CRovPort(std::move(other)) {}
    RecordingPort& operator=(const RecordingPort& other) {
        CRovPort::operator=(other);
        return *this;
    }
    RecordingPort& operator=(RecordingPort&& other) noexcept {
        CRovPort::operator=(std::move(other));
        return *this;
    }
    ~RecordingPort() override {
        EXPECT_TRUE(live_.empty()) << live_.size() << " message(s) never freed";
        for (void* p : live_) std::free(p);
    }

    int RovSend(RovCmd* cmd) override {
        const auto* bytes = reinterpret_cast<const uint8_t*>(cmd);
        sent.emplace_back(bytes, bytes + sizeof(RovHead) + cmd->head.length);
        return 1;
    }
    void RovReceive(RovCmd*) override {}
    RovCmd* RovAlloc(int32_t size) override {
        allocSizes.push_back(size);
        if (failAlloc) return nullptr;
        void* p = std::malloc(static_cast<size_t>(size));
        std::memset(p, kPoison, static_cast<size_t>(size));
        live_.insert(p);
        return static_cast<RovCmd*>(p);
    }
    void RovFree(RovCmd* cmd) override {
        ++frees;
        EXPECT_EQ(live_.erase(cmd), 1u) << "freed a block this port did not hand out";
        std::free(cmd);
    }

    // The header of the i-th message sent.
    RovHead SentHead(size_t i) const {
        RovHead h;
        std::memcpy(&h, sent.at(i).data(), sizeof h);
        return h;
    }

    bool failAlloc = false;
    std::vector<int32_t> allocSizes;
    int frees = 0;
    std::vector<std::vector<uint8_t>> sent;

private:
    std::set<void*> live_;
};

// A message in test-owned memory: header plus payload.
class TestMessage {
public:
    explicit TestMessage(size_t payload, uint8_t fill = 0x5A)
        : storage_((sizeof(RovHead) + payload + 7) / 8) {
        std::memset(storage_.data(), fill, storage_.size() * 8);
        RovHead& h = cmd()->head;
        h.target = RovAddr_(RovNetId_{{10, 0, 0, 1, 1, 1}}, 851);
        h.source = RovAddr_(RovNetId_{{10, 0, 0, 2, 1, 1}}, 0x8001);
        h.commandId = 2;
        h.stateFlags = ROVSTATE_QEL;
        h.length = static_cast<uint32_t>(payload);
        h.errorCode = 0;
        h.invokeId = 0xA1B2C3D4;
    }
    RovCmd* cmd() { return reinterpret_cast<RovCmd*>(storage_.data()); }
    const uint8_t* bytes() { return reinterpret_cast<const uint8_t*>(storage_.data()); }
    size_t size() const {
        return sizeof(RovHead) + reinterpret_cast<const RovHead*>(storage_.data())->length;
    }

private:
    std::vector<uint64_t> storage_;
};

}  // namespace oxqel::test
