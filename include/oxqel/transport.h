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

    // Parses a wide text: six dotted numbers "a.b.c.d.e.f" read by the rules of scanf's %d
    // (leading white space, optional sign, trailing text ignored), each kept as its low 8 bits
    // with no range check; failing that, the bracketed form "[a.b.c.d].e.f", which keeps only
    // e and f and so gives a relative id. Anything else, a partial match, an empty text or a
    // null pointer gives 0.0.0.0.0.0. Numbers of any length keep the low 8 bits of their exact
    // value.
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
    // 1 when octets 4 and 5 are both non-zero.
    int IsValid() const;
    // 1 when the id is valid and octets 0 to 3 are zero: the prefix comes from a reference.
    int IsRelative() const;
    // Zeroes octets 0 to 3.
    void SetRelative();
    // Zeroes octets 0 to 3 and returns 1 when they equal ref's; else changes nothing, returns 0.
    int SetRelative(const RovNetId_& ref);
    // A relative id takes octets 0 to 3 from ref; any other id stays as it is.
    void ClearRelative(const RovNetId_& ref);
    // A copy, made absolute with ref's prefix when the id is relative.
    RovNetId_ GetAbsolute(const RovNetId_& ref) const;

    // "a.b.c.d.e.f", each octet in plain decimal.
    CString Id2String() const;
    void Id2String(CString& out) const;
    // A relative id as "[p.q.r.s].e.f" with ref's octets 0 to 3; any other id absolute.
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

    // The virtual operations below keep this order: it is the slot order of the table.

    // Sends cmd; the caller keeps it. Returns 1 on success; the base sends nothing, returns 0.
    virtual int RovSend(RovCmd* cmd);
    // A received message, valid only during the call.
    virtual void RovReceive(RovCmd* cmd) = 0;
    // A message no handler took: answered with a header-only refusal carrying error 11, unless
    // it already carries error 11 itself.
    virtual void RovDispatch(RovCmd* cmd);
    // A block of size bytes, not initialised, or null.
    virtual RovCmd* RovAlloc(int32_t size) = 0;
    virtual void RovFree(RovCmd* cmd) = 0;
    // A copy of the whole message, or null.
    virtual RovCmd* RovAllocCopy(RovCmd* cmd);
    // A block of size bytes holding as much of cmd as fits, its length set to size - 32; bytes
    // past the copied part are not initialised. Null when allocation fails or size < 32.
    virtual RovCmd* RovAllocCopy(RovCmd* cmd, int32_t size);
    // A block of size bytes with cmd's header and length size - 32; null as above.
    virtual RovCmd* RovAllocCopyHead(RovCmd* cmd, int32_t size);
    virtual void RovCopy(RovCmd* dst, RovCmd* src, int32_t size);
    // Copies 32 + src->head.length bytes.
    virtual void RovCopy(RovCmd* dst, RovCmd* src);
    virtual void RovCopyHead(RovCmd* dst, RovCmd* src);
    virtual void RovSetAddr(RovAddr_& addr);
    // Turns cmd into its own answer (switched target, error set, payload as it stands) and
    // sends it; the caller keeps and frees cmd.
    virtual void RovResponse(RovCmd* cmd, int32_t error);
    virtual int RovIsResponseCommand(RovCmd* cmd);
    virtual RovNetId_ RovGetNetId();
    virtual unsigned short RovGetPort();
    virtual RovAddr_ RovGetAddr();
    virtual int RovPortConnected();
    virtual uint32_t RovGetLastError();
    virtual void RovMakeHead(RovHead& head, unsigned short commandId, int32_t length,
                             RovAddr_ target, int32_t invokeId, int32_t errorCode,
                             unsigned short stateFlags);
    virtual void RovMakeHead(RovHead& head, unsigned short commandId, int32_t length,
                             RovNetId_ netId, unsigned short port, int32_t invokeId,
                             int32_t errorCode, unsigned short stateFlags);
    virtual void RovSwitchTarget(RovCmd* cmd);
    // Exchanges target and source and sets the response flag; everything else stays.
    virtual void RovSwitchTarget(RovHead& head);
    virtual void RovCopyHeadAndSwitchTarget(RovCmd* dst, RovCmd* src);
    // The header-only answer to cmd (length 0), or null when allocation fails.
    virtual RovCmd* RovAllocCopyHeadAndSwitchTarget(RovCmd* cmd);
    virtual void RovSetError(RovCmd* cmd, int32_t error);
    // Always 0xFFFFFFFF (none); portType itself only travels in the registration.
    virtual uint32_t RovGetPortType();

protected:
    // Replaces the name with at most 30 characters of name; returns portName, or null (and
    // changes nothing) when name is null.
    virtual const char* SetPortName(const char* name);
    // Appends "." (to a non-empty name) and then part, both only as far as 30 characters
    // allow; returns portName, or null (and changes nothing) when part is null.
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
