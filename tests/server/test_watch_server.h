// The test binding of the symbol and watch server. TestWatchServer maps index groups to plain
// memory regions in QelInterpretGroupOffsetLength, reads time from a manual clock, captures every
// message handed to QelRequest, QelForward and QelResponse, counts QelLock/QelUnlock and collects
// the server's reports. Its Read, Write and ReadWrite helpers deliver a request through
// QelIndication, as a port would, and decode the answer it sent back.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/log.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/qel_recorder.h"

namespace oxqel::test {

// The server's reports: the format text of each (its first argument), its flags, and the text
// arguments that follow it.
class RecordingLog : public CQelLog {
public:
    struct Report {
        uint32_t flags;
        std::string text;
        std::vector<std::string> strings;  // zero-terminated arguments after the text
    };
    std::vector<Report> reports;

    bool Has(const std::string& prefix) const {
        for (const Report& r : reports) {
            if (r.text.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }

protected:
    uint32_t QelLogMessage(CQelLogMessage& msg) override {
        const QelLogHeader* head = msg.GetQelLogHeader();
        const auto* args = reinterpret_cast<const char*>(msg.GetDataAddr());
        const size_t size = std::min<size_t>(head->cbArgs, kLogArgsMax);
        Report r{head->logFlags, std::string(args, strnlen(args, size)), {}};
        for (size_t at = r.text.size() + 1; at < size;) {
            const size_t n = strnlen(args + at, size - at);
            r.strings.emplace_back(args + at, n);
            at += n + 1;
        }
        reports.push_back(r);
        return 0;
    }
};

// A decoded Read or ReadWrite answer.
struct Answer {
    uint32_t result = 0xFFFFFFFF;
    Bytes data;
};

class TestWatchServer : public CQelWatchServerR3 {
public:
    using CQel::QelConfirmation;
    using CQel::QelIndication;
    using CQelWatchServerR3::freeList;
    using CQelWatchServerR3::handleCounter;
    using CQelWatchServerR3::invalidList;
    using CQelWatchServerR3::minWatchSize;
    using CQelWatchServerR3::nInvalidDynSymbols;
    using CQelWatchServerR3::nUsedDynSymbols;
    using CQelWatchServerR3::nWatchClients;
    using CQelWatchServerR3::poolRequestPending;
    using CQelWatchServerR3::pSymbolData;
    using CQelWatchServerR3::symbolVersion;
    using CQelWatchServerR3::watchClients;

    // The requester of the helpers' requests, on the server's own node: it downloads the
    // tables of the tests through index group 0xF00D.
    RovAddr_ client = Addr(192, 168, 1, 2, 1, 1, 33000);
    TestWatchServer() { AllowClientDownloads(1); }
    RovNetId_ QelGetOwnNetId() override { return ownNetId; }
    RovNetId_ ownNetId = client.netId;

    // Memory regions by index group, zero-filled. A group marked bit-addressed takes bit
    // addresses as offsets (byte offset / 8), as servers map bit symbols.
    std::vector<uint8_t>& Map(uint32_t iGroup, size_t size, bool bitAddressed = false) {
        Region& r = regions[iGroup];
        r.bytes.assign(size, 0);
        r.bitAddressed = bitAddressed;
        return r.bytes;
    }
    uint8_t* At(uint32_t iGroup, uint32_t iOffs) { return regions.at(iGroup).bytes.data() + iOffs; }

    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs,
                                        uint32_t& length) override {
        ++interprets;
        auto it = regions.find(iGroup);
        if (it == regions.end()) return nullptr;
        const size_t offset = it->second.bitAddressed ? iOffs / 8 : iOffs;
        if (offset >= it->second.bytes.size()) return nullptr;
        const size_t left = it->second.bytes.size() - offset;
        if (length > left) length = static_cast<uint32_t>(left);
        return it->second.bytes.data() + offset;
    }

    // The manual clock.
    int64_t now = 0;
    void QelGetTime(int64_t& time) override { time = now; }

    // Everything sent, in order.
    std::vector<Sent> sent;
    std::vector<int> sendResults;  // returned by successive sends; 0 once used up

    int QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override {
        return Record(Route::kRequest, AddrBytes{}, BytesOf(addr), id, commandId, len, data);
    }
    int QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                   uint32_t len, const void* data) override {
        return Record(Route::kForward, BytesOf(source), BytesOf(target), id, commandId, len, data);
    }
    int QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override {
        return Record(Route::kResponse, AddrBytes{}, BytesOf(addr), id, commandId, len, data);
    }

