// CQelR3::QelReadWriteInd: the combined services. Each one checks its entries against the
// lengths of the request, takes one message block for the whole answer, and lets every
// sub-request answer straight into its place in that block.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>

#include <cstring>

#include "oxqel/internal/router_wire.h"

namespace {

using oxqel::kQelIgCombinedRead;
using oxqel::kQelIgCombinedReadWrite;
using oxqel::kQelIgCombinedWrite;

constexpr uint32_t kAnswerFixed = 8;  // result and length ahead of the answer data

bool IsCombined(uint32_t indexGroup) {
    return indexGroup == kQelIgCombinedWrite || indexGroup == kQelIgCombinedReadWrite ||
           indexGroup == kQelIgCombinedRead;
}

// The layout of one service: entry size, what each entry reads and writes, the answer per entry.
struct Service {
    uint32_t entrySize;  // 12 or 16 bytes
    bool reads;          // entries return data (pairs {result, length} in the answer)
    bool writes;         // write data follows the entries
};

Service ServiceOf(uint32_t indexGroup) {
    if (indexGroup == kQelIgCombinedWrite) return {12, false, true};
    if (indexGroup == kQelIgCombinedReadWrite) return {16, true, true};
    return {12, true, false};
}

// One entry of the written data.
struct Entry {
    uint32_t indexGroup, indexOffset, readLength, writeLength;
};

Entry EntryAt(const Service& s, const uint8_t* p) {
    Entry e{oxqel::le::Load32(p), oxqel::le::Load32(p + 4), 0, 0};
    const uint32_t third = oxqel::le::Load32(p + 8);
    if (s.entrySize == 16) {
        e.readLength = third;
        e.writeLength = oxqel::le::Load32(p + 12);
    } else if (s.writes) {
        e.writeLength = third;
    } else {
        e.readLength = third;
    }
    return e;
}

}  // namespace

void CQelR3::QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t readLength, uint32_t writeLength, void* data) {
    if (!IsCombined(indexGroup)) {
        CQelWatchServerR3::QelReadWriteInd(addr, id, indexGroup, indexOffset, readLength,
                                           writeLength, data);
        return;
    }
    const Service s = ServiceOf(indexGroup);
    const uint64_t n = indexOffset;
    const uint64_t entryBytes = n * s.entrySize;
    const auto* entries = static_cast<uint8_t*>(data);
    auto refuse = [&](uint32_t code) { (void)QelReadWriteRes(addr, id, code, 0, nullptr); };

    // The entries lie within the written data: the combined read was sent with them alone
    // (a whole number of them, and not nothing), the others with their write data behind.
    if (entryBytes > writeLength ||
        (!s.writes && (writeLength == 0 || writeLength % s.entrySize != 0))) {
        return refuse(oxqel::kQelErrInvalidSize);
    }
    uint64_t readTotal = 0, writeTotal = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const Entry e = EntryAt(s, entries + i * s.entrySize);
        readTotal += e.readLength;
        writeTotal += e.writeLength;
    }
    const uint64_t heads = n * (s.reads ? 8 : 4);
    if ((s.writes && writeLength != entryBytes + writeTotal) || readLength < heads + readTotal) {
        return refuse(oxqel::kQelErrInvalidSize);
    }
    // The block is as large as the request says; one that no message could carry is not taken.
    const uint64_t blockSize = sizeof(RovHead) + kAnswerFixed + heads + readTotal;
    RovCmd* block = blockSize <= sizeof(RovHead) + oxqel::wire::kMaxMessagePayload
                        ? RovAlloc(static_cast<int32_t>(blockSize))
                        : nullptr;
    if (block == nullptr) return refuse(oxqel::kQelErrNoMemory);

    uint8_t* answer = block->Data() + kAnswerFixed;
    uint8_t* readPos = answer + heads;
    uint8_t* writePos = static_cast<uint8_t*>(data) + entryBytes;
    RovAddr_ loopback(oxqel::kQelLoopbackNetId, 0);
    for (uint64_t i = 0; i < n; ++i) {
        const Entry e = EntryAt(s, entries + i * s.entrySize);
        QelSumUpSubResult sub{oxqel::kQelErrNotPermitted, e.readLength,
                              s.reads ? readPos : nullptr};
        // What a sub-request may write is decided for the requester of the whole request.
        const uint32_t refusal =
            s.writes ? QelCheckClientWrite(addr, e.indexGroup, e.indexOffset, e.writeLength) : 0;
        if (s.reads && s.writes && IsCombined(e.indexGroup)) {
            // Not served as a sub-request: its answer would go to the loop-back address.
            sub = {oxqel::kQelErrInvalidSize, 0, nullptr};
        } else if (refusal != 0) {
            sub = {refusal, 0, nullptr};
        } else {
            // Sub-requests run one after another, so each is a table of its own: invoke id 0
            // names it while it runs, and an answer that comes later finds no table.
            SetSumUpSubResults(&sub, 1);
            constexpr uint32_t subId = 0;
            if (!s.reads) {
                QelWriteInd(loopback, subId, e.indexGroup, e.indexOffset, e.writeLength, writePos);
            } else if (!s.writes) {
                QelReadInd(loopback, subId, e.indexGroup, e.indexOffset, e.readLength);
            } else {
                QelReadWriteInd(loopback, subId, e.indexGroup, e.indexOffset, e.readLength,
                                e.writeLength, writePos);
            }
            SetSumUpSubResults(nullptr, 0);
        }
        if (s.reads) {
            // An unanswered sub-read still takes its room; it goes out zeroed, never as
            // whatever the block held.
            if (sub.result == oxqel::kQelErrNotPermitted) std::memset(readPos, 0, sub.length);
            oxqel::le::Store32(answer + i * 8, sub.result);
            oxqel::le::Store32(answer + i * 8 + 4, sub.length);
            readPos += sub.length;
        } else {
            oxqel::le::Store32(answer + i * 4, sub.result);
        }
        writePos += e.writeLength;
    }
    const auto length = static_cast<uint32_t>(readPos - answer);
    oxqel::le::Store32(block->Data(), 0);
    oxqel::le::Store32(block->Data() + 4, length);
    RovMakeHead(block->head, oxqel::kQelCmdReadWrite, static_cast<int32_t>(kAnswerFixed + length),
                addr.netId, addr.port, static_cast<int32_t>(id), 0,
                ROVSTATE_QEL | ROVSTATE_RESPONSE);
    (void)RovSend(block);
    RovFree(block);
}
