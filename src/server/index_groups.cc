// The index groups the symbol and watch server serves: the dispatch of read, write and
// read-write indications, the symbol version, uploads and their information, release and
// download, and the answers to the loop-back address that fill the sub-results of a combined
// service instead of being sent.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <cstring>

#include "server/symbol_table.h"
#include "server/value_access.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

// Requests from this address are parts of a combined call. The three response methods below test
// it to choose between recording an answer and sending it.
bool IsLoopback(const RovAddr_& addr) { return addr.netId == kQelLoopbackNetId; }

bool IsDereference(uint32_t indexGroup) {
    return indexGroup == kQelIgDerefPointer || indexGroup == kQelIgDerefReference;
}

}  // namespace

// Lets one routine serve both kinds of request, as AnswerHandleValue does for reads by handle and
// values by name. Every command other than kQelCmdRead is answered as a read-write.
int WatchServerCalls::Respond(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                              uint16_t command, uint32_t result, uint32_t len, const void* data) {
    return command == kQelCmdRead ? server.QelReadRes(addr, id, result, len, data)
                                  : server.QelReadWriteRes(addr, id, result, len, data);
}

// Groups that are not handled here go on to CQel. Each case must return after its answer, because
// falling through would answer the same request twice.
void CQelWatchServerR3::QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t len) {
    switch (indexGroup) {
        case kQelIgSymValueByHandle:
            WatchServerCalls::AnswerHandleValue(*this, addr, id, kQelCmdRead, indexOffset, len);
            return;
        case kQelIgSymVersion:
            (void)QelReadRes(addr, id, 0, 1, &symbolVersion);
            return;
        case kQelIgSymUpload:
        case kQelIgDatatypeUpload: {
            void* data = nullptr;
            // Starts as the number of bytes the client wants and is handed to the upload call,
            // which also supplies data. On an error the answer carries neither length nor data.
            uint32_t length = len;
            const uint32_t r = indexGroup == kQelIgSymUpload
                                   ? QelSymbolUpload(indexOffset, data, length)
                                   : QelDatatypeUpload(indexOffset, data, length);
            (void)QelReadRes(addr, id, r, r == 0 ? length : 0, r == 0 ? data : nullptr);
            return;
        }
        case kQelIgSymUploadInfo:
        case kQelIgSymUploadInfo2:
            WatchServerCalls::ReadUploadInfo(*this, addr, id, indexGroup, len);
            return;
        case kQelIgSymAddressByHandle:
            WatchServerCalls::ReadHandleAddress(*this, addr, id, indexOffset, len);
            return;
        case kQelIgSuccess1:
        case kQelIgSuccess2:
            (void)QelReadRes(addr, id, 0, 0, nullptr);
            return;
        default:
            // The dereference groups are refused here explicitly; otherwise they would reach the
            // base class like any group without a case. The write and read-write dispatchers do
            // the same.
            if (IsDereference(indexGroup)) {
                (void)QelReadRes(addr, id, kQelErrNotPermitted, 0, nullptr);
                return;
            }
            CQel::QelReadInd(addr, id, indexGroup, indexOffset, len);
    }
}

void CQelWatchServerR3::QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t len, void* data) {
    switch (indexGroup) {
        case kQelIgSymValueByHandle:
            (void)QelWriteRes(
                addr, id, WatchServerCalls::WriteHandleValue(*this, indexOffset, len, data, false));
            return;
        // The handle may come in the payload or in the index offset, so both are passed on and
        // ReleaseByWrite decides by the length.
        case kQelIgSymReleaseHandle:
            (void)QelWriteRes(addr, id,
                              WatchServerCalls::ReleaseByWrite(*this, indexOffset, len, data));
            return;
        case kQelIgSymDownload:
            (void)QelWriteRes(addr, id, WatchServerCalls::Download(*this, len, data));
            return;
        default:
            if (IsDereference(indexGroup)) {
                (void)QelWriteRes(addr, id, kQelErrNotPermitted);
                return;
            }
            CQel::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
    }
}

