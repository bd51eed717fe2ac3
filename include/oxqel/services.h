// Device-services layer: the payload layouts of the nine services and CQel, which builds every
// request, forward and response payload and turns every received request and answer into a call
// of its typed handler.
//
// CQel neither sends nor receives by itself. A binding derives from it, implements QelRequest,
// QelForward and QelResponse on top of a port, and hands each received device-services message
// to QelIndication (requests) or QelConfirmation (answers) together with the payload's length.
// Servers override the Ind handlers, clients the Con handlers.
//
// Threading: CQel has no lock and no thread. Requests, forwards and responses run on the caller's
// thread; the dispatchers and the handlers they call run on the binding's delivering thread.
// Ownership: no operation keeps a data pointer it is given. Pointers handed to Ind and Con
// handlers point into the received message and are valid only until the handler returns.
#pragma once

#include <oxqel/export.h>
#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>

// Device-services state; on the wire a state is 16 bits.
enum nQelState : int32_t {
    QELSTATE_INVALID = 0,
    QELSTATE_IDLE = 1,
    QELSTATE_RESET = 2,
    QELSTATE_INIT = 3,
    QELSTATE_START = 4,
    QELSTATE_RUN = 5,
    QELSTATE_STOP = 6,
    QELSTATE_SAVECFG = 7,
    QELSTATE_LOADCFG = 8,
    QELSTATE_POWERFAILURE = 9,
    QELSTATE_POWERGOOD = 10,
    QELSTATE_ERROR = 11,
    QELSTATE_SHUTDOWN = 12,
    QELSTATE_SUSPEND = 13,
    QELSTATE_RESUME = 14,
    QELSTATE_CONFIG = 15,
    QELSTATE_RECONFIG = 16,
};

// How and when notifications are produced. Servers may give further values a meaning.
enum nQelTransMode : int32_t {
    QELTRANS_NOTRANS = 0,
    QELTRANS_CLIENTCYCLE = 1,
    QELTRANS_CLIENTONCHANGE = 2,
    QELTRANS_SERVERCYCLE = 3,
    QELTRANS_SERVERONCHANGE = 4,
    QELTRANS_CLIENT1REQ = 10,
};

// Attributes of a notification registration, 32 bytes, the same in memory and on the wire. The
// service layer copies the record whole; the watch server gives the fields their meaning.
struct QelNotificationAttrib {
    uint32_t dataLength;  // bytes of the watched value each notification carries
    nQelTransMode transMode;
    uint32_t maxDelay;     // longest time a change may wait before it is delivered
    uint32_t cycleTime;    // cycle at which the value is sampled or sent
    uint8_t reserved[16];  // carried unchanged from the requester to the server's handler
};
static_assert(sizeof(QelNotificationAttrib) == 32);

// The server's version, 4 bytes carried unchanged between the ReadDeviceInfo response and its
// confirmation: version and revision bytes, then a 16-bit little-endian build number.
struct QelVersion {
    uint8_t version;
    uint8_t revision;
    uint16_t build;
};
static_assert(sizeof(QelVersion) == 4);

// Payload of a device notification after its 4-byte length: blockCount blocks follow, each a
// 64-bit time stamp, a 32-bit item count and that many items (32-bit handle, 32-bit size, size
// data bytes), one right after the other without padding. Always read through the accessors of
// the stream's reader; the record only names the first word.
struct QelNotificationStream {
    uint32_t blockCount;

    uint8_t* Blocks() { return reinterpret_cast<uint8_t*>(this) + sizeof(uint32_t); }
    const uint8_t* Blocks() const {
        return reinterpret_cast<const uint8_t*>(this) + sizeof(uint32_t);
    }
};
static_assert(sizeof(QelNotificationStream) == 4);

