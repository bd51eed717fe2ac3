// The router's own port 1: device-services read and write on index group 4, the pool grants.
#include <oxqel/error_codes.h>

#include <cstring>

#include "engine.h"
#include "oxqel/internal/wire_io.h"

namespace oxqel::router {

namespace {

constexpr uint16_t kQelRead = 2;
constexpr uint16_t kQelWrite = 3;
constexpr uint16_t kQelDeviceNotification = 8;
constexpr uint32_t kPoolIndexGroup = 4;

// Payload bytes of each command's answer, so an unsupported service gets a well-formed answer.
uint32_t AnswerPayloadSize(uint16_t command) {
    switch (command) {
        case 1:
            return 24;
        case 2:
        case 4:
        case 6:
        case 9:
            return 8;
        default:
            return 4;
    }
}

}  // namespace

void Engine::ServeRouterPort(const uint8_t* message, uint32_t size) {
    (void)size;
    RovHead head;
    std::memcpy(&head, message, sizeof head);
    if (!(head.stateFlags & ROVSTATE_QEL)) return Refuse(message, kRovErrCommandNotHandled);
    if (head.commandId == kQelDeviceNotification) return;  // never answered

    Link* sender = IsLocal(head.source.netId) ? ports_[head.source.port] : nullptr;
    if (!sender || head.source.port == kRouterPort) return;  // the answer could not be delivered

    WireReader payload(message + sizeof head, head.length);
    uint32_t indexGroup = 0, indexOffset = 0, length = 0;
    const bool fixedPart =
        payload.Read32(indexGroup) && payload.Read32(indexOffset) && payload.Read32(length);
    uint32_t result = 0;
    uint8_t data[8] = {};
    uint32_t dataSize = 0;

    if (head.commandId == kQelRead) {
        if (!fixedPart) {
            result = kQelErrInvalidSize;
        } else if (indexGroup != kPoolIndexGroup) {
            result = kQelErrInvalidIndexGroup;
        } else if (length != 8) {
            result = kQelErrInvalidSize;
        } else if (indexOffset == 0) {
            result = kQelErrInvalidParamValues;
        } else if (sender->grants_ >= kMaxGrantsPerPort) {
            result = kQelErrNoMemory;
        } else if (const uint32_t number = grants_.Grant(head.source.port); number == 0) {
            ++counters_.allocationFailures;
            result = kQelErrNoMemory;
        } else {
            le::Store32(data, number);
            le::Store32(data + 4, indexOffset);
            ++sender->grants_;
            dataSize = 8;
        }
    } else if (head.commandId == kQelWrite) {
        uint32_t number = 0;
        if (fixedPart && indexGroup != kPoolIndexGroup) {
            result = kQelErrInvalidIndexGroup;
        } else if (!fixedPart || length != 4 || payload.Remaining() != 4 ||
                   !payload.Read32(number)) {
            result = kQelErrInvalidSize;
        } else if (!grants_.Release(head.source.port, number)) {
            result = kQelErrInvalidParamValues;
        } else {
            --sender->grants_;
        }
    } else {
        result = kQelErrServiceNotSupported;
    }

    uint8_t answer[sizeof(RovHead) + 24] = {};
    RovHead out = head;
    std::swap(out.target, out.source);
    out.stateFlags |= ROVSTATE_RESPONSE;
    out.errorCode = 0;
    uint32_t payloadSize = AnswerPayloadSize(head.commandId);
    le::Store32(answer + sizeof out, result);
    if (head.commandId == kQelRead) {
        le::Store32(answer + sizeof out + 4, dataSize);
        std::memcpy(answer + sizeof out + 8, data, dataSize);
        payloadSize = 8 + dataSize;
    }
    out.length = payloadSize;
    std::memcpy(answer, &out, sizeof out);
    DeliverAnswer(answer, static_cast<uint32_t>(sizeof out + payloadSize));
}

}  // namespace oxqel::router