    void QelLock() override { ++locks; }
    void QelUnlock() override { ++unlocks; }

    CQelLog* GetQelLog() override { return &log; }

    // Fails every QelAlloc while set (payload blocks and the symbol data block alike), or only
    // those of one size.
    bool failAlloc = false;
    uint32_t failAllocOfSize = 0;
    void* QelAlloc(uint32_t size) override {
        if (failAlloc || (failAllocOfSize != 0 && size == failAllocOfSize)) return nullptr;
        return CQelWatchServerR3::QelAlloc(size);
    }

    // Requests from the client, answered at once; the answer is taken off `sent`.
    Answer Read(uint32_t ig, uint32_t io, uint32_t len) {
        Bytes p(12);
        Put(p, 0, ig);
        Put(p, 4, io);
        Put(p, 8, len);
        return Deliver(kQelCmdRead, p);
    }
    uint32_t Write(uint32_t ig, uint32_t io, const Bytes& data) {
        Bytes p(12);
        Put(p, 0, ig);
        Put(p, 4, io);
        Put(p, 8, static_cast<uint32_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        return Deliver(kQelCmdWrite, p).result;
    }
    Answer ReadWrite(uint32_t ig, uint32_t io, uint32_t readLength, const Bytes& data) {
        Bytes p(16);
        Put(p, 0, ig);
        Put(p, 4, io);
        Put(p, 8, readLength);
        Put(p, 12, static_cast<uint32_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        return Deliver(kQelCmdReadWrite, p);
    }
    // ReadWrite with a name and its terminating zero as the written data.
    Answer ReadWriteName(uint32_t ig, uint32_t readLength, const std::string& name) {
        Bytes data(name.begin(), name.end());
        data.push_back(0);
        return ReadWrite(ig, 0, readLength, data);
    }
    uint32_t Download(const Bytes& block) { return Write(kQelIgSymDownload, 0, block); }

    // The router's port 1 answering the pending pool request with a grant of `size` bytes.
    void GrantPool(uint32_t grant, uint32_t size, uint32_t result = 0) {
        Bytes p(16);
        Put(p, 0, result);
        Put(p, 4, 8);
        Put(p, 8, grant);
        Put(p, 12, size);
        RovAddr_ router = Addr(127, 0, 0, 1, 1, 1, 1);
        QelConfirmation(router, kQelPoolInvokeId, kQelCmdRead, 0, static_cast<uint32_t>(p.size()),
                        p.data());
    }

    static void Put(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
    static uint32_t Get(const Bytes& b, size_t at) {
        uint32_t v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        return v;
    }

    RecordingLog log;
    int locks = 0;
    int unlocks = 0;
    int interprets = 0;

private:
    struct Region {
        std::vector<uint8_t> bytes;
        bool bitAddressed = false;
    };

    Answer Deliver(uint16_t commandId, Bytes& payload) {
        const size_t before = sent.size();
        QelIndication(client, 1, commandId, static_cast<uint32_t>(payload.size()), payload.data());
        Answer a;
        for (size_t i = before; i < sent.size(); ++i) {
            if (sent[i].route != Route::kResponse || sent[i].commandId != commandId) continue;
            const Bytes& r = sent[i].payload;
            a.result = Get(r, 0);
            if (r.size() > 8) a.data.assign(r.begin() + 8, r.end());
            sent.erase(sent.begin() + static_cast<long>(i));
            break;
        }
        return a;
    }

    int Record(Route route, AddrBytes source, AddrBytes target, uint32_t id, uint16_t commandId,
               uint32_t len, const void* data) {
        const auto* p = static_cast<const uint8_t*>(data);
        sent.push_back(
            {route, source, target, id, commandId, p ? Bytes(p, p + len) : Bytes(), false});
        const int result = sendResults.empty() ? 0 : sendResults.front();
        if (!sendResults.empty()) sendResults.erase(sendResults.begin());
        return result;
    }

    std::map<uint32_t, Region> regions;
};

}  // namespace oxqel::test
