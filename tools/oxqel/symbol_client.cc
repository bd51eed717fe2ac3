#include "symbol_client.h"

#include "value_codec.h"

#include <oxqel/error_codes.h>

#include <cstring>

namespace oxqel::tool {

namespace {

// The largest table part a client takes in one upload: the router carries at most 64 MiB.
constexpr uint32_t kMaxUpload = 64u << 20;
// Room for one symbol entry (its length is below 65536).
constexpr uint32_t kMaxSymbolEntry = 0xFFFF;

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

Status SymbolClient::UploadInfo(QelSymbolUpAndDownloadHeader2* info) {
    uint8_t bytes[sizeof(QelSymbolUpAndDownloadHeader2)] = {};
    uint32_t got = 0;
    const uint32_t r = static_cast<uint32_t>(client_.QelSyncReadReq(target_, kQelIgSymUploadInfo2, 0, sizeof bytes, bytes, got));
    if (r != 0) return Status::Code(r);
    if (got != sizeof bytes) return Status::Fault("the upload information has " + std::to_string(got) + " bytes, not 24");
    *info = QelSymbolUpAndDownloadHeader2::Read(bytes);
    return {};
}

Status SymbolClient::UploadBytes(uint32_t group, uint32_t size, std::vector<uint8_t>* bytes) {
    if (size > kMaxUpload) return Status::Fault("the table announces " + std::to_string(size) + " bytes, more than 64 MiB");
    bytes->assign(size, 0);
    if (size == 0) return {};
    uint32_t got = 0;
    const uint32_t r = static_cast<uint32_t>(client_.QelSyncReadReq(target_, group, 0, size, bytes->data(), got));
    if (r != 0) return Status::Code(r);
    if (got != size) {
        return Status::Fault("the upload brought " + std::to_string(got) + " of " + std::to_string(size) + " bytes");
    }
    return {};
}

// Uploads one part of the table: count entries of size bytes at group, decoded by decode.
template <typename Entry, typename Decode>
Status UploadPart(SymbolClient& client, uint32_t group, uint32_t QelSymbolUpAndDownloadHeader2::*count,
                  uint32_t QelSymbolUpAndDownloadHeader2::*size, Decode decode, const char* what,
                  std::vector<Entry>* out) {
    QelSymbolUpAndDownloadHeader2 info{};
    std::vector<uint8_t> bytes;
    Status s = client.UploadInfo(&info);
    if (s.ok()) s = client.UploadBytes(group, info.*size, &bytes);
    if (!s.ok()) return s;
    std::string error;
    auto decoded = decode(bytes.data(), bytes.size(), info.*count, &error);
    if (!decoded) return Status::Fault(std::string("malformed ") + what + ": " + error);
    *out = std::move(*decoded);
    return {};
}

Status SymbolClient::UploadSymbols(std::vector<SymbolInfo>* symbols) {
    return UploadPart(*this, kQelIgSymUpload, &QelSymbolUpAndDownloadHeader2::nSymbols,
                      &QelSymbolUpAndDownloadHeader2::nSymSize, DecodeSymbols, "symbol table", symbols);
}

Status SymbolClient::UploadDatatypes(std::vector<DatatypeInfo>* types) {
    return UploadPart(*this, kQelIgDatatypeUpload, &QelSymbolUpAndDownloadHeader2::nDatatypes,
                      &QelSymbolUpAndDownloadHeader2::nDatatypeSize, DecodeDatatypes, "datatype table", types);
}

Status SymbolClient::SymbolEntry(const std::string& name, SymbolInfo* symbol) {
    std::vector<uint8_t> answer(kMaxSymbolEntry);
    uint32_t got = 0;
    const uint32_t r = static_cast<uint32_t>(client_.QelSyncReadWriteReq(target_, kQelIgSymEntryByName, 0, kMaxSymbolEntry,
                                                        answer.data(), static_cast<uint32_t>(name.size()),
                                                        name.data(), got));
    if (r != 0) return Status::Code(r);
    std::string error;
    auto decoded = DecodeSymbolEntry(answer.data(), std::min<size_t>(got, answer.size()), &error);
    if (!decoded) return Status::Fault("malformed symbol entry: " + error);
    *symbol = std::move(*decoded);
    return {};
}

Status SymbolClient::Handle(const std::string& name, uint32_t* handle) {
    uint8_t answer[4] = {};
    uint32_t got = 0;
    const uint32_t r = static_cast<uint32_t>(client_.QelSyncReadWriteReq(target_, kQelIgSymHandleByName, 0, sizeof answer, answer,
                                                        static_cast<uint32_t>(name.size()), name.data(), got));
    if (r != 0) return Status::Code(r);
    if (got != sizeof answer) return Status::Fault("the handle answer has " + std::to_string(got) + " bytes, not 4");
    *handle = Load32(answer);
    return {};
}

Status SymbolClient::Release(uint32_t handle) {
    uint8_t data[4];
    Store32(data, handle);
    return Status::Code(static_cast<uint32_t>(client_.QelSyncWriteReq(target_, kQelIgSymReleaseHandle, 0, sizeof data, data)));
}

Status SymbolClient::ReadByHandle(uint32_t handle, uint32_t size, std::vector<uint8_t>* value) {
    value->assign(size, 0);
    uint32_t got = 0;
    const uint32_t r = static_cast<uint32_t>(client_.QelSyncReadReq(target_, kQelIgSymValueByHandle, handle, size, value->data(), got));
    if (r != 0) return Status::Code(r);
    value->resize(std::min<size_t>(got, size));
    return {};
}

Status SymbolClient::WriteByHandle(uint32_t handle, const std::vector<uint8_t>& value) {
    return Status::Code(static_cast<uint32_t>(client_.QelSyncWriteReq(target_, kQelIgSymValueByHandle, handle,
                                                     static_cast<uint32_t>(value.size()), value.data())));
}

Status SymbolClient::SumUpRead(std::vector<Item>* items) {
    const size_t n = items->size();
    uint64_t total = 8 * uint64_t{n};
    std::vector<uint8_t> request(12 * n);
    for (size_t i = 0; i < n; ++i) {
        const Item& item = (*items)[i];
        Store32(&request[12 * i], kQelIgSymValueByHandle);
        Store32(&request[12 * i + 4], item.handle);
        Store32(&request[12 * i + 8], item.size);
        total += item.size;
    }
    if (total > kMaxUpload) return Status::Fault("the values are larger than one request carries");
    std::vector<uint8_t> answer(total);
    uint32_t got = 0;
    const uint32_t r = static_cast<uint32_t>(client_.QelSyncReadWriteReq(
        target_, kQelIgSumUpReadWithLengths, static_cast<uint32_t>(n), static_cast<uint32_t>(total), answer.data(),
        static_cast<uint32_t>(request.size()), request.data(), got));
    if (r != 0) return Status::Code(r);
    if (got != total) return Status::Fault("the sum-up answer has " + std::to_string(got) + " of " + std::to_string(total) + " bytes");
    // {result, length} per value, then the values, each at its full requested size.
    size_t at = 8 * n;
    for (size_t i = 0; i < n; ++i) {
        Item& item = (*items)[i];
        item.result = Load32(&answer[8 * i]);
        const uint32_t length = std::min(Load32(&answer[8 * i + 4]), item.size);
        item.value.assign(answer.begin() + static_cast<ptrdiff_t>(at),
                          answer.begin() + static_cast<ptrdiff_t>(at + (item.result == 0 ? length : 0)));
        at += item.size;
    }
    return {};
}

Status SymbolClient::ReadItems(std::vector<Item>* items) {
    std::vector<Item> together;
    for (Item& item : *items) {
        if (!item.property) {
            together.push_back(item);
            continue;
        }
        Status s = ReadByHandle(item.handle, item.size, &item.value);
        if (!s.why.empty()) return s;
        item.result = s.code;
        if (item.result != 0) item.value.clear();
    }
    if (together.empty()) return {};
    if (Status s = SumUpRead(&together); !s.ok()) return s;
    auto next = together.begin();
    for (Item& item : *items) {
        if (!item.property) item = std::move(*next++);
    }
    return {};
}

Status DescribeNames(SymbolClient& symbols, const std::vector<std::string>& names,
                     std::vector<SymbolInfo>* entries, TypeTable* types, std::string* failed) {
    bool needTypes = false;
    for (const std::string& name : names) {
        SymbolInfo entry;
        if (Status s = symbols.SymbolEntry(name, &entry); !s.ok()) {
            *failed = name;
            return s;
        }
        needTypes = needTypes || !IsBaseType(entry.type);
        entries->push_back(std::move(entry));
    }
    if (!needTypes) return {};
    std::vector<DatatypeInfo> all;
    if (Status s = symbols.UploadDatatypes(&all); !s.ok()) {
        failed->clear();
        return s;
    }
    *types = TypeTable(std::move(all));
    return {};
}

HandleSet::~HandleSet() {
    for (uint32_t h : handles_) (void)symbols_.Release(h);
}

Status HandleSet::Take(const std::string& name, uint32_t* handle) {
    Status s = symbols_.Handle(name, handle);
    if (s.ok()) handles_.push_back(*handle);
    return s;
}

}  // namespace oxqel::tool
