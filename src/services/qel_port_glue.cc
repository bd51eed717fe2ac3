/*
 * Puts a payload behind a head in a block from the port, sends it and turns a failure into an
 * error code. Also supplies the time in whole milliseconds, stamps and sends log messages, and
 * connects a port on construction. It keeps no state of its own; the caller passes in the port.
 */
#include "oxqel/internal/qel_port_glue.h"

#include <oxqel/config.h>
#include <oxqel/error_codes.h>

#include <climits>
#include <cstring>

#include "oxqel/internal/clock.h"

namespace oxqel {

int QelSendFromPort(CRovPort& port, const RovAddr_& target, const RovAddr_* forwardSource,
                    uint32_t id, uint16_t commandId, uint16_t stateFlags, uint32_t len,
                    const void* data) {
    constexpr uint32_t kHead = sizeof(RovHead);
    if (len != 0 && data == nullptr) return static_cast<int>(kQelErrInvalidParamAtServiceCall);
    // Keeps head plus payload within int32_t, the type RovAlloc takes.
    if (len > static_cast<uint32_t>(INT32_MAX) - kHead) return static_cast<int>(kQelErrNoMemory);
    RovCmd* block = port.RovAlloc(static_cast<int32_t>(kHead + len));
    if (block == nullptr) return static_cast<int>(kQelErrNoMemory);
    port.RovMakeHead(block->head, commandId, static_cast<int32_t>(len), target.netId, target.port,
                     static_cast<int32_t>(id), 0, stateFlags);
    // Comes after RovMakeHead, so the forwarded source is the one that stays.
    if (forwardSource != nullptr) block->head.source = *forwardSource;
    if (len != 0) std::memcpy(block->Data(), data, len);
    int result = 0;
    if (port.RovSend(block) == 0) {
        const uint32_t error = port.RovGetLastError();
        // A failed send must not return 0, even when the port recorded no error.
        result = static_cast<int>(error != 0 ? error : kRovErrNotConnected);
    }
    port.RovFree(block);
    return result;
}

int64_t QelPortTime() {
    constexpr int64_t kPerMs = 10000;  // 100 ns units in a millisecond
    // Integer division drops the part below a millisecond: 123456789 becomes 123450000.
    return DefaultClock().Now100ns() / kPerMs * kPerMs;
}

uint32_t QelPortLogMessage(CQel& qel, const RovNetId_& own, const char* deviceName, int64_t time,
                           CQelLogMessage& msg) {
    constexpr unsigned short kLoggerPort = 100;
    RovAddr_ logger(own, kLoggerPort);
    (void)msg.SetDeviceName(deviceName);
    msg.SetTimeStamp(time);
    return static_cast<uint32_t>(qel.QelDeviceNotificationReq(logger, 0, msg.GetDataSize(), msg));
}

void QelPortConnectAsConstructed(CRovR3Port& port, int connect) {
    RovNetId_ own{};
    if (connect != 0 && OrxRegReadLocalMachineId(own)) (void)port.RovConnect(0xFFFF, 4096, 80);
}

}  // namespace oxqel
