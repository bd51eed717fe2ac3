// Test bindings of the service layer: RecordingQel records what the layer hands to the three
// send operations and accounts for every payload block; HandlerRecorder also writes each handler
// call as one line of text, so dispatch tests compare against readable expectations.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/services.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace oxqel::test {

using Bytes = std::vector<uint8_t>;
using AddrBytes = std::array<uint8_t, 8>;

// "20 40 00 00" → {0x20, 0x40, 0, 0}; also takes the characters of 'quoted' text.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    // Each branch moves i itself, since the tokens differ in width. For "'ab' 01", the quote at 0
    // finds its partner at 3, copies a and b and goes on at 4; the space takes one step, and the
    // last two digits give 0x01.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            // A quoted run must be closed, because the copied range ends at the second quote.
            // Spaces between the quotes are kept as data.
            size_t end = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + static_cast<long>(i) + 1,
                       text.begin() + static_cast<long>(end));
            i = end + 1;
        } else {
            // Bytes are written as two hex digits, and the spaces between them are optional:
            // "2040" gives the same as "20 40". Text that is not hex makes std::stoul throw, which
            // fails the test.
            out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// The inverse of Hex for unquoted text: {0x20, 0x0A} becomes "20 0A". Each byte prints as three
// characters, which with the terminator fill b exactly; the last space is dropped, and an empty
// vector gives an empty string.
inline std::string ToHex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Copies the first eight bytes of the address as they lie in memory, so that addresses can be
// stored and compared with the == of std::array.
inline AddrBytes BytesOf(const RovAddr_& addr) {
    AddrBytes b;
    std::memcpy(b.data(), &addr, b.size());
    return b;
}

inline RovAddr_ Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                     unsigned short port) {
    return RovAddr_(RovNetId_{{a, b, c, d, e, f}}, port);
}

enum class Route { kRequest, kForward, kResponse };

// Owns copies of the addresses and the payload, so an entry stays valid after the sender frees or
// reuses its buffers.
struct Sent {
    Route route;
    AddrBytes source;  // forwards: the requester on whose behalf the request travels
    AddrBytes target;  // requests and forwards: the device; responses: the requester
    uint32_t id;
    uint16_t commandId;
    Bytes payload;
    bool inLiveBlock;  // the payload lay in a QelAlloc block not yet freed
};

// Checks one sent message against what it should be; a forward's source is checked apart.
inline void ExpectSent(const Sent& sent, Route route, const RovAddr_& target, uint32_t id,
                       uint16_t commandId, const Bytes& payload) {
    // EXPECT rather than ASSERT, so one run reports every field that differs.
    EXPECT_EQ(sent.route, route);
    EXPECT_EQ(sent.target, BytesOf(target));
    EXPECT_EQ(sent.id, id);
    EXPECT_EQ(sent.commandId, commandId);
    // Compared as text, so a failure prints both payloads as readable hex.
    EXPECT_EQ(ToHex(sent.payload), ToHex(payload));
}

// Sends nothing: the three send operations all end in Record, while allocation still goes to CQel,
// so the blocks are real memory.
class RecordingQel : public CQel {
public:
    using CQel::QelConfirmation;
    using CQel::QelIndication;

    // A request has no separate source here, so that field is recorded as eight zero bytes.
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

    void* QelAlloc(uint32_t size) override {
        // Noted before the failure switch, so a refused allocation is counted too.
        allocSizes.push_back(size);
        if (failAlloc) return nullptr;
        void* block = CQel::QelAlloc(size);
        // Only blocks really handed out are tracked, so live never holds a null start.
        if (block != nullptr) live.push_back({static_cast<uint8_t*>(block), size});
        return block;
    }
    void QelFree(void* block) override {
        // Counts every call, even for a null pointer or a block that is not in live.
        ++frees;
        // The range is forgotten before the memory goes back, so a later send from this address is
        // not taken for one from a live block.
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&](const LiveBlock& b) { return b.start == block; }),
                   live.end());
        CQel::QelFree(block);
    }

    std::vector<Sent> sent;
    // With {7} the first send returns 7 and the second 0. The message is recorded whatever its
    // result.
    std::vector<int> sendResults;  // returned by successive sends; 0 once used up
    bool failAlloc = false;
    std::vector<uint32_t> allocSizes;  // one entry per QelAlloc call
    int frees = 0;