// One notification item as a client application receives it: the header, immediately followed
// by size data bytes in the same block. data is a flexible array member (a compiler extension
// in C++, accepted by GCC and Clang): it takes no room, so sizeof stays 16 and data starts at
// byte 16, where the item's bytes begin.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
struct __attribute__((packed)) QelNotificationHeader {
    uint32_t handle;
    int64_t timeStamp;  // 100-nanosecond intervals since 1 January 1601, universal time
    uint32_t size;
    uint8_t data[];  // size bytes

    uint8_t* Data() { return data; }
    const uint8_t* Data() const { return data; }
};
#pragma GCC diagnostic pop
static_assert(sizeof(QelNotificationHeader) == 16);
static_assert(offsetof(QelNotificationHeader, data) == 16);

namespace oxqel {

// Service command ids (RovHead::commandId of a device-services message).
inline constexpr uint16_t kQelCmdReadDeviceInfo = 1;
inline constexpr uint16_t kQelCmdRead = 2;
inline constexpr uint16_t kQelCmdWrite = 3;
inline constexpr uint16_t kQelCmdReadState = 4;
inline constexpr uint16_t kQelCmdWriteControl = 5;
inline constexpr uint16_t kQelCmdAddDeviceNotification = 6;
inline constexpr uint16_t kQelCmdDelDeviceNotification = 7;
inline constexpr uint16_t kQelCmdDeviceNotification = 8;
inline constexpr uint16_t kQelCmdReadWrite = 9;

// Bytes of the device name in a ReadDeviceInfo answer; this layer always sends the last as 0.
inline constexpr size_t kQelDeviceNameSize = 16;

// Fixed parts of the payloads, little-endian without padding. They document the layouts and give
// their sizes; the encoders and decoders of the library read and write them field by field.

// Request payloads. Write, WriteControl, DeviceNotification and ReadWrite carry their data
// (length or writeLength bytes) right behind the fixed part.
struct QelReadRequest {
    uint32_t indexGroup;
    uint32_t indexOffset;
    uint32_t length;  // bytes wanted
};
struct QelWriteRequest {
    uint32_t indexGroup;
    uint32_t indexOffset;
    uint32_t length;
};
struct QelWriteControlRequest {
    uint16_t qelState;
    uint16_t deviceState;
    uint32_t length;
};
struct QelAddDeviceNotificationRequest {
    uint32_t indexGroup;
    uint32_t indexOffset;
    QelNotificationAttrib attrib;
};
struct QelDelDeviceNotificationRequest {
    uint32_t handle;
};
struct QelDeviceNotificationRequest {
    uint32_t length;  // bytes of the stream that follows
};
struct QelReadWriteRequest {
    uint32_t indexGroup;
    uint32_t indexOffset;
    uint32_t readLength;  // bytes wanted back
    uint32_t writeLength;
};
static_assert(sizeof(QelReadRequest) == 12 && sizeof(QelWriteRequest) == 12 &&
              sizeof(QelWriteControlRequest) == 8 &&
              sizeof(QelAddDeviceNotificationRequest) == 40 &&
              sizeof(QelDelDeviceNotificationRequest) == 4 &&
              sizeof(QelDeviceNotificationRequest) == 4 && sizeof(QelReadWriteRequest) == 16);

// Response payloads. Read and ReadWrite carry length data bytes behind the fixed part; Write,
// WriteControl, DelDeviceNotification (and an answer to a device notification) carry the result
// alone.
struct QelReadDeviceInfoResponse {
    uint32_t result;
    QelVersion version;
    char deviceName[kQelDeviceNameSize];
};
struct QelReadResponse {
    uint32_t result;
    uint32_t length;
};
struct QelResultResponse {
    uint32_t result;
};
struct QelReadStateResponse {
    uint32_t result;
    uint16_t qelState;
    uint16_t deviceState;
};
struct QelAddDeviceNotificationResponse {
    uint32_t result;
    uint32_t handle;  // the new notification's handle
};
static_assert(sizeof(QelReadDeviceInfoResponse) == 24 && sizeof(QelReadResponse) == 8 &&
              sizeof(QelResultResponse) == 4 && sizeof(QelReadStateResponse) == 8 &&
              sizeof(QelAddDeviceNotificationResponse) == 8);

// Parts of a notification stream.
struct __attribute__((packed)) QelNotificationBlockHead {
    int64_t timeStamp;
    uint32_t itemCount;
};
struct QelNotificationItemHead {
    uint32_t handle;
    uint32_t size;  // data bytes that follow
};
static_assert(sizeof(QelNotificationBlockHead) == 12 && sizeof(QelNotificationItemHead) == 8);

}  // namespace oxqel

