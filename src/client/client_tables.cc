// The uploaded table: symbols and datatypes, kept per symbol version and table sizes.
#include <oxqel/error_codes.h>

#include "client/client_core.h"

namespace oxqel {

namespace {

// The largest table part a client takes in one upload: the router carries at most 64 MiB.
constexpr uint32_t kMaxUpload = 64u << 20;

bool SameHeader(const QelSymbolUpAndDownloadHeader2& a, const QelSymbolUpAndDownloadHeader2& b) {
    return a.nSymbols == b.nSymbols && a.nSymSize == b.nSymSize && a.nDatatypes == b.nDatatypes &&
           a.nDatatypeSize == b.nDatatypeSize;
}

}  // namespace

Status ClientCore::ReadTableState(uint8_t* version, QelSymbolUpAndDownloadHeader2* header) {
    uint8_t bytes[sizeof(QelSymbolUpAndDownloadHeader2)] = {};
    uint32_t got = 0;
    auto r = static_cast<uint32_t>(
        port->QelSyncReadReq(target, kQelIgSymUploadInfo2, 0, sizeof bytes, bytes, got));
    if (r != 0) return Status(r);
    if (got != sizeof bytes) {
        return Status(kQelErrInvalidData,
                      "the upload information has " + std::to_string(got) + " bytes, not 24");
    }
    *header = QelSymbolUpAndDownloadHeader2::Read(bytes);
    r = static_cast<uint32_t>(port->QelSyncReadReq(target, kQelIgSymVersion, 0, 1, version, got));
    if (r != 0) return Status(r);
    if (got != 1)
        return Status(kQelErrInvalidData,
                      "the symbol version has " + std::to_string(got) + " bytes, not 1");
    return {};
}

Status ClientCore::Upload(uint32_t group, uint32_t size, std::vector<uint8_t>* bytes) {
    if (size > kMaxUpload) {
        return Status(kQelErrInvalidData,
                      "the table announces " + std::to_string(size) + " bytes, more than 64 MiB");
    }
    bytes->assign(size, 0);
    if (size == 0) return {};
    uint32_t got = 0;
    const auto r =
        static_cast<uint32_t>(port->QelSyncReadReq(target, group, 0, size, bytes->data(), got));
    if (r != 0) return Status(r);
    if (got != size) {
        return Status(kQelErrInvalidData, "the upload brought " + std::to_string(got) + " of " +
                                              std::to_string(size) + " bytes");
    }
    return {};
}

Result<std::shared_ptr<const TypeTable>> ClientCore::UploadTypes(
    uint8_t version, const QelSymbolUpAndDownloadHeader2& header) {
    std::vector<uint8_t> bytes;
    if (Status s = Upload(kQelIgDatatypeUpload, header.nDatatypeSize, &bytes); !s.ok()) return s;
    auto types = DatatypesFromUpload(bytes.data(), bytes.size(), header.nDatatypes);
    if (!types.ok()) return types.status();
    auto table = std::make_shared<const TypeTable>(std::move(*types));
    std::lock_guard<std::mutex> lock(tableLock_);
    types_ = {true, version, header, table};
    return std::shared_ptr<const TypeTable>(table);
}

Result<std::shared_ptr<const TypeTable>> ClientCore::TypesFor(uint8_t version) {
    {
        std::lock_guard<std::mutex> lock(tableLock_);
        if (types_.valid && types_.version == version) return types_.value;
    }
    uint8_t now = 0;
    QelSymbolUpAndDownloadHeader2 header{};
    if (Status s = ReadTableState(&now, &header); !s.ok()) return s;
    return UploadTypes(now, header);
}

Result<std::shared_ptr<const TypeTable>> ClientCore::CurrentTypes() {
    uint8_t version = 0;
    QelSymbolUpAndDownloadHeader2 header{};
    if (Status s = ReadTableState(&version, &header); !s.ok()) return s;
    {
        std::lock_guard<std::mutex> lock(tableLock_);
        if (types_.valid && types_.version == version && SameHeader(types_.header, header))
            return types_.value;
    }
    return UploadTypes(version, header);
}

Result<std::shared_ptr<const std::vector<SymbolInfo>>> ClientCore::CurrentSymbols() {
    uint8_t version = 0;
    QelSymbolUpAndDownloadHeader2 header{};
    if (Status s = ReadTableState(&version, &header); !s.ok()) return s;
    {
        std::lock_guard<std::mutex> lock(tableLock_);
        if (symbols_.valid && symbols_.version == version && SameHeader(symbols_.header, header))
            return symbols_.value;
    }
    std::vector<uint8_t> bytes;
    if (Status s = Upload(kQelIgSymUpload, header.nSymSize, &bytes); !s.ok()) return s;
    auto symbols = SymbolsFromUpload(bytes.data(), bytes.size(), header.nSymbols);
    if (!symbols.ok()) return symbols.status();
    auto list = std::make_shared<const std::vector<SymbolInfo>>(std::move(*symbols));
    std::lock_guard<std::mutex> lock(tableLock_);
    symbols_ = {true, version, header, list};
    return std::shared_ptr<const std::vector<SymbolInfo>>(list);
}

}  // namespace oxqel
