// CQel: construction, the requests, forwards and responses of the nine services, and the
// default allocator of payload blocks.
#include <oxqel/error_codes.h>
#include <oxqel/services.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "services/qel_payload.h"

namespace {

// The error constants are unsigned while the service methods return int, so each is converted
// before it is returned or compared.
constexpr int Code(uint32_t code) { return static_cast<int>(code); }

}  // namespace

// Assembles a payload whose fixed part is followed by caller data in one QelAlloc block, hands it
// to a send operation and frees it when that returns.
class CQel::PayloadBlock {
public:
    // send(size, bytes) is one of the binding's send operations. Returns 0x741 for a non-zero
    // length without data, 0x70A when no block can be had, otherwise what send returned.
    template <typename Record, typename SendFn>
    static int Send(CQel& qel, const Record& fixed, uint32_t len, const void* data, SendFn&& send) {
        // Checked before the allocation, so this return has no block to free. Null data with len 0
        // is valid and sends the fixed part alone.
        if (len != 0 && data == nullptr) return Code(oxqel::kQelErrInvalidParamAtServiceCall);
        uint8_t* block = Allocate(qel, sizeof(Record), len);
        if (block == nullptr) return Code(oxqel::kQelErrNoMemory);
        // The data must start exactly at sizeof(Record), which is also what the size passed to
        // send counts. A record whose encoded form had another length would shift the data for the
        // receiver.
        oxqel::Encode(fixed, block);
        if (len != 0) std::memcpy(block + sizeof(Record), data, len);
        const int result = send(static_cast<uint32_t>(sizeof(Record) + len), block);
        // The block is released whatever send returned. A binding must therefore be done with the
        // bytes, or have copied them, before its send operation returns.
        qel.QelFree(block);
        return result;
    }

    // Builds a Read or ReadWrite response. Where no block can be had, or the binding ran out of
    // memory itself, the requester still gets the short answer {0x70A, length 0}.
    static int SendReadResponse(CQel& qel, RovAddr_& addr, uint32_t id, uint16_t commandId,
                                uint32_t result, uint32_t len, const void* data) {
        // The length is given twice: once inside the record, where the requester reads it, and
        // once as the count of bytes that Send copies behind the record.
        const int sent = Send(qel, oxqel::QelReadResponse{result, len}, len, data,
                              [&](uint32_t size, const void* bytes) {
                                  return qel.QelResponse(addr, id, commandId, size, bytes);
                              });
        // The code 0x70A can come from Send itself or from the binding's QelResponse; both lead to
        // the short answer. Other errors, such as 0x741 for missing data, return without a second
        // attempt.
        if (sent == Code(oxqel::kQelErrNoMemory)) SendShortAnswer(qel, addr, id, commandId);
        // The first result is returned even after a short answer went out, so the caller still
        // learns that its data was not sent.
        return sent;
    }

private:
    // Null also when fixed part and data together do not fit the 32-bit payload length.
    static uint8_t* Allocate(CQel& qel, size_t fixedSize, uint32_t len) {
        // Added in 64 bits because a 32-bit sum could wrap: a fixed part of 16 and a len of
        // 0xFFFFFFF8 would give 8, and the copy in Send would run far past such a block.
        const uint64_t size = uint64_t{fixedSize} + len;
        if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
        // The block comes from the object's own QelAlloc, so it has to go back through QelFree of
        // the same object, as Send does.
        return static_cast<uint8_t*>(qel.QelAlloc(static_cast<uint32_t>(size)));
    }

    static void SendShortAnswer(CQel& qel, RovAddr_& addr, uint32_t id, uint16_t commandId) {
        // Built on the stack, since this runs when memory has just run out and another QelAlloc
        // could fail as well.
        uint8_t answer[sizeof(oxqel::QelReadResponse)];
        // Length 0 matches the missing data: the record is the whole payload, and the requester
        // finds the error in its result field.
        oxqel::Encode(oxqel::QelReadResponse{oxqel::kQelErrNoMemory, 0}, answer);
        (void)qel.QelResponse(addr, id, commandId, sizeof answer, answer);
    }
};

// A new object starts in the invalid state with its spare values zeroed, so copies made from it
// carry defined values.
CQel::CQel() : state(QELSTATE_INVALID), spare{0, 0, 0} {}

