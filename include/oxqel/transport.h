// Transport core: net ids and addresses of the routing protocol, the 32-byte message header,
// messages, and the abstract port with its message toolkit.
//
// RovNetId_, RovAddr_ and RovHead are plain byte-copyable values whose memory image is their
// little-endian wire image. CRovPort has no lock: its message operations touch only the messages
// given to them, and its fields are snapshots when read from another thread.
#pragma once

#include <oxqel/export.h>
#include <oxqel/strings.h>

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "wire records are stored in their little-endian memory image");

// Six-byte net id of a node; octet 0 comes first in the text form.
struct OXQEL_API RovNetId_ {
    uint8_t octets[6];

    // Parses a wide text: six dotted numbers, or the bracketed relative form. Always leaves a
    // defined value (0.0.0.0.0.0 when the text matches neither form).
    RovNetId_& operator=(const CString& text);
    RovNetId_& operator=(const wchar_t* text);

    bool operator==(const RovNetId_& other) const;
    bool operator!=(const RovNetId_& other) const;
    // Lexicographic over the six octets as unsigned bytes, octet 0 most significant.
    bool operator<(const RovNetId_& other) const;
    bool operator>(const RovNetId_& other) const;
    // Octet 2 modulo n, n taken as unsigned 32 bits; n must not be 0.
    uint32_t operator%(int n) const;

    void Clear();
    int IsValid() const;
    int IsRelative() const;
    void SetRelative();
    int SetRelative(const RovNetId_& ref);
    void ClearRelative(const RovNetId_& ref);
    RovNetId_ GetAbsolute(const RovNetId_& ref) const;

    CString Id2String() const;
    void Id2String(CString& out) const;
    CString Id2String(const RovNetId_& ref) const;
};
static_assert(sizeof(RovNetId_) == 6);

// Address of a port: node and 16-bit port number.
struct OXQEL_API RovAddr_ {
    RovNetId_ netId;
    uint16_t port;

    RovAddr_();
    RovAddr_(RovNetId_ netId, unsigned short port);
    RovAddr_(const CString& text, unsigned short port);

    void Clear();
    bool operator==(const RovAddr_& other) const;
    bool operator!=(const RovAddr_& other) const;
    // The eight bytes compared as one little-endian signed 64-bit number.
    bool operator<(const RovAddr_& other) const;
    bool operator>(const RovAddr_& other) const;
};
static_assert(sizeof(RovAddr_) == 8);

// Message header, 32 bytes, little-endian.
struct RovHead {
    RovAddr_ target;
    RovAddr_ source;
    uint16_t commandId;
    uint16_t stateFlags;
    uint32_t length;     // payload bytes that follow the header
    uint32_t errorCode;  // 0 = no error
    uint32_t invokeId;   // copied unchanged into the answer
};
static_assert(sizeof(RovHead) == 32);
static_assert(offsetof(RovHead, source) == 8 && offsetof(RovHead, commandId) == 16 &&
              offsetof(RovHead, stateFlags) == 18 && offsetof(RovHead, length) == 20 &&
              offsetof(RovHead, errorCode) == 24 && offsetof(RovHead, invokeId) == 28);

// A message: the header immediately followed by head.length payload bytes, in one block.
struct RovCmd {
    RovHead head;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(RovHead); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(RovHead); }
};
static_assert(sizeof(RovCmd) == 32);

inline constexpr uint16_t ROVSTATE_RESPONSE = 0x0001;
inline constexpr uint16_t ROVSTATE_QEL = 0x0004;
inline constexpr uint16_t ROVSTATE_SYSTEMCMD = 0x0008;

// Router notifications (with ROVSTATE_SYSTEMCMD) and the older start/stop commands (without).
inline constexpr uint16_t ROVCMD_ROUTER_STOPPED = 2;
inline constexpr uint16_t ROVCMD_ROUTER_STARTED = 3;
inline constexpr uint16_t ROVCMD_ROUTER_REMOVED = 4;
inline constexpr uint16_t ROVCMD_ROUTER_START = 251;
inline constexpr uint16_t ROVCMD_ROUTER_STOP = 252;

