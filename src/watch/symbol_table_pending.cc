// Placeholders of the symbol-table operations while they are being built: no table is ever
// installed, so every lookup fails.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

using namespace oxqel;

OxQelSymbolData* CQelWatchServerR3::AllocSymbolData(QelSymbolUpAndDownloadHeader2*, void*,
                                                    void*) {
    return nullptr;
}
void CQelWatchServerR3::FreeSymbolData(OxQelSymbolData*& data) { ReleaseSymbolDataLocally(data); }
void CQelWatchServerR3::ReleaseSymbolDataLocally(OxQelSymbolData*& data) {
    if (data != nullptr) QelFreeSymbols(data);
    data = nullptr;
}
uint32_t CQelWatchServerR3::QelSymbolDownload(OxQelSymbolData*& data) {
    FreeSymbolData(data);
    return kQelErrNoMemory;
}
uint32_t CQelWatchServerR3::QelSymbolUpload(uint32_t, void*& pData, uint32_t& cbLength) {
    pData = nullptr;
    cbLength = 0;
    return kQelErrInvalidIndexOffset;
}
void CQelWatchServerR3::QelClearSymbols() { FreeSymbolData(pSymbolData); }
uint32_t CQelWatchServerR3::QelDatatypeUpload(uint32_t, void*& pData, uint32_t& cbLength) {
    pData = nullptr;
    cbLength = 0;
    return kQelErrInvalidIndexOffset;
}
uint32_t CQelWatchServerR3::QelGenerateSymbolName(QelDynSymbolArrayEntry*, char*, uint32_t,
                                                  QelDatatypeArrayEntry*, uint32_t) {
    return 0;
}
uint32_t CQelWatchServerR3::QelGenerateSymbolName(QelSymbolEntry*, uint32_t, uint32_t, char*,
                                                  uint32_t, uint32_t, uint32_t, uint32_t,
                                                  QelDatatypeArrayEntry*, uint32_t) {
    return 0;
}
uint32_t CQelWatchServerR3::QelGenerateSymbolName(uint32_t, uint32_t, uint32_t, char*, uint32_t) {
    return 0;
}
uint32_t CQelWatchServerR3::QelGenerateSymbolName(QelDatatypeEntry*, uint32_t, uint32_t, char*,
                                                  uint32_t, uint32_t, uint32_t, QelDatatypeEntry*,
                                                  QelDatatypeArrayEntry*, uint32_t) {
    return 0;
}
QelDatatypeEntry* CQelWatchServerR3::QelGetTypeByName(const char*, QelDatatypeArrayEntry*,
                                                      uint32_t) {
    return nullptr;
}
QelDynSymbolArrayEntry* CQelWatchServerR3::QelGetDynSymbolArrayEntry(uint32_t) { return nullptr; }
uint32_t CQelWatchServerR3::QelSearchSymbol(const void*, unsigned int, uint32_t&) { return 0; }
QelDynSymbolArrayEntry* CQelWatchServerR3::QelParseSymbol(QelSymbolArrayEntry*, char*,
                                                          const char*, const char*, uint32_t,
                                                          uint32_t, uint32_t&) {
    return nullptr;
}
int CQelWatchServerR3::QelCalcArrayOffs(unsigned short, uint32_t, const QelDatatypeArrayInfo*,
                                        const uint32_t*, uint32_t&) {
    return 0;
}
int CQelWatchServerR3::QelCalcArrayDim(uint32_t, unsigned short, uint32_t,
                                       const QelDatatypeArrayInfo*, uint32_t*) {
    return 0;
}
uint32_t CQelWatchServerR3::QelReleaseHandle(uint32_t) { return kQelErrSymbolNotActive; }
void CQelWatchServerR3::QelIncreaseDynSymPool() {}
QelSymbolEntry* CQelWatchServerR3::QelGetSymbolByName(const char*) { return nullptr; }
uint32_t CQelWatchServerR3::QelGetAlignedSize(QelDatatypeEntry*, unsigned int) { return 0; }
uint32_t CQelWatchServerR3::QelGetAlignment(QelDatatypeEntry*, unsigned int) { return 1; }
void CQelWatchServerR3::QelAlignDatatype(QelDatatypeEntry*, void*, const void*, unsigned int,
                                         unsigned int) {}
void CQelWatchServerR3::QelAlignDatatype2(QelDatatypeEntry*, void*, const void*, unsigned int,
                                          unsigned int, unsigned int&, unsigned int&,
                                          unsigned int&) {}
QelDatatypeEntry* CQelWatchServerR3::QelGetTypeBySymbolAddress(QelDatatypeEntry*, uint32_t,
                                                               uint32_t, int) {
    return nullptr;
}
QelDatatypeEntry* CQelWatchServerR3::QelGetTypeBySymbolAddress(uint32_t, uint32_t, uint32_t,
                                                               int) {
    return nullptr;
}
void CQelWatchServerR3::QelWriteCon(RovAddr_& addr, uint32_t id, uint32_t result) {
    CQel::QelWriteCon(addr, id, result);
}
void CQelWatchServerR3::QelReadCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                   void* data) {
    CQel::QelReadCon(addr, id, result, len, data);
}
