// The sum-up reads 0xF080 and 0xF083: many values in one request, each written at its final
// place in one answer buffer, with one result (and length) per value in front when asked for.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstring>

#include "server/value_access.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

constexpr uint32_t kRecord = 12;  // indexGroup, indexOffset, length

}  // namespace

void WatchServerCalls::SumUpRead(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                 uint32_t indexGroup, uint32_t indexOffset, uint32_t wanted,
                                 uint32_t len, void* data) {
    auto refuse = [&](uint32_t code) { (void)server.QelReadWriteRes(addr, id, code, 0, nullptr); };
    if (len == 0 || len % kRecord != 0) return refuse(kQelErrInvalidSize);
    const uint32_t n = len / kRecord;
    const auto* records = static_cast<const uint8_t*>(data);
    const bool withResults = indexOffset != 0;
    const bool withLengths = indexGroup == kQelIgSumUpReadWithLengths;
    if (!withResults && withLengths) return refuse(kQelErrInvalidIndexOffset);
    if (withResults && indexOffset != n) return refuse(kQelErrInvalidIndexOffset);
    const uint64_t resultBytes = withResults ? uint64_t{n} * (withLengths ? 8 : 4) : 0;
    uint64_t total = resultBytes;
    for (uint32_t k = 0; k < n; ++k) total += le::Load32(records + k * kRecord + 8);
    if (total != wanted) return refuse(kQelErrInvalidSize);
    // An answer no message could carry is not built: the request alone would choose how much
    // memory the server takes. It is refused as a block that cannot be had.
    if (wanted > kMaxAnswerData) return refuse(kQelErrNoMemory);

    auto* answer = static_cast<uint8_t*>(server.QelAlloc(wanted != 0 ? wanted : 1));
    if (answer == nullptr) return refuse(kQelErrNoMemory);
    // Bytes a value does not fill go out as zeros, never as what the heap held.
    std::memset(answer, 0, wanted);
    uint8_t* value = answer + resultBytes;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* record = records + k * kRecord;
        const uint32_t length = le::Load32(record + 8);
        uint32_t got = length;
        const uint32_t r =
            server.QelGetWatchValue(le::Load32(record), le::Load32(record + 4), got, value);
        if (!withResults && r != 0) {
            server.QelFree(answer);
            return refuse(r);
        }
        if (withLengths) {
            le::Store32(answer + 8 * k, r);
            le::Store32(answer + 8 * k + 4, r == 0 ? got : length);
        } else if (withResults) {
            le::Store32(answer + 4 * k, r);
        }
        if (r != 0) std::memset(value, 0, length);
        value += length;
    }
    (void)server.QelReadWriteRes(addr, id, 0, wanted, answer);
    server.QelFree(answer);
}