// Copying takes over the state and the spare values; payload blocks live only within a single Send
// call, so there are none to share or duplicate.
CQel::CQel(const CQel& other) : state(other.state) {
    std::copy(std::begin(other.spare), std::end(other.spare), spare);
}

CQel& CQel::operator=(const CQel& other) {
    state = other.state;
    std::copy(std::begin(other.spare), std::end(other.spare), spare);
    return *this;
}

CQel::~CQel() = default;

// Requests.

int CQel::QelReadDeviceInfoReq(RovAddr_& addr, uint32_t id) {
    // This service has no parameters, so the command id says everything and the payload is null
    // with size 0.
    return QelRequest(addr, id, oxqel::kQelCmdReadDeviceInfo, 0, nullptr);
}

// The data is optional: with len 0 only the two states and the length go out, and data may be
// null.
int CQel::QelWriteControlReq(RovAddr_& addr, uint32_t id, uint16_t qelState, uint16_t deviceState,
                             uint32_t len, const void* data) {
    return PayloadBlock::Send(*this, oxqel::QelWriteControlRequest{qelState, deviceState, len}, len,
                              data, [&](uint32_t size, const void* bytes) {
                                  // Capturing by reference is enough here because Send calls the
                                  // lambda before it returns, while addr and id are still alive.
                                  return QelRequest(addr, id, oxqel::kQelCmdWriteControl, size,
                                                    bytes);
                              });
}

int CQel::QelReadStateReq(RovAddr_& addr, uint32_t id) {
    return QelRequest(addr, id, oxqel::kQelCmdReadState, 0, nullptr);
}

// The record carries len ahead of the data, so a write of 4 bytes sends sizeof(QelWriteRequest) +
// 4 bytes in one payload.
int CQel::QelWriteReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                      uint32_t len, const void* data) {
    return PayloadBlock::Send(*this, oxqel::QelWriteRequest{indexGroup, indexOffset, len}, len,
                              data, [&](uint32_t size, const void* bytes) {
                                  return QelRequest(addr, id, oxqel::kQelCmdWrite, size, bytes);
                              });
}

// Here len is the number of bytes asked for, not sent. The payload has a fixed size, so it needs
// no block from QelAlloc and a large len costs nothing on this side.
int CQel::QelReadReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len) {
    // This array ends with the call, so the same rule holds as for blocks: QelRequest may not keep
    // the pointer.
    uint8_t payload[sizeof(oxqel::QelReadRequest)];
    oxqel::Encode(oxqel::QelReadRequest{indexGroup, indexOffset, len}, payload);
    return QelRequest(addr, id, oxqel::kQelCmdRead, sizeof payload, payload);
}

int CQel::QelReadWriteReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                          uint32_t readLength, uint32_t writeLength, const void* data) {
    // Only writeLength governs the copy. With readLength 100 and writeLength 4, the payload holds
    // the record and 4 data bytes, and the 100 travels merely as a number.
    return PayloadBlock::Send(
        *this, oxqel::QelReadWriteRequest{indexGroup, indexOffset, readLength, writeLength},
        writeLength, data, [&](uint32_t size, const void* bytes) {
            return QelRequest(addr, id, oxqel::kQelCmdReadWrite, size, bytes);
        });
}

int CQel::QelAddDeviceNotificationReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                      uint32_t indexOffset, QelNotificationAttrib attrib) {
    uint8_t payload[sizeof(oxqel::QelAddDeviceNotificationRequest)];
    // The attributes are part of the fixed record, so this request takes the stack path although
    // it carries a structure.
    oxqel::Encode(oxqel::QelAddDeviceNotificationRequest{indexGroup, indexOffset, attrib}, payload);
    return QelRequest(addr, id, oxqel::kQelCmdAddDeviceNotification, sizeof payload, payload);
}

// Names the notification by its handle alone; no index group or offset is sent along.
int CQel::QelDelDeviceNotificationReq(RovAddr_& addr, uint32_t id, uint32_t handle) {
    uint8_t payload[sizeof(oxqel::QelDelDeviceNotificationRequest)];
    oxqel::Encode(oxqel::QelDelDeviceNotificationRequest{handle}, payload);
    return QelRequest(addr, id, oxqel::kQelCmdDelDeviceNotification, sizeof payload, payload);
}

