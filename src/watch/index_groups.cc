// Index-group services of the symbol and watch server. Until they are built, every index group
// goes to the CQel handling (0x701) and answers are sent as CQel sends them.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

using oxqel::kQelErrServiceNotSupported;

void CQelWatchServerR3::QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t len, void* data) {
    if (indexGroup == oxqel::kQelIgSymDownload) {
        (void)QelWriteRes(addr, id, Download(len, data));
        return;
    }
    CQel::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
}

uint32_t CQelWatchServerR3::Download(uint32_t len, void* data) {
    using namespace oxqel;
    if (len < sizeof(QelSymbolUpAndDownloadHeader2)) return kQelErrInvalidData;
    auto* bytes = static_cast<uint8_t*>(data);
    auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(bytes);
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(bytes);
    // The entries the header announces must lie inside the bytes received.
    if (uint64_t{h.nSymSize} + h.nDatatypeSize > len - sizeof h) return kQelErrInvalidData;
    OxQelSymbolData* table = AllocSymbolData(header, bytes + sizeof h, bytes + sizeof h + h.nSymSize);
    if (table == nullptr) return lastAllocError != 0 ? lastAllocError : kQelErrNoMemory;
    return QelSymbolDownload(table);
}

void CQelWatchServerR3::QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t len) {
    CQel::QelReadInd(addr, id, indexGroup, indexOffset, len);
}

void CQelWatchServerR3::QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                        uint32_t indexOffset, uint32_t readLength,
                                        uint32_t writeLength, void* data) {
    CQel::QelReadWriteInd(addr, id, indexGroup, indexOffset, readLength, writeLength, data);
}

int CQelWatchServerR3::QelWriteRes(RovAddr_& addr, uint32_t id, uint32_t result) {
    return CQel::QelWriteRes(addr, id, result);
}

int CQelWatchServerR3::QelReadRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                  const void* data) {
    return CQel::QelReadRes(addr, id, result, len, data);
}

int CQelWatchServerR3::QelReadWriteRes(RovAddr_& addr, uint32_t id, uint32_t result,
                                       uint32_t len, const void* data) {
    return CQel::QelReadWriteRes(addr, id, result, len, data);
}

uint32_t CQelWatchServerR3::QelReadWriteSumUpRes(uint32_t, uint32_t, uint32_t, const void*) {
    return kQelErrServiceNotSupported;
}

void* CQelWatchServerR3::QelInterpretGroupOffsetLength(uint32_t, uint32_t, uint32_t&) {
    return nullptr;
}

uint32_t CQelWatchServerR3::QelGetWatchValue(uint32_t, uint32_t, uint32_t&, void*) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::QelSetWatchValue(uint32_t, uint32_t, uint32_t, void*) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::QelGetWatchPropValue(uint32_t, uint32_t, uint32_t&, void*) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::QelSetWatchPropValue(uint32_t, uint32_t, uint32_t, void*) {
    return kQelErrServiceNotSupported;
}

void CQelWatchServerR3::QelLock() {}

void CQelWatchServerR3::QelUnlock() {}
