// The service layer's dispatchers fed received requests and answers of every command, with
// payloads whose declared lengths and counts may lie.
// Input: kind (bit 0: an answer), command id (16 bits), header error (32 bits), the payload.
// Properties: every handler gets only bytes of the payload; a request of a known service reaches
// its handler or is refused with 0x705, once; an answer of a known service reaches its
// confirmation once, without data when the header carries an error; a server that overrides
// nothing answers each request it must answer, once.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/services.h>

#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "services/qel_payload.h"

namespace {

using oxqel::fuzz::Bytes;
using oxqel::fuzz::TouchBytes;

struct SentAnswer {
    uint32_t id;
    uint16_t commandId;
    Bytes payload;
};

// Records what the layer sends; a request or forward from the dispatchers is a finding.
class Recording : public CQel {
public:
    using CQel::QelConfirmation;
    using CQel::QelIndication;

    int QelRequest(RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override {
        FUZZ_CHECK(!"a received message made the layer send a request");
        return 0;
    }
    int QelForward(RovAddr_&, RovAddr_&, uint32_t, uint16_t, uint32_t, const void*) override {
        FUZZ_CHECK(!"a received message made the layer forward a request");
        return 0;
    }
    int QelResponse(RovAddr_&, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override {
        FUZZ_CHECK(len == 0 || data != nullptr);
        const auto* p = static_cast<const uint8_t*>(data);
        answers.push_back({id, commandId, p ? Bytes(p, p + len) : Bytes()});
        return 0;
    }

    std::vector<SentAnswer> answers;
};

// A server and client whose every handler checks and reads what it is handed.
class Touching : public Recording {
public:
    void Receive(const uint8_t* begin, size_t size) {
        begin_ = begin;
        end_ = begin + size;
        calls = 0;
        answers.clear();
    }

    int calls = 0;
    uint32_t lastResult = 0;
    bool lastHadData = false;

    void QelReadDeviceInfoInd(RovAddr_&, uint32_t) override { ++calls; }
    void QelWriteControlInd(RovAddr_&, uint32_t, uint16_t, uint16_t, uint32_t len,
                            void* data) override {
        Handed(data, len);
    }
    void QelReadStateInd(RovAddr_&, uint32_t) override { ++calls; }
    void QelWriteInd(RovAddr_&, uint32_t, uint32_t, uint32_t, uint32_t len, void* data) override {
        Handed(data, len);
    }
    void QelReadInd(RovAddr_&, uint32_t, uint32_t, uint32_t, uint32_t) override { ++calls; }
    void QelReadWriteInd(RovAddr_&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t wlen,
                         void* data) override {
        Handed(data, wlen);
    }
    void QelAddDeviceNotificationInd(RovAddr_&, uint32_t, uint32_t, uint32_t,
                                     QelNotificationAttrib) override {
        ++calls;
    }
    void QelDelDeviceNotificationInd(RovAddr_&, uint32_t, uint32_t) override { ++calls; }
    void QelDeviceNotificationInd(RovAddr_&, uint32_t, uint32_t len,
                                  QelNotificationStream* stream) override {
        Handed(stream, len);
        // A stream handed on is whole: every item the walk finds lies inside it.
        const bool whole = oxqel::WalkNotificationStream(
            stream, len, [&](int64_t, uint32_t, uint32_t size, const uint8_t* data) {
                Inside(data, size);
                TouchBytes(data, size);
            });
        FUZZ_CHECK(whole);
    }

    void QelReadDeviceInfoCon(RovAddr_&, uint32_t, uint32_t res, char* name, QelVersion) override {
        Answered(res, name, name ? oxqel::kQelDeviceNameSize : 0);
    }
    void QelWriteControlCon(RovAddr_&, uint32_t, uint32_t res) override { Answered(res); }
    void QelReadStateCon(RovAddr_&, uint32_t, uint32_t res, uint16_t, uint16_t) override {
        Answered(res);
    }
    void QelWriteCon(RovAddr_&, uint32_t, uint32_t res) override { Answered(res); }
    void QelReadCon(RovAddr_&, uint32_t, uint32_t res, uint32_t len, void* data) override {
        Answered(res, data, len);
    }
    void QelReadWriteCon(RovAddr_&, uint32_t, uint32_t res, uint32_t len, void* data) override {
        Answered(res, data, len);
    }
    void QelAddDeviceNotificationCon(RovAddr_&, uint32_t, uint32_t res, uint32_t) override {
        Answered(res);
    }
    void QelDelDeviceNotificationCon(RovAddr_&, uint32_t, uint32_t res) override { Answered(res); }
    void QelDeviceNotificationCon(RovAddr_&, uint32_t, uint32_t res) override { Answered(res); }

private:
    void Inside(const void* data, size_t len) const {
        const auto* p = static_cast<const uint8_t*>(data);
        if (len == 0) return;
        FUZZ_CHECK(p != nullptr && p >= begin_ && p <= end_ &&
                   len <= static_cast<size_t>(end_ - p));
    }
    void Handed(const void* data, size_t len) {
        ++calls;
        Inside(data, len);
        TouchBytes(data, len);
    }
    void Answered(uint32_t res, const void* data = nullptr, size_t len = 0) {
        Handed(data, len);
        lastResult = res;
        lastHadData = data != nullptr || len != 0;
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* end_ = nullptr;
};

bool KnownService(uint16_t commandId) {
    return commandId >= oxqel::kQelCmdReadDeviceInfo && commandId <= oxqel::kQelCmdReadWrite;
}

void Request(uint32_t id, uint16_t commandId, uint8_t* payload, size_t size) {
    RovAddr_ from(RovNetId_{{10, 0, 0, 1, 1, 1}}, 32905);
    const auto length = static_cast<uint32_t>(size);

    Touching server;
    server.Receive(payload, size);
    server.QelIndication(from, id, commandId, length, payload);
    if (!KnownService(commandId)) {
        FUZZ_CHECK(server.calls == 0 && server.answers.empty());
    } else if (commandId == oxqel::kQelCmdDeviceNotification) {
        FUZZ_CHECK(server.calls <= 1 && server.answers.empty());  // never answered
    } else {
        // Handled, or refused as too short: one of the two, once.
        FUZZ_CHECK(server.calls + server.answers.size() == 1);
        if (!server.answers.empty()) {
            const SentAnswer& a = server.answers[0];
            FUZZ_CHECK(a.id == id && a.commandId == commandId && a.payload.size() >= 4);
            FUZZ_CHECK(oxqel::le::Load32(a.payload.data()) == oxqel::kQelErrInvalidSize);
        }
    }

    // A server that overrides nothing answers every request but a notification, once.
    Recording plain;
    plain.QelIndication(from, id, commandId, length, payload);
    const bool answered = KnownService(commandId) && commandId != oxqel::kQelCmdDeviceNotification;
    FUZZ_CHECK(plain.answers.size() == (answered ? 1u : 0u));
    if (answered) FUZZ_CHECK(plain.answers[0].id == id && plain.answers[0].commandId == commandId);
}

void Answer(uint32_t id, uint16_t commandId, int32_t error, uint8_t* payload, size_t size) {
    RovAddr_ from(RovNetId_{{10, 0, 0, 2, 1, 1}}, 851);
    Touching client;
    client.Receive(payload, size);
    client.QelConfirmation(from, id, commandId, error, static_cast<uint32_t>(size), payload);
    FUZZ_CHECK(client.answers.empty());
    FUZZ_CHECK(client.calls == (KnownService(commandId) ? 1 : 0));
    if (client.calls == 1 && error != 0) {
        FUZZ_CHECK(client.lastResult == static_cast<uint32_t>(error) && !client.lastHadData);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    oxqel::fuzz::FuzzInput in(data, size);
    const uint8_t kind = in.U8();
    const uint16_t commandId = in.U16();
    const auto error = static_cast<int32_t>(in.U32());
    const Bytes rest = in.Rest();
    const std::unique_ptr<uint8_t[]> payload = oxqel::fuzz::ExactCopy(rest);
    const uint32_t id = 0x01020304;
    if ((kind & 1) == 0) {
        Request(id, commandId, payload.get(), rest.size());
    } else {
        Answer(id, commandId, error, payload.get(), rest.size());
    }
    return 0;
}