// The stream is copied as len raw bytes and only the length in front of it is encoded. The caller
// must hand it over already in the layout the receiver expects, with len covering all of it in
// bytes.
int CQel::QelDeviceNotificationReq(RovAddr_& addr, uint32_t id, uint32_t len,
                                   const QelNotificationStream* stream) {
    return PayloadBlock::Send(*this, oxqel::QelDeviceNotificationRequest{len}, len, stream,
                              [&](uint32_t size, const void* bytes) {
                                  // Notifications travel as requests, and the responses below
                                  // include none for this command.
                                  return QelRequest(addr, id, oxqel::kQelCmdDeviceNotification,
                                                    size, bytes);
                              });
}

// Forwards: the same payloads as the requests, sent on behalf of source.

int CQel::QelReadDeviceInfoFrw(RovAddr_& source, RovAddr_& target, uint32_t id) {
    // Forwards differ from requests only in the send operation: QelForward takes source as well as
    // target, and id is passed on as the caller gave it.
    return QelForward(source, target, id, oxqel::kQelCmdReadDeviceInfo, 0, nullptr);
}

int CQel::QelWriteControlFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t qelState,
                             uint16_t deviceState, uint32_t len, const void* data) {
    // The record must stay the same as in QelWriteControlReq, since the receiver decodes one
    // layout per command; a change to one belongs in both.
    return PayloadBlock::Send(*this, oxqel::QelWriteControlRequest{qelState, deviceState, len}, len,
                              data, [&](uint32_t size, const void* bytes) {
                                  return QelForward(source, target, id, oxqel::kQelCmdWriteControl,
                                                    size, bytes);
                              });
}

int CQel::QelReadStateFrw(RovAddr_& source, RovAddr_& target, uint32_t id) {
    return QelForward(source, target, id, oxqel::kQelCmdReadState, 0, nullptr);
}

int CQel::QelWriteFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint32_t indexGroup,
                      uint32_t indexOffset, uint32_t len, const void* data) {
    // Send's checks apply to forwards too: missing data gives 0x741 and a failed allocation 0x70A,
    // in both cases before anything is sent.
    return PayloadBlock::Send(*this, oxqel::QelWriteRequest{indexGroup, indexOffset, len}, len,
                              data, [&](uint32_t size, const void* bytes) {
                                  return QelForward(source, target, id, oxqel::kQelCmdWrite, size,
                                                    bytes);
                              });
}

int CQel::QelReadFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint32_t indexGroup,
                     uint32_t indexOffset, uint32_t len) {
    uint8_t payload[sizeof(oxqel::QelReadRequest)];
    oxqel::Encode(oxqel::QelReadRequest{indexGroup, indexOffset, len}, payload);
    return QelForward(source, target, id, oxqel::kQelCmdRead, sizeof payload, payload);
}

int CQel::QelReadWriteFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint32_t indexGroup,
                          uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                          const void* data) {
    // As in the request, writeLength sizes the payload and readLength is only reported to the
    // target.
    return PayloadBlock::Send(
        *this, oxqel::QelReadWriteRequest{indexGroup, indexOffset, readLength, writeLength},
        writeLength, data, [&](uint32_t size, const void* bytes) {
            return QelForward(source, target, id, oxqel::kQelCmdReadWrite, size, bytes);
        });
}

int CQel::QelAddDeviceNotificationFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                      uint32_t indexGroup, uint32_t indexOffset,
                                      QelNotificationAttrib attrib) {
    uint8_t payload[sizeof(oxqel::QelAddDeviceNotificationRequest)];
    oxqel::Encode(oxqel::QelAddDeviceNotificationRequest{indexGroup, indexOffset, attrib}, payload);
    return QelForward(source, target, id, oxqel::kQelCmdAddDeviceNotification, sizeof payload,
                      payload);
}

int CQel::QelDelDeviceNotificationFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                      uint32_t handle) {
    uint8_t payload[sizeof(oxqel::QelDelDeviceNotificationRequest)];
    oxqel::Encode(oxqel::QelDelDeviceNotificationRequest{handle}, payload);
    return QelForward(source, target, id, oxqel::kQelCmdDelDeviceNotification, sizeof payload,
                      payload);
}

int CQel::QelDeviceNotificationFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint32_t len,
                                   const QelNotificationStream* stream) {
    // The stream is again copied without being looked at, so the forwarded bytes are exactly those
    // the caller supplied.
    return PayloadBlock::Send(*this, oxqel::QelDeviceNotificationRequest{len}, len, stream,
                              [&](uint32_t size, const void* bytes) {
                                  return QelForward(source, target, id,
                                                    oxqel::kQelCmdDeviceNotification, size, bytes);
                              });
}

