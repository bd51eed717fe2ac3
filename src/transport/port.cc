// CRovPort: the port base and its message toolkit. Every composite operation calls its parts
// through the virtual table, so a derived port that overrides one part changes them all.
#include <oxqel/error_codes.h>
#include <oxqel/transport.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace {

// Builds, copies, answers and frees messages for a port, and keeps the port's own address and
// name. Two measures of length run through it: the size arguments count the header plus the
// payload, while head.length counts the payload alone, so each resizing copy stores size minus the
// header. An answer comes from a request by copying its header, swapping target and source, and
// setting the response flag. Allocation can fail, and the functions that allocate then return null
// or give up without sending.
constexpr int32_t kHeadSize = static_cast<int32_t>(sizeof(RovHead));
constexpr uint32_t kPortTypeNone = 0xFFFFFFFFu;

// Header plus payload, computed wide so that a huge length cannot wrap.
int64_t MessageSize(const RovCmd* cmd) { return int64_t{kHeadSize} + cmd->head.length; }

// Copies at most ROVPORT_NAME_MAX - used characters of text behind the first used ones.
void PutName(char (&name)[ROVPORT_NAME_MAX + 1], size_t used, const char* text) {
    // The bound covers the name as a whole: with 28 characters used, at most 2 more are taken. At
    // the limit n is 0 and the terminator lands in the array's extra last element.
    size_t n = used < ROVPORT_NAME_MAX ? strnlen(text, ROVPORT_NAME_MAX - used) : 0;
    std::memcpy(name + used, text, n);
    name[used + n] = '\0';
}

}  // namespace

CRovPort::CRovPort(unsigned short port, const char* name, ROVPORT_TYPE type, uint32_t flags)
    : addr(RovNetId_{}, port),
      connected(0),
      lastError(0),
      portType(type),
      portFlags(flags),
      portName{} {
    if (name != nullptr) PutName(portName, 0, name);
}

CRovPort::CRovPort()
    : addr(), connected(0), lastError(0), portType(ROVPORT_NONE), portFlags(0), portName{} {}

// Memberwise copying carries the connected state and the last error over along with address and
// name.
CRovPort::CRovPort(const CRovPort& other) = default;
CRovPort::CRovPort(CRovPort&& other) noexcept = default;
CRovPort& CRovPort::operator=(const CRovPort& other) = default;
CRovPort& CRovPort::operator=(CRovPort&& other) noexcept = default;
CRovPort::~CRovPort() = default;

// The base delivers nothing and reports 0, so the answers made below go nowhere until a derived
// port overrides this.
int CRovPort::RovSend(RovCmd*) { return 0; }

// Default for a command no derived port has handled: a header-only refusal goes back to the
// sender. The answer is freed right after RovSend, so an override of RovSend must be done with the
// message when it returns. Without the first test, two ports using this default could refuse each
// other's refusals endlessly.
void CRovPort::RovDispatch(RovCmd* cmd) {
    if (cmd->head.errorCode == oxqel::kRovErrCommandNotHandled) return;  // never answer a refusal
    RovCmd* answer = RovAlloc(kHeadSize);
    if (answer == nullptr) return;
    RovCopyHeadAndSwitchTarget(answer, cmd);
    RovSetError(answer, static_cast<int32_t>(oxqel::kRovErrCommandNotHandled));
    // The copied header still holds the request's payload length, but only a header was allocated.
    answer->head.length = 0;
    RovSend(answer);
    RovFree(answer);
}

RovCmd* CRovPort::RovAllocCopy(RovCmd* cmd) {
    int64_t size = MessageSize(cmd);
    if (size > INT32_MAX) return nullptr;
    return RovAllocCopy(cmd, static_cast<int32_t>(size));
}

// Here size is the whole size of the copy and may differ from the source's. A source with 10
// payload bytes copied into header + 4 keeps the first 4 and gets length 4.
RovCmd* CRovPort::RovAllocCopy(RovCmd* cmd, int32_t size) {
    if (size < kHeadSize) return nullptr;  // too small to hold the header it must carry
    RovCmd* copy = RovAlloc(size);
    if (copy == nullptr) return nullptr;
    // Taking the smaller size avoids reading past the end of a shorter source. The header copied
    // here brings the old length with it, so the new one must be stored afterwards.
    RovCopy(copy, cmd, static_cast<int32_t>(std::min<int64_t>(size, MessageSize(cmd))));
    copy->head.length = static_cast<uint32_t>(size - kHeadSize);
    return copy;
}

// Only the header is filled in; the payload behind it is left for the caller to write.
RovCmd* CRovPort::RovAllocCopyHead(RovCmd* cmd, int32_t size) {
    if (size < kHeadSize) return nullptr;
    RovCmd* copy = RovAlloc(size);
    if (copy == nullptr) return nullptr;
    RovCopyHead(copy, cmd);
    copy->head.length = static_cast<uint32_t>(size - kHeadSize);
    return copy;
}