private:
    struct LiveBlock {
        uint8_t* start;
        uint32_t size;
    };

    int Record(Route route, AddrBytes source, AddrBytes target, uint32_t id, uint16_t commandId,
               uint32_t len, const void* data) {
        const auto* p = static_cast<const uint8_t*>(data);
        bool inLive = false;
        for (const LiveBlock& b : live) {
            // The whole payload must lie within one block; it need not begin at its start. In a
            // block of 48 bytes, 16 bytes at offset 32 end at 48 and count, while 17 would not.
            inLive |= p >= b.start && p + len <= b.start + b.size;
        }
        // A null data pointer is recorded as an empty payload, whatever length came with it.
        sent.push_back(
            {route, source, target, id, commandId, p ? Bytes(p, p + len) : Bytes(), inLive});
        const int result = sendResults.empty() ? 0 : sendResults.front();
        if (!sendResults.empty()) sendResults.erase(sendResults.begin());
        return result;
    }

    std::vector<LiveBlock> live;
};

// Records every Ind and Con call as text: "QelReadInd(7, 16416, 0, 4)". Data pointers are printed
// as their offset in the payload given to the dispatcher ("+12"), or "null"; the address
// argument is checked to be the one the dispatcher was given.
class HandlerRecorder : public RecordingQel {
public:
    void Indicate(RovAddr_& addr, uint32_t id, uint16_t commandId, Bytes& payload) {
        // Must come before the dispatch, because the handlers called from it print their pointers
        // and check their address against what Expect stored.
        Expect(addr, payload);
        // An empty payload is passed as null with length 0, so handlers see the same pointer
        // whatever data() returns for an empty vector.
        QelIndication(addr, id, commandId, static_cast<uint32_t>(payload.size()),
                      payload.empty() ? nullptr : payload.data());
    }
    void Confirm(RovAddr_& addr, uint32_t id, uint16_t commandId, int32_t errorCode,
                 Bytes& payload) {
        Expect(addr, payload);
        QelConfirmation(addr, id, commandId, errorCode, static_cast<uint32_t>(payload.size()),
                        payload.empty() ? nullptr : payload.data());
    }
    // Tells the recorder which payload and address the next dispatch works on.
    void Expect(RovAddr_& addr, Bytes& payload) {
        // Only pointers are kept: the address and the payload must outlive the dispatch, and the
        // payload must not be resized until its handlers have logged.
        addr_ = &addr;
        base_ = payload.data();
        end_ = payload.data() + payload.size();
    }

