// The servers of the in-process soak, on CQelR3: a read-write of the memory answers with what it
// has just written (as the test device does), a read-write of a name MAIN.V000 to MAIN.V099
// answers its value (as the test server process serves its table), and the combined services
// are CQelR3's own.
#pragma once

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>

#include <cstring>
#include <vector>

#include "soak_calls.h"

namespace oxqel::soak {

class SoakServer final : public CQelR3 {
public:
    explicit SoakServer(unsigned short port) : CQelR3(port, 0, "soak-server"), memory_(0x10000) {
        (void)RovConnect(0xFFFF, 4096, 80);
    }
    ~SoakServer() override { (void)RovDisconnect(); }

    void QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t readLength, uint32_t writeLength, void* data) override {
        if (indexGroup == kIgValueByName)
            return ValueByName(addr, id, readLength, writeLength, data);
        if (indexGroup != kIgMemory) {
            return CQelR3::QelReadWriteInd(addr, id, indexGroup, indexOffset, readLength,
                                           writeLength, data);
        }
        if (uint64_t{indexOffset} + std::max(readLength, writeLength) > memory_.size()) {
            (void)QelReadWriteRes(addr, id, kQelErrInvalidIndexOffset, 0, nullptr);
            return;
        }
        std::memcpy(memory_.data() + indexOffset, data, writeLength);
        (void)QelReadWriteRes(addr, id, 0, readLength, memory_.data() + indexOffset);
    }

private:
    void ValueByName(RovAddr_& addr, uint32_t id, uint32_t readLength, uint32_t writeLength,
                     void* data) {
        for (uint32_t i = 0; i < kValues; ++i) {
            char name[kValueNameLength];
            ValueName(i, name);
            if (writeLength == kValueNameLength && std::memcmp(name, data, kValueNameLength) == 0) {
                if (readLength < 4) break;
                uint8_t value[4];
                le::Store32(value, kFirstValue + i);
                (void)QelReadWriteRes(addr, id, 0, sizeof value, value);
                return;
            }
        }
        (void)QelReadWriteRes(addr, id, readLength < 4 ? kQelErrInvalidSize : kQelErrSymbolNotFound,
                              0, nullptr);
    }

    std::vector<uint8_t> memory_;
};

}  // namespace oxqel::soak