// The device-services protocol layer. Req, Frw and Res return 0 when the message was handed on,
// otherwise an error code:
//   0x741  a non-zero length with a null data pointer; nothing is sent;
//   0x70A  no QelAlloc block for a payload with caller data (also when fixed part plus length
//          exceeds 32 bits); requests and forwards send nothing, the Read and ReadWrite responses
//          send the short answer {result 0x70A, length 0} instead;
//   other  what the binding's send operation returned; the block is freed anyway.
// Fixed payloads are built in the operation's own frame; a payload with caller data costs one
// QelAlloc block, freed as soon as the send operation returns.
//
// Every operation that calls another one calls it through the virtual table.
class OXQEL_API CQel {
public:
    CQel();
    CQel(const CQel& other);
    CQel& operator=(const CQel& other);
    virtual ~CQel();

    // Requests; addr is the receiver.
    virtual int QelReadDeviceInfoReq(RovAddr_& addr, uint32_t id);
    virtual int QelWriteControlReq(RovAddr_& addr, uint32_t id, uint16_t qelState,
                                   uint16_t deviceState, uint32_t len, const void* data);
    virtual int QelReadStateReq(RovAddr_& addr, uint32_t id);
    virtual int QelWriteReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t len, const void* data);
    virtual int QelReadReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t len);
    virtual int QelReadWriteReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                const void* data);
    virtual int QelAddDeviceNotificationReq(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                            uint32_t indexOffset, QelNotificationAttrib attrib);
    virtual int QelDelDeviceNotificationReq(RovAddr_& addr, uint32_t id, uint32_t handle);
    virtual int QelDeviceNotificationReq(RovAddr_& addr, uint32_t id, uint32_t len,
                                         const QelNotificationStream* stream);

    // Indications; addr is the requester, to be passed with id to the matching Res. The
    // defaults answer 0x701 (service not supported), except ReadState, WriteControl and the
    // device notification (see the definitions).
    virtual void QelReadDeviceInfoInd(RovAddr_& addr, uint32_t id);
    virtual void QelWriteControlInd(RovAddr_& addr, uint32_t id, uint16_t qelState,
                                    uint16_t deviceState, uint32_t len, void* data);
    virtual void QelReadStateInd(RovAddr_& addr, uint32_t id);
    virtual void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t len, void* data);
    virtual void QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t len);
    virtual void QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                 uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                 void* data);
    virtual void QelAddDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup,
                                             uint32_t indexOffset, QelNotificationAttrib attrib);
    virtual void QelDelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t handle);
    // stream has been checked: every block and item it declares lies within len bytes.
    virtual void QelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t len,
                                          QelNotificationStream* stream);

    // Forwards: a request to target on behalf of source, which receives the answer.
    virtual int QelReadDeviceInfoFrw(RovAddr_& source, RovAddr_& target, uint32_t id);
    virtual int QelWriteControlFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                   uint16_t qelState, uint16_t deviceState, uint32_t len,
                                   const void* data);
    virtual int QelReadStateFrw(RovAddr_& source, RovAddr_& target, uint32_t id);
    virtual int QelWriteFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint32_t indexGroup,
                            uint32_t indexOffset, uint32_t len, const void* data);
    virtual int QelReadFrw(RovAddr_& source, RovAddr_& target, uint32_t id, uint32_t indexGroup,
                           uint32_t indexOffset, uint32_t len);
    virtual int QelReadWriteFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                uint32_t writeLength, const void* data);
    virtual int QelAddDeviceNotificationFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                            uint32_t indexGroup, uint32_t indexOffset,
                                            QelNotificationAttrib attrib);
    virtual int QelDelDeviceNotificationFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                            uint32_t handle);
    virtual int QelDeviceNotificationFrw(RovAddr_& source, RovAddr_& target, uint32_t id,
                                         uint32_t len, const QelNotificationStream* stream);

    // Responses; addr and id are those of the indication. deviceName may be null (an empty
    // name); at most 15 of its characters are sent.
    virtual int QelReadDeviceInfoRes(RovAddr_& addr, uint32_t id, uint32_t result,
                                     const char* deviceName, QelVersion version);
    virtual int QelWriteControlRes(RovAddr_& addr, uint32_t id, uint32_t result);
    virtual int QelReadStateRes(RovAddr_& addr, uint32_t id, uint32_t result, uint16_t qelState,
                                uint16_t deviceState);
    virtual int QelWriteRes(RovAddr_& addr, uint32_t id, uint32_t result);
    virtual int QelReadRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                           const void* data);
    virtual int QelReadWriteRes(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                const void* data);
    virtual int QelAddDeviceNotificationRes(RovAddr_& addr, uint32_t id, uint32_t result,
                                            uint32_t handle);
    virtual int QelDelDeviceNotificationRes(RovAddr_& addr, uint32_t id, uint32_t result);

    // Confirmations; addr is the server. An answer with a header error, or one too short for what
    // it declares (result 0x705), arrives with every other argument 0 or null. deviceName points
    // at the 16 name bytes as received: read at most 16, a peer need not terminate them.
    // The defaults do nothing.
    virtual void QelReadDeviceInfoCon(RovAddr_& addr, uint32_t id, uint32_t result,
                                      char* deviceName, QelVersion version);
    virtual void QelWriteControlCon(RovAddr_& addr, uint32_t id, uint32_t result);
    virtual void QelReadStateCon(RovAddr_& addr, uint32_t id, uint32_t result, uint16_t qelState,
                                 uint16_t deviceState);
    virtual void QelWriteCon(RovAddr_& addr, uint32_t id, uint32_t result);
    virtual void QelReadCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len, void* data);
    virtual void QelReadWriteCon(RovAddr_& addr, uint32_t id, uint32_t result, uint32_t len,
                                 void* data);
    virtual void QelAddDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result,
                                             uint32_t handle);
    virtual void QelDelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result);
    virtual void QelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result);