// Port type sent to the router at registration.
enum ROVPORT_TYPE : int32_t {
    ROVPORT_NONE = -1,
    ROVPORT_R3 = 1,
    ROVPORT_TP = 5,
};

// Port flags sent to the router at registration.
inline constexpr uint32_t ROVPORTFLAG_QELCLIENT = 0x1;
inline constexpr uint32_t ROVPORTFLAG_WINDOW = 0x2;
inline constexpr uint32_t ROVPORTFLAG_R3 = 0x4;
inline constexpr uint32_t ROVPORTFLAG_SYNC = 0x10;
inline constexpr uint32_t ROVPORTFLAG_SECOND_REGISTRATION = 0x80000000;

inline constexpr int ROVPORT_NAME_MAX = 30;

// Abstract endpoint: own address, connection state, last error, type, flags and name, and the
// toolkit that builds, copies and answers messages. Every composite operation calls its parts
// through the virtual table, so an override changes them too. Messages come from RovAlloc and go
// back through RovFree of the same port; RovSend never takes ownership.
class OXQEL_API CRovPort {
public:
    CRovPort(unsigned short port, const char* name, ROVPORT_TYPE type, uint32_t flags);
    CRovPort();
    CRovPort(const CRovPort& other);
    CRovPort(CRovPort&& other) noexcept;
    CRovPort& operator=(const CRovPort& other);
    CRovPort& operator=(CRovPort&& other) noexcept;

    virtual int RovSend(RovCmd* cmd);
    virtual void RovReceive(RovCmd* cmd) = 0;
    virtual void RovDispatch(RovCmd* cmd);
    virtual RovCmd* RovAlloc(int32_t size) = 0;
    virtual void RovFree(RovCmd* cmd) = 0;
    virtual RovCmd* RovAllocCopy(RovCmd* cmd);
    virtual RovCmd* RovAllocCopy(RovCmd* cmd, int32_t size);
    virtual RovCmd* RovAllocCopyHead(RovCmd* cmd, int32_t size);
    virtual void RovCopy(RovCmd* dst, RovCmd* src, int32_t size);
    virtual void RovCopy(RovCmd* dst, RovCmd* src);
    virtual void RovCopyHead(RovCmd* dst, RovCmd* src);
    virtual void RovSetAddr(RovAddr_& addr);
    virtual void RovResponse(RovCmd* cmd, int32_t error);
    virtual int RovIsResponseCommand(RovCmd* cmd);
    virtual RovNetId_ RovGetNetId();
    virtual unsigned short RovGetPort();
    virtual RovAddr_ RovGetAddr();
    virtual int RovPortConnected();
    virtual uint32_t RovGetLastError();
    virtual void RovMakeHead(RovHead& head, unsigned short commandId, int32_t length, RovAddr_ target,
                             int32_t invokeId, int32_t errorCode, unsigned short stateFlags);
    virtual void RovMakeHead(RovHead& head, unsigned short commandId, int32_t length, RovNetId_ netId,
                             unsigned short port, int32_t invokeId, int32_t errorCode,
                             unsigned short stateFlags);
    virtual void RovSwitchTarget(RovCmd* cmd);
    virtual void RovSwitchTarget(RovHead& head);
    virtual void RovCopyHeadAndSwitchTarget(RovCmd* dst, RovCmd* src);
    virtual RovCmd* RovAllocCopyHeadAndSwitchTarget(RovCmd* cmd);
    virtual void RovSetError(RovCmd* cmd, int32_t error);
    virtual uint32_t RovGetPortType();

protected:
    virtual const char* SetPortName(const char* name);
    virtual const char* AppendPortName(const char* part);

public:
    virtual ~CRovPort();

    RovAddr_ addr;
    int32_t connected;
    uint32_t lastError;
    ROVPORT_TYPE portType;
    uint32_t portFlags;
    char portName[ROVPORT_NAME_MAX + 1];
};
