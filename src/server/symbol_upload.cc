// Upload of the symbol and datatype entries of the held table: the whole table, one entry, or as
// many entries from a start index as fit the caller's buffer.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

using namespace oxqel;

namespace {

// Entry i (from 0) of a table of count entries and its length, given by entry(i).
template <typename EntryAt>
uint32_t Upload(uint32_t index, uint32_t count, uint8_t* whole, uint32_t wholeSize, EntryAt entry,
                void*& pData, uint32_t& cbLength) {
    // cbLength brings in the caller's room and takes out the length, so it is saved before both
    // outputs are cleared for the error returns.
    const uint32_t room = cbLength;
    pData = nullptr;
    cbLength = 0;
    if (index == 0) {
        if (room < wholeSize) return kQelErrInvalidSize;
        pData = whole;
        cbLength = wholeSize;
        return 0;
    }
    // Single entries are numbered from 1: with 5 entries, index 5 is entry(4).
    if (index <= count) {
        uint8_t* e = nullptr;
        const uint32_t length = entry(index - 1, e);
        if (room < length) return kQelErrInvalidSize;
        pData = e;
        cbLength = length;
        return 0;
    }
    // An index above count is a start position from 0 once its top bit is dropped: 0x80000002 with
    // 5 entries starts at entry(2).
    const uint32_t start = index & 0x7FFFFFFF;
    if (start > count) return 0;
    // The sum has 64 bits so that adding a length cannot wrap and pass the room check.
    uint64_t total = 0;
    uint8_t* first = nullptr;
    for (uint32_t i = start; i < count; ++i) {
        uint8_t* e = nullptr;
        const uint32_t length = entry(i, e);
        // The run stops at the first entry that does not fit, since the caller gets one pointer
        // and one length for the whole run.
        if (total + length > room) break;
        if (first == nullptr) first = e;
        total += length;
    }
    if (first == nullptr) return kQelErrInvalidSize;
    pData = first;
    cbLength = static_cast<uint32_t>(total);
    return 0;
}

}  // namespace

uint32_t CQelWatchServerR3::QelSymbolUpload(uint32_t index, void*& pData, uint32_t& cbLength) {
    // Upload is not reached without a table, so the outputs are cleared here.
    if (pSymbolData == nullptr) {
        pData = nullptr;
        cbLength = 0;
        return kQelErrInvalidIndexOffset;
    }
    QelSymbolArrayEntry* symbols = pSymbolData->pSymbolArray;
    return Upload(
        index, pSymbolData->nSymbols, pSymbolData->pSymbols, pSymbolData->nSymSize,
        [&](uint32_t i, uint8_t*& e) {
            e = reinterpret_cast<uint8_t*>(symbols[i].pSymbol);
            // Symbol entries are held below 65536 bytes (symbol_table.h), so 16 bits carry the
            // whole length; datatype lengths are used unmasked.
            return symbols[i].pSymbol->EntryLength() & 0xFFFF;
        },
        pData, cbLength);
}

uint32_t CQelWatchServerR3::QelDatatypeUpload(uint32_t index, void*& pData, uint32_t& cbLength) {
    if (pSymbolData == nullptr) {
        pData = nullptr;
        cbLength = 0;
        return kQelErrInvalidIndexOffset;
    }
    QelDatatypeArrayEntry* types = pSymbolData->pDatatypeArray;
    return Upload(
        index, pSymbolData->nDatatypes, pSymbolData->pDatatypes, pSymbolData->nDatatypeSize,
        [&](uint32_t i, uint8_t*& e) {
            e = reinterpret_cast<uint8_t*>(types[i].pDatatype);
            return types[i].pDatatype->EntryLength();
        },
        pData, cbLength);
}