    // This and the following handlers only log and do not call the CQel versions they override.
    void QelReadDeviceInfoInd(RovAddr_& a, uint32_t id) override {
        Log(a, "QelReadDeviceInfoInd", {N(id)});
    }
    void QelWriteControlInd(RovAddr_& a, uint32_t id, uint16_t qs, uint16_t ds, uint32_t len,
                            void* data) override {
        Log(a, "QelWriteControlInd", {N(id), N(qs), N(ds), N(len), P(data)});
    }
    void QelReadStateInd(RovAddr_& a, uint32_t id) override { Log(a, "QelReadStateInd", {N(id)}); }
    void QelWriteInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t len,
                     void* data) override {
        Log(a, "QelWriteInd", {N(id), N(ig), N(io), N(len), P(data)});
    }
    void QelReadInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t len) override {
        Log(a, "QelReadInd", {N(id), N(ig), N(io), N(len)});
    }
    void QelReadWriteInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t rlen,
                         uint32_t wlen, void* data) override {
        Log(a, "QelReadWriteInd", {N(id), N(ig), N(io), N(rlen), N(wlen), P(data)});
    }
    void QelAddDeviceNotificationInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io,
                                     QelNotificationAttrib at) override {
        Log(a, "QelAddDeviceNotificationInd", {N(id), N(ig), N(io), A(at)});
    }
    void QelDelDeviceNotificationInd(RovAddr_& a, uint32_t id, uint32_t h) override {
        Log(a, "QelDelDeviceNotificationInd", {N(id), N(h)});
    }
    void QelDeviceNotificationInd(RovAddr_& a, uint32_t id, uint32_t len,
                                  QelNotificationStream* stream) override {
        // Logs where the stream starts in the payload, not what it contains.
        Log(a, "QelDeviceNotificationInd", {N(id), N(len), P(stream)});
    }

    void QelReadDeviceInfoCon(RovAddr_& a, uint32_t id, uint32_t res, char* name,
                              QelVersion v) override {
        // The name is logged by position, not as text, and the three version numbers form one
        // argument, such as "2.11.1500".
        Log(a, "QelReadDeviceInfoCon",
            {N(id), N(res), P(name), N(v.version) + "." + N(v.revision) + "." + N(v.build)});
    }
    void QelWriteControlCon(RovAddr_& a, uint32_t id, uint32_t res) override {
        Log(a, "QelWriteControlCon", {N(id), N(res)});
    }
    void QelReadStateCon(RovAddr_& a, uint32_t id, uint32_t res, uint16_t qs,
                         uint16_t ds) override {
        Log(a, "QelReadStateCon", {N(id), N(res), N(qs), N(ds)});
    }
    void QelWriteCon(RovAddr_& a, uint32_t id, uint32_t res) override {
        Log(a, "QelWriteCon", {N(id), N(res)});
    }
    void QelReadCon(RovAddr_& a, uint32_t id, uint32_t res, uint32_t len, void* data) override {
        Log(a, "QelReadCon", {N(id), N(res), N(len), P(data)});
    }
    void QelReadWriteCon(RovAddr_& a, uint32_t id, uint32_t res, uint32_t len,
                         void* data) override {
        Log(a, "QelReadWriteCon", {N(id), N(res), N(len), P(data)});
    }
    void QelAddDeviceNotificationCon(RovAddr_& a, uint32_t id, uint32_t res, uint32_t h) override {
        Log(a, "QelAddDeviceNotificationCon", {N(id), N(res), N(h)});
    }
    void QelDelDeviceNotificationCon(RovAddr_& a, uint32_t id, uint32_t res) override {
        Log(a, "QelDelDeviceNotificationCon", {N(id), N(res)});
    }
    void QelDeviceNotificationCon(RovAddr_& a, uint32_t id, uint32_t res) override {
        Log(a, "QelDeviceNotificationCon", {N(id), N(res)});
    }

    // Grows across dispatches; nothing here clears it, so a test that dispatches twice finds both
    // sets of lines.
    std::vector<std::string> calls;

private:
    template <typename T>
    static std::string N(T v) {
        return std::to_string(v);
    }
    std::string P(const void* p) const {
        if (p == nullptr) return "null";
        const auto* b = static_cast<const uint8_t*>(p);
        // A pointer equal to end_ is accepted, since data of length zero may start just past the
        // last byte: in a payload of 12 bytes it prints "+12". With no base to measure from, a
        // non-null pointer is "outside".
        if (base_ == nullptr || b < base_ || b > end_) return "outside";
        return "+" + std::to_string(b - base_);
    }
    static std::string A(const QelNotificationAttrib& at) {
        std::string reserved;
        // Converted one byte at a time to leave out the spaces ToHex puts between bytes: 0x00 and
        // 0x1F give "001F".
        for (uint8_t v : at.reserved) reserved += ToHex({v});
        return "{" + N(at.dataLength) + " " + N(static_cast<int32_t>(at.transMode)) + " " +
               N(at.maxDelay) + " " + N(at.cycleTime) + " " + reserved + "}";
    }
    void Log(RovAddr_& a, const char* op, std::initializer_list<std::string> args) {
        std::string line = op;
        line += "(";
        bool first = true;
        for (const std::string& s : args) {
            line += first ? "" : ", ";
            line += s;
            first = false;
        }
        line += ")";
        // Compares identity, not value: a copy with equal contents is marked as well. The suffix
        // makes the line differ from the expected text, so the comparison in the test shows the
        // mismatch.
        if (&a != addr_) line += " from another address";
        calls.push_back(line);
    }

    // Not owned, and null until the first Expect; a handler called before that logs its line with
    // the suffix.
    RovAddr_* addr_ = nullptr;
    const uint8_t* base_ = nullptr;
    const uint8_t* end_ = nullptr;
};

}  // namespace oxqel::test