protected:
    // An uninitialised block of size bytes, or null; the default uses the heap.
    virtual void* QelAlloc(uint32_t size);
    virtual void QelFree(void* block);

public:
    // Supplied by the binding: send len bytes copied from data as a request (flags 0x0004), a
    // forward naming source as the sender, or an answer (flags 0x0005). Return 0 when the message
    // was handed to the router, else an error code. None of them keeps data.
    virtual int QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                           const void* data) = 0;
    virtual int QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                           uint32_t len, const void* data) = 0;
    virtual int QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                            const void* data) = 0;

protected:
    // Received requests and answers, with the payload's length from the message header. The
    // payload is checked against length before anything is read; command ids outside 1 to 9 are
    // dropped. A request shorter than its fixed fields plus the data it declares is answered with
    // 0x705 through the matching Res (a device notification whose stream does not fit is dropped,
    // as notifications are never answered). An answer that is too short reaches its Con with
    // result 0x705 and no data; one with a header error reaches it with that error and no data.
    virtual void QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                               void* payload);
    virtual void QelConfirmation(RovAddr_& addr, uint32_t id, uint16_t commandId, int32_t errorCode,
                                 uint32_t length, void* payload);

public:
    int32_t state;      // holds an nQelState: answered by ReadState, set by WriteControl
    uint32_t spare[3];  // not used by this layer; copied with the object

private:
    class PayloadBlock;  // one QelAlloc block holding a payload with caller data
};
