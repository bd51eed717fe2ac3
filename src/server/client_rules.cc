// What clients may do: every write and read-write a client sends passes these rules before any
// handler sees it. A download of the table only where the server allows it and only from its own
// node; no write over the bytes of a read-only symbol or of a pointer or reference, which would
// let a client change what the program keeps for itself or make the server follow an address of
// its choosing.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <new>

#include "oxqel/internal/wire_io.h"
#include "server/protected_ranges.h"
#include "server/watch_server_calls.h"
#include "services/qel_payload.h"

using namespace oxqel;

namespace {

constexpr RovNetId_ kNoNetId{};

// The group, offset and written length of a request whose fixed part is a Request.
template <typename Request>
bool Range(WireReader& in, uint32_t Request::*written, uint32_t& group, uint32_t& offset,
           uint32_t& length) {
    Request r{};
    if (!Decode(in, r)) return false;
    group = r.indexGroup;
    offset = r.indexOffset;
    length = r.*written;
    return true;
}

// The group, offset and written length of a write or read-write payload; false for other
// commands and for a payload too short for its fixed fields (CQel answers that one).
bool WrittenRange(uint16_t commandId, void* payload, uint32_t length, uint32_t& group,
                  uint32_t& offset, uint32_t& written) {
    WireReader in(payload, payload != nullptr ? length : 0);
    if (commandId == kQelCmdWrite) {
        return Range(in, &QelWriteRequest::length, group, offset, written);
    }
    if (commandId == kQelCmdReadWrite) {
        return Range(in, &QelReadWriteRequest::writeLength, group, offset, written);
    }
    return false;
}

}  // namespace

void CQelWatchServerR3::QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId,
                                      uint32_t length, void* payload) {
    uint32_t group = 0, offset = 0, written = 0;
    if (WrittenRange(commandId, payload, length, group, offset, written)) {
        const uint32_t refusal = QelCheckClientWrite(addr, group, offset, written);
        if (refusal != 0) {
            if (commandId == kQelCmdWrite) {
                (void)QelWriteRes(addr, id, refusal);
            } else {
                (void)QelReadWriteRes(addr, id, refusal, 0, nullptr);
            }
            return;
        }
    }
    CQel::QelIndication(addr, id, commandId, length, payload);
}

void CQelWatchServerR3::AllowClientDownloads(int allow) {
    if (serverState) serverState->clientDownloads = allow != 0;
}

int CQelWatchServerR3::ClientDownloadsAllowed() {
    return serverState && serverState->clientDownloads ? 1 : 0;
}

RovNetId_ CQelWatchServerR3::QelGetOwnNetId() { return kNoNetId; }

uint32_t CQelWatchServerR3::QelCheckClientWrite(const RovAddr_& requester, uint32_t indexGroup,
                                                uint32_t indexOffset, uint32_t length) {
    if (indexGroup == kQelIgSymDownload) {
        if (!ClientDownloadsAllowed()) return kQelErrServiceNotSupported;
        const RovNetId_ own = QelGetOwnNetId();
        return own != kNoNetId && requester.netId == own ? 0 : kQelErrAccessDenied;
    }
    ProtectedRanges* ranges = nullptr;
    if (const uint32_t r = WatchServerCalls::RangesOfTable(*this, ranges); r != 0) return r;
    return ranges != nullptr && ranges->Touches(indexGroup, indexOffset, length)
               ? kQelErrAccessDenied
               : 0;
}

bool WatchServerCalls::BuildRanges(CQelWatchServerR3& server, const OxQelSymbolData& table) {
    if (!server.serverState) return false;
    ProtectedRanges ranges;
    if (!ranges.Build(server, table)) return false;
    server.serverState->ranges = std::move(ranges);
    return true;
}

uint32_t WatchServerCalls::RangesOfTable(CQelWatchServerR3& server, ProtectedRanges*& ranges) {
    ranges = nullptr;
    if (server.pSymbolData == nullptr) return 0;
    WatchServerState* state = server.serverState.get();
    if (state == nullptr) return kQelErrNoMemory;
    // A table installed past QelSymbolDownload gets its ranges at its first write.
    if (state->ranges.Table() != server.pSymbolData) {
        DropRanges(server);
        if (!BuildRanges(server, *server.pSymbolData)) return kQelErrNoMemory;
    }
    ranges = &state->ranges;
    return 0;
}

void WatchServerCalls::DropRanges(CQelWatchServerR3& server) {
    if (server.serverState) server.serverState->ranges = ProtectedRanges();
}