// Responses.

int CQel::QelReadDeviceInfoRes(RovAddr_& addr, uint32_t id, uint32_t result, const char* deviceName,
                               QelVersion version) {
    // The empty braces zero the whole name field, so a short name is padded with zeros and a null
    // deviceName sends an all-zero field. A name of 20 characters is cut to 15, and the last byte
    // stays zero as terminator.
    oxqel::QelReadDeviceInfoResponse answer{result, version, {}};
    if (deviceName != nullptr) {
        // strnlen: the caller's text need not be terminated within the 15 characters sent.
        std::memcpy(answer.deviceName, deviceName,
                    strnlen(deviceName, oxqel::kQelDeviceNameSize - 1));
    }
    uint8_t payload[sizeof answer];
    oxqel::Encode(answer, payload);
    return QelResponse(addr, id, oxqel::kQelCmdReadDeviceInfo, sizeof payload, payload);
}

// The result code is the whole answer. Write and delete-notification responses use the same
// record, so only the command id tells the three apart.
int CQel::QelWriteControlRes(RovAddr_& addr, uint32_t id, uint32_t result) {
    uint8_t payload[sizeof(oxqel::QelResultResponse)];
    oxqel::Encode(oxqel::QelResultResponse{result}, payload);
    return QelResponse(addr, id, oxqel::kQelCmdWriteControl, sizeof payload, payload);
}

// Both states are sent whatever result says, so the caller should pass defined values for them
// even when it reports an error.
int CQel::QelReadStateRes(RovAddr_& addr, uint32_t id, uint32_t result, uint16_t qelState,
                          uint16_t deviceState) {
    uint8_t payload[sizeof(oxqel::QelReadStateResponse)];
    oxqel::Encode(oxqel::QelReadStateResponse{result, qelState, deviceState}, payload);
    return QelResponse(addr, id, oxqel::kQelCmdReadState, sizeof payload, payload);
}

int CQel::QelWriteRes(RovAddr_& addr, uint32_t id, uint32_t result) {
    uint8_t payload[sizeof(oxqel::QelResultResponse)];
    oxqel::Encode(oxqel::QelResultResponse{result}, payload);
    return QelResponse(addr, id, oxqel::kQelCmdWrite, sizeof payload, payload);
}

// To report a failed read, pass the error as result with len 0; data may then be null. A non-zero
// len with null data returns 0x741 and sends no answer.
int CQel::QelReadRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len, const void* data) {
    return PayloadBlock::SendReadResponse(*this, addr, id, oxqel::kQelCmdRead, result, len, data);
}

// Shares its layout and its out-of-memory handling with QelReadRes; the command id alone differs
// and must match that of the request.
int CQel::QelReadWriteRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                          const void* data) {
    return PayloadBlock::SendReadResponse(*this, addr, id, oxqel::kQelCmdReadWrite, result, len,
                                          data);
}

// The handle given here is the one a later delete request has to name, and it is sent even when
// result is an error.
int CQel::QelAddDeviceNotificationRes(RovAddr_& addr, uint32_t id, uint32_t result,
                                      uint32_t handle) {
    uint8_t payload[sizeof(oxqel::QelAddDeviceNotificationResponse)];
    oxqel::Encode(oxqel::QelAddDeviceNotificationResponse{result, handle}, payload);
    return QelResponse(addr, id, oxqel::kQelCmdAddDeviceNotification, sizeof payload, payload);
}

// The handle is not repeated in this answer, so id is what links it to the request.
int CQel::QelDelDeviceNotificationRes(RovAddr_& addr, uint32_t id, uint32_t result) {
    uint8_t payload[sizeof(oxqel::QelResultResponse)];
    oxqel::Encode(oxqel::QelResultResponse{result}, payload);
    return QelResponse(addr, id, oxqel::kQelCmdDelDeviceNotification, sizeof payload, payload);
}

// Payload blocks.

void* CQel::QelAlloc(uint32_t size) { return ::operator new(size, std::nothrow); }

// Counterpart of the operator new in QelAlloc: if one is replaced, the other must be replaced with
// it, because Send passes every block it got from QelAlloc here. Null is accepted and does
// nothing.
void CQel::QelFree(void* block) { ::operator delete(block); }