void CQelWatchServerR3::QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                        uint32_t indexOffset, uint32_t readLength,
                                        uint32_t writeLength, void* data) {
    switch (indexGroup) {
        case kQelIgSymHandleByName:
            WatchServerCalls::HandleByName(*this, addr, id, readLength, writeLength, data);
            return;
        case kQelIgSymValueByName:
            WatchServerCalls::ValueByName(*this, addr, id, readLength, writeLength, data);
            return;
        case kQelIgSymInfoByName:
            WatchServerCalls::InfoByName(*this, addr, id, readLength, writeLength, data);
            return;
        case kQelIgSymEntryByName:
            WatchServerCalls::SymbolEntryByName(*this, addr, id, readLength, writeLength, data);
            return;
        case kQelIgDatatypeByName:
            WatchServerCalls::DatatypeByName(*this, addr, id, readLength, writeLength, data);
            return;
        case kQelIgSumUpRead:
        case kQelIgSumUpReadWithLengths:
            WatchServerCalls::SumUpRead(*this, addr, id, indexGroup, indexOffset, readLength,
                                        writeLength, data);
            return;
        case kQelIgClientRegistered: {
            // The size must match exactly, since the copy below reads a whole address from the
            // payload.
            if (writeLength != sizeof(RovAddr_)) {
                (void)QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
                return;
            }
            RovAddr_ client;
            // Copying into a local address avoids assuming that the payload is aligned for
            // RovAddr_.
            std::memcpy(&client, data, sizeof client);
            uint8_t answer[4];
            le::Store32(answer, IsWatchClientRegistered(client) != 0 ? 1 : 0);
            (void)QelReadWriteRes(addr, id, 0, sizeof answer, answer);
            return;
        }
        default:
            if (IsDereference(indexGroup)) {
                (void)QelReadWriteRes(addr, id, kQelErrNotPermitted, 0, nullptr);
                return;
            }
            CQel::QelReadWriteInd(addr, id, indexGroup, indexOffset, readLength, writeLength, data);
    }
}

// The answer has one of three sizes. The first group gets 8 bytes however much is wanted; the
// second gets 64 if at least 64 are wanted, otherwise the header. Wanting less than the chosen
// size is an error, not a truncated answer.
void WatchServerCalls::ReadUploadInfo(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                      uint32_t indexGroup, uint32_t wanted) {
    constexpr uint32_t kShort = 8;
    constexpr uint32_t kHeader = sizeof(QelSymbolUpAndDownloadHeader2);
    constexpr uint32_t kLong = 64;
    // Zeroed first, so the counts read 0 when no table is loaded and the bytes after the last
    // counter are defined in the 64-byte answer.
    uint8_t answer[kLong] = {};
    const OxQelSymbolData* d = server.pSymbolData;
    if (d != nullptr) {
        le::Store32(answer, d->nSymbols);
        le::Store32(answer + 4, d->nSymSize);
        le::Store32(answer + 8, d->nDatatypes);
        le::Store32(answer + 12, d->nDatatypeSize);
        le::Store32(answer + 16, d->nDynSymbols);
    }
    // These two counters belong to the server and not to the table, so they are reported even
    // without one.
    le::Store32(answer + 20, server.nUsedDynSymbols);
    le::Store32(answer + 24, server.nInvalidDynSymbols);
    uint32_t size = kShort;
    if (indexGroup == kQelIgSymUploadInfo2) size = wanted >= kLong ? kLong : kHeader;
    if (wanted < size) {
        (void)server.QelReadRes(addr, id, kQelErrInvalidSize, 0, nullptr);
        return;
    }
    (void)server.QelReadRes(addr, id, 0, size, answer);
}

// Index group 0xF012 asks for the value's address, which a 32-bit answer cannot carry in this
// process and which no peer may learn: the answer is where the value lies in its index group.
void WatchServerCalls::ReadHandleAddress(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                         uint32_t handle, uint32_t wanted) {
    HandleValue v;
    // Each later check runs only while r is 0, so the first error found is the one reported, and v
    // is examined only after LocateHandle has succeeded.
    uint32_t r = wanted < 4 ? kQelErrInvalidSize : LocateHandle(server, handle, v);
    if (r == 0 && v.address == nullptr) r = kQelErrInvalidData;
    // Behind a pointer the value lies in no index group.
    if (r == 0 && v.chained) r = kQelErrServiceNotSupported;
    if (r != 0) {
        (void)server.QelReadRes(addr, id, r, 0, nullptr);
        return;
    }
    uint8_t answer[4];
    le::Store32(answer, v.iOffs);
    (void)server.QelReadRes(addr, id, 0, sizeof answer, answer);
}