void CRovPort::RovCopy(RovCmd* dst, RovCmd* src, int32_t size) {
    // A negative size would become a huge size_t, hence the test. memmove permits the two messages
    // to overlap.
    if (size > 0) std::memmove(dst, src, static_cast<size_t>(size));
}

void CRovPort::RovCopy(RovCmd* dst, RovCmd* src) {
    int64_t size = MessageSize(src);
    if (size <= INT32_MAX) RovCopy(dst, src, static_cast<int32_t>(size));
}

void CRovPort::RovCopyHead(RovCmd* dst, RovCmd* src) { std::memmove(dst, src, sizeof(RovHead)); }

void CRovPort::RovSetAddr(RovAddr_& a) { addr = a; }

// Turns the request itself into the answer. Its length and payload stay as they are, so they
// travel back with it.
void CRovPort::RovResponse(RovCmd* cmd, int32_t error) {
    RovSwitchTarget(cmd);
    RovSetError(cmd, error);
    RovSend(cmd);
}

int CRovPort::RovIsResponseCommand(RovCmd* cmd) {
    return (cmd->head.stateFlags & ROVSTATE_RESPONSE) != 0 ? 1 : 0;
}

RovNetId_ CRovPort::RovGetNetId() { return addr.netId; }
// A reconnecting port may take a new number on its reconnection thread.
unsigned short CRovPort::RovGetPort() {
    return std::atomic_ref<unsigned short>(addr.port).load(std::memory_order_relaxed);
}
RovAddr_ CRovPort::RovGetAddr() { return RovAddr_(addr.netId, RovGetPort()); }
int CRovPort::RovPortConnected() { return connected; }
uint32_t CRovPort::RovGetLastError() { return lastError; }

void CRovPort::RovMakeHead(RovHead& head, unsigned short commandId, int32_t length, RovAddr_ target,
                           int32_t invokeId, int32_t errorCode, unsigned short stateFlags) {
    head.target = target;
    head.source = addr;
    head.commandId = commandId;
    head.stateFlags = stateFlags;
    head.length = static_cast<uint32_t>(length);
    head.errorCode = static_cast<uint32_t>(errorCode);
    head.invokeId = static_cast<uint32_t>(invokeId);
}

void CRovPort::RovMakeHead(RovHead& head, unsigned short commandId, int32_t length, RovNetId_ netId,
                           unsigned short port, int32_t invokeId, int32_t errorCode,
                           unsigned short stateFlags) {
    RovMakeHead(head, commandId, length, RovAddr_(netId, port), invokeId, errorCode, stateFlags);
}

void CRovPort::RovSwitchTarget(RovCmd* cmd) { RovSwitchTarget(cmd->head); }

// A second call restores the addresses but leaves the response flag set.
void CRovPort::RovSwitchTarget(RovHead& head) {
    std::swap(head.target, head.source);
    head.stateFlags |= ROVSTATE_RESPONSE;
}

void CRovPort::RovCopyHeadAndSwitchTarget(RovCmd* dst, RovCmd* src) {
    RovCopyHead(dst, src);
    RovSwitchTarget(dst);
}

RovCmd* CRovPort::RovAllocCopyHeadAndSwitchTarget(RovCmd* cmd) {
    RovCmd* answer = RovAlloc(kHeadSize);
    if (answer == nullptr) return nullptr;
    RovCopyHead(answer, cmd);
    answer->head.length = 0;
    RovSwitchTarget(answer);
    return answer;
}

void CRovPort::RovSetError(RovCmd* cmd, int32_t error) {
    cmd->head.errorCode = static_cast<uint32_t>(error);
}

// The stored portType only travels in the registration; the query always answers "none".
uint32_t CRovPort::RovGetPortType() { return kPortTypeNone; }

// Null leaves the old name in place. The result points into the port, so it shows later changes of
// the name.
const char* CRovPort::SetPortName(const char* name) {
    if (name == nullptr) return nullptr;
    PutName(portName, 0, name);
    return portName;
}

// The separating dot counts against the 30 characters like the part itself.
const char* CRovPort::AppendPortName(const char* part) {
    if (part == nullptr) return nullptr;
    size_t used = strnlen(portName, ROVPORT_NAME_MAX);
    // The dot overwrites the terminator, and PutName writes a new one. With 27 characters present,
    // "abcd" adds ".ab"; an empty name gets no dot, a full one stays unchanged.
    if (used > 0 && used < ROVPORT_NAME_MAX) portName[used++] = '.';
    PutName(portName, used, part);
    return portName;
}
