// CQel::QelIndication and CQel::QelConfirmation: received payloads, checked against their length
// and parsed in place, become calls of the typed handlers.
#include <oxqel/error_codes.h>
#include <oxqel/services.h>

#include "oxqel/internal/wire_io.h"
#include "services/qel_payload.h"

namespace {

using oxqel::WireReader;

// The received bytes at the reader's position, as the handlers take them.
void* At(void* payload, const WireReader& in) {
    // The pointer refers to the received buffer itself, nothing is copied, so it is good only for
    // as long as that buffer. A null payload comes with an empty reader at position 0 and gives
    // null again.
    return static_cast<uint8_t*>(payload) + in.Position();
}

// Reads the fixed record and then the count bytes it declares; false when either runs past the end.
template <typename Record>
[[nodiscard]] bool DecodeWithData(WireReader& in, Record& record, uint32_t Record::*count,
                                  void* payload, void*& data) {
    // The record has to be decoded first: only then is the count known, and only then does the
    // reader stand on the first data byte.
    if (!oxqel::Decode(in, record)) return false;
    // Taken before Skip, which moves the reader behind the data. For a write request with length 4
    // the record fills 12 bytes, so data is payload + 12 and Skip ends at 16; a payload of 15
    // bytes gives false.
    data = At(payload, in);
    // When this fails, data has already been set, so callers use it only after true. Bytes left
    // over behind the counted ones are not an error.
    return in.Skip(record.*count);
}

// An answer that carries no usable payload: result, and every other argument 0 or null.
void ConfirmWithoutData(CQel& qel, RovAddr_& addr, uint32_t id, uint16_t commandId,
                        uint32_t result) {
    // Reached from QelConfirmation in two cases: the answer came with an error code, or its
    // payload was too short. The commands listed here must stay the same as in that switch, or a
    // failed answer to one of them would reach no handler.
    switch (commandId) {
        case oxqel::kQelCmdReadDeviceInfo:
            // An override must expect a null name here; an answer that was decoded passes a
            // pointer into its payload instead.
            qel.QelReadDeviceInfoCon(addr, id, result, nullptr, QelVersion{});
            break;
        case oxqel::kQelCmdRead:
            qel.QelReadCon(addr, id, result, 0, nullptr);
            break;
        case oxqel::kQelCmdWrite:
            qel.QelWriteCon(addr, id, result);
            break;
        case oxqel::kQelCmdReadState:
            qel.QelReadStateCon(addr, id, result, 0, 0);
            break;
        case oxqel::kQelCmdWriteControl:
            qel.QelWriteControlCon(addr, id, result);
            break;
        case oxqel::kQelCmdAddDeviceNotification:
            qel.QelAddDeviceNotificationCon(addr, id, result, 0);
            break;
        case oxqel::kQelCmdDelDeviceNotification:
            qel.QelDelDeviceNotificationCon(addr, id, result);
            break;
        case oxqel::kQelCmdDeviceNotification:
            qel.QelDeviceNotificationCon(addr, id, result);
            break;
        case oxqel::kQelCmdReadWrite:
            qel.QelReadWriteCon(addr, id, result, 0, nullptr);
            break;
        default:
            break;
    }
}

}  // namespace

void CQel::QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                         void* payload) {
    using namespace oxqel;
    // A null payload counts as empty whatever length says, so a command that needs a record fails
    // in its Decode and is answered with kQelErrInvalidSize instead of reading through null.
    WireReader in(payload, payload != nullptr ? length : 0);
    void* data = nullptr;
    switch (commandId) {
        // This command and kQelCmdReadState carry no record, so bytes that come with them are
        // ignored.
        case kQelCmdReadDeviceInfo:
            QelReadDeviceInfoInd(addr, id);
            break;
        case kQelCmdRead: {
            QelReadRequest r{};
            if (!Decode(in, r)) {
                (void)QelReadRes(addr, id, kQelErrInvalidSize, 0, nullptr);
                break;
            }
            // The length is the number of bytes the sender wants back. No data follows the record,
            // so there is nothing to compare it with and the handler gets it as received.
            QelReadInd(addr, id, r.indexGroup, r.indexOffset, r.length);
            break;
        }
        case kQelCmdWrite: {
            QelWriteRequest r{};
            // After success at least r.length bytes can be read at data. With a length of 0 data
            // is not null but points just behind the record.
            if (!DecodeWithData(in, r, &QelWriteRequest::length, payload, data)) {
                (void)QelWriteRes(addr, id, kQelErrInvalidSize);
                break;
            }
            QelWriteInd(addr, id, r.indexGroup, r.indexOffset, r.length, data);
            break;
        }
        case kQelCmdReadState:
            QelReadStateInd(addr, id);
            break;
        case kQelCmdWriteControl: {
            QelWriteControlRequest r{};
            if (!DecodeWithData(in, r, &QelWriteControlRequest::length, payload, data)) {
                (void)QelWriteControlRes(addr, id, kQelErrInvalidSize);
                break;
            }
            QelWriteControlInd(addr, id, r.qelState, r.deviceState, r.length, data);
            break;
        }
        case kQelCmdAddDeviceNotification: {
            QelAddDeviceNotificationRequest r{};
            if (!Decode(in, r)) {
                (void)QelAddDeviceNotificationRes(addr, id, kQelErrInvalidSize, 0);
                break;
            }
            QelAddDeviceNotificationInd(addr, id, r.indexGroup, r.indexOffset, r.attrib);
            break;
        }
        case kQelCmdDelDeviceNotification: {
            QelDelDeviceNotificationRequest r{};
            if (!Decode(in, r)) {
                (void)QelDelDeviceNotificationRes(addr, id, kQelErrInvalidSize);
                break;
            }
            QelDelDeviceNotificationInd(addr, id, r.handle);
            break;
        }
        case kQelCmdDeviceNotification: {
            // Notifications are never answered: one that does not fit is dropped.
            QelDeviceNotificationRequest r{};
            // The order matters: the stream is walked only once its declared length is known to
            // lie within the payload. The walk gets r.length, not the rest of the payload, so an
            // item reaching past the declared length is refused even if more bytes were received.
            // A length of 0 is dropped too, as a stream needs at least its 4-byte block count.
            if (!DecodeWithData(in, r, &QelDeviceNotificationRequest::length, payload, data) ||
                !IsWellFormedNotificationStream(data, r.length)) {
                break;
            }
            // The handler gets the stream in its wire form and has to walk the blocks and items
            // itself.
            QelDeviceNotificationInd(addr, id, r.length, static_cast<QelNotificationStream*>(data));
            break;
        }
        case kQelCmdReadWrite: {
            QelReadWriteRequest r{};
            // Two lengths are in the record, but only writeLength counts bytes that travel with
            // the request. Checking readLength here would refuse valid requests that ask for more
            // than they send.
            if (!DecodeWithData(in, r, &QelReadWriteRequest::writeLength, payload, data)) {
                (void)QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
                break;
            }
            QelReadWriteInd(addr, id, r.indexGroup, r.indexOffset, r.readLength, r.writeLength,
                            data);
            break;
        }
        default:
            break;  // unknown service: no answer
    }
}