// A payload of 4 bytes holds the handle; an empty payload means the index offset is the handle.
// Other lengths are refused.
uint32_t WatchServerCalls::ReleaseByWrite(CQelWatchServerR3& server, uint32_t indexOffset,
                                          uint32_t len, const void* data) {
    uint32_t handle = indexOffset;
    if (len == 4) {
        handle = le::Load32(data);
    } else if (len != 0) {
        return kQelErrInvalidSize;
    }
    // The top byte of a handle is the symbol version it was made under. With symbolVersion 6, a
    // handle starting 0x05 is refused here, before its index could be matched to an entry of the
    // present table.
    if ((handle >> 24) != server.symbolVersion) return kQelErrSymbolVersionInvalid;
    return server.QelReleaseHandle(handle);
}

// Checks the sizes, builds a table from the received bytes and hands it to QelSymbolDownload,
// whose result becomes the answer to the write.
uint32_t WatchServerCalls::Download(CQelWatchServerR3& server, uint32_t len, void* data) {
    // This must come first: the header is read from these bytes, and len - sizeof h below would
    // wrap around for a shorter payload.
    if (len < sizeof(QelSymbolUpAndDownloadHeader2)) return kQelErrInvalidData;
    auto* bytes = static_cast<uint8_t*>(data);
    auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(bytes);
    // The check that follows adds the two sizes in 64 bits. In 32 bits, 0xFFFFFFFF and 2 would add
    // up to 1 and pass.
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(bytes);
    // The entries the header announces must lie inside the bytes received; a table that does
    // not is refused as every inconsistent one is.
    if (uint64_t{h.nSymSize} + h.nDatatypeSize > len - sizeof h) return kQelErrNoMemory;
    // The symbol entries follow the header directly, and the datatype entries start nSymSize bytes
    // after them.
    OxQelSymbolData* table =
        server.AllocSymbolData(header, bytes + sizeof h, bytes + sizeof h + h.nSymSize);
    if (table == nullptr) return kQelErrNoMemory;
    return server.QelSymbolDownload(table);
}

// A write returns no data, so its record in a combined call gets a length of 0 and only the result
// matters.
int CQelWatchServerR3::QelWriteRes(RovAddr_& addr, uint32_t id, uint32_t result) {
    if (IsLoopback(addr)) return static_cast<int>(QelReadWriteSumUpRes(id, result, 0, nullptr));
    return CQel::QelWriteRes(addr, id, result);
}

// For the loop-back address, id is not an invoke id of the network but the index of the
// sub-request's record. The return value then tells whether the record was filled.
int CQelWatchServerR3::QelReadRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                  const void* data) {
    if (IsLoopback(addr)) return static_cast<int>(QelReadWriteSumUpRes(id, result, len, data));
    return CQel::QelReadRes(addr, id, result, len, data);
}

int CQelWatchServerR3::QelReadWriteRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                       const void* data) {
    if (IsLoopback(addr)) return static_cast<int>(QelReadWriteSumUpRes(id, result, len, data));
    return CQel::QelReadWriteRes(addr, id, result, len, data);
}

// Stores the pointer without copying, so the array must outlive the combined call. Passing null
// ends the call and forces the count to 0, after which every recording attempt is refused.
void CQelWatchServerR3::SetSumUpSubResults(QelSumUpSubResult* subResults, uint32_t count) {
    sumUpResults = subResults;
    nSumUpResults = subResults != nullptr ? count : 0;
}

// On entry a record's length is the room at its data pointer; on success it becomes the length
// written. With room for 8 bytes, an answer of 4 leaves length 4, while one of 12 is refused and
// the record stays as it was.
uint32_t CQelWatchServerR3::QelReadWriteSumUpRes(uint32_t invokeId, uint32_t result,
                                                 uint32_t length, const void* data) {
    // Only a sub-request of the combined call in progress has a record.
    if (sumUpResults == nullptr || invokeId >= nSumUpResults) return kQelErrInvalidParamValues;
    QelSumUpSubResult& record = sumUpResults[invokeId];
    // A failed sub-request is still recorded successfully, so this returns 0. The error itself is
    // kept in the record, with no data.
    if (result != 0) {
        record.result = result;
        record.length = 0;
        return 0;
    }
    if (length > record.length) return kQelErrInvalidSize;
    // Null pointers are acceptable only for an empty answer, which is also why the copy below is
    // skipped at length 0.
    if (length != 0 && (data == nullptr || record.data == nullptr))
        return kQelErrInvalidParamAtServiceCall;
    record.result = 0;
    record.length = length;
    if (length != 0) std::memcpy(record.data, data, length);
    return 0;
}