// Each command known here leads to exactly one confirmation handler call, with the decoded values
// or through ConfirmWithoutData, so a caller waiting for the answer hears of a failure too.
void CQel::QelConfirmation(RovAddr_& addr, uint32_t id, uint16_t commandId, int32_t errorCode,
                           uint32_t length, void* payload) {
    using namespace oxqel;
    // An error code takes precedence: the payload is then not looked at. The cast keeps the bits,
    // so -1 reaches the handler as 0xFFFFFFFF.
    if (errorCode != 0) {
        ConfirmWithoutData(*this, addr, id, commandId, static_cast<uint32_t>(errorCode));
        return;
    }
    WireReader in(payload, payload != nullptr ? length : 0);
    void* data = nullptr;
    // Starts true so that an unknown command, which decodes nothing, is not taken for a payload
    // that is too short.
    bool fits = true;
    switch (commandId) {
        case kQelCmdReadDeviceInfo: {
            QelReadDeviceInfoResponse r{};
            if ((fits = Decode(in, r))) {
                // The name is passed from the payload and not from r, which ends with this case.
                // This relies on the record having the same layout in memory as on the wire. The
                // bytes go on as received, with no terminating zero added.
                QelReadDeviceInfoCon(
                    addr, id, r.result,
                    static_cast<char*>(payload) + offsetof(QelReadDeviceInfoResponse, deviceName),
                    r.version);
            }
            break;
        }
        case kQelCmdRead: {
            QelReadResponse r{};
            // Both fields are needed even when the result is an error: an answer of only 4 bytes
            // is confirmed with kQelErrInvalidSize, and the result it carried is not passed on.
            if ((fits = DecodeWithData(in, r, &QelReadResponse::length, payload, data))) {
                QelReadCon(addr, id, r.result, r.length, data);
            }
            break;
        }
        // The answer has the same form as that of a read, so the same record is used; only the
        // handler differs.
        case kQelCmdReadWrite: {
            QelReadResponse r{};
            if ((fits = DecodeWithData(in, r, &QelReadResponse::length, payload, data))) {
                QelReadWriteCon(addr, id, r.result, r.length, data);
            }
            break;
        }
        case kQelCmdWrite: {
            // Answers that consist of a result alone share this record. Bytes behind the first 4
            // are ignored.
            QelResultResponse r{};
            if ((fits = Decode(in, r))) QelWriteCon(addr, id, r.result);
            break;
        }
        case kQelCmdWriteControl: {
            QelResultResponse r{};
            if ((fits = Decode(in, r))) QelWriteControlCon(addr, id, r.result);
            break;
        }
        case kQelCmdDelDeviceNotification: {
            QelResultResponse r{};
            if ((fits = Decode(in, r))) QelDelDeviceNotificationCon(addr, id, r.result);
            break;
        }
        case kQelCmdDeviceNotification: {
            QelResultResponse r{};
            if ((fits = Decode(in, r))) QelDeviceNotificationCon(addr, id, r.result);
            break;
        }
        case kQelCmdReadState: {
            QelReadStateResponse r{};
            if ((fits = Decode(in, r))) {
                QelReadStateCon(addr, id, r.result, r.qelState, r.deviceState);
            }
            break;
        }
        case kQelCmdAddDeviceNotification: {
            QelAddDeviceNotificationResponse r{};
            if ((fits = Decode(in, r))) QelAddDeviceNotificationCon(addr, id, r.result, r.handle);
            break;
        }
        default:
            break;  // unknown service: dropped
    }
    // Runs only when a decoder failed, and then no handler has been called yet, so none is called
    // twice.
    if (!fits) ConfirmWithoutData(*this, addr, id, commandId, kQelErrInvalidSize);
}
