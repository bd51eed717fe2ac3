// The device requests of the router: net id, port registration, driver requests, control.
#include <oxqel/error_codes.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "engine.h"
#include "oxqel/internal/wire_io.h"

namespace oxqel::router {

namespace {

// Does not check the capacity; the caller must have made sure that out holds size bytes.
uint32_t Answer(uint8_t* out, uint32_t* outSize, const void* data, uint32_t size) {
    if (size) std::memcpy(out, data, size);
    *outSize = size;
    return 0;
}

uint32_t AnswerU32(uint8_t* out, uint32_t outCapacity, uint32_t* outSize, uint32_t value) {
    if (outCapacity < 4) return EINVAL;
    le::Store32(out, value);
    *outSize = 4;
    return 0;
}

// The driver's name in a load record's text: after the last separator, up to the last dot.
std::string_view DriverName(std::string_view text) {
    // The path is cut off first, so a dot in a directory name does no harm: "a.b/c.d.sys" gives
    // "c.d" and "a.b/c" gives "c". A text such as ".sys" leaves an empty name, which LoadDriver
    // turns down.
    const size_t slash = text.find_last_of("\\/");
    if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
    const size_t dot = text.rfind('.');
    if (dot != std::string_view::npos) text = text.substr(0, dot);
    return text;
}

}  // namespace

// Dispatches on the code. The output size is zeroed first, so a request that fails before writing
// an answer reports no output. Permission is checked in the handlers that need it, not here, and
// the route family gets the peer passed along with the request.
uint32_t Engine::Request(Link& link, uint32_t code, const uint8_t* in, uint32_t inSize,
                         uint8_t* out, uint32_t outCapacity, uint32_t* outSize) {
    *outSize = 0;
    switch (code) {
        case wire::kIoNetId:
            if (outCapacity < wire::kNetIdSize) return EINVAL;
            return Answer(out, outSize, config_.netId.octets, wire::kNetIdSize);
        case wire::kIoRegisterPort:
            return Register(link, in, inSize, out, outCapacity, outSize);
        // Only the sizes are checked; the input is not read and no driver is recorded.
        case wire::kIoRegisterDriver:
            if ((inSize != 4 && inSize != 8) || outCapacity < 2) return EINVAL;
            le::Store16(out, 0);
            *outSize = 2;
            return 0;
        case wire::kIoUnregisterDriver:
            return 0;
        // Answers 0 and ends nothing; the request that asks the host to end is kIoCtlShutdown.
        case wire::kIoShutDown:
            return AnswerU32(out, outCapacity, outSize, 0);
        case wire::kIoLoadDriver:
            return LoadDriver(link, in, inSize, out, outCapacity, outSize);
        case wire::kIoCloseDriver:
            return CloseDriver(link, in, inSize, out, outCapacity, outSize);
        case wire::kIoDriverRequest:
            return DriverRequest(link, in, inSize);
        case wire::kIoCtlState:
            return CtlState(out, outCapacity, outSize);
        case wire::kIoCtlStart:
            return CtlSwitch(link, true, out, outCapacity, outSize);
        case wire::kIoCtlStop:
            return CtlSwitch(link, false, out, outCapacity, outSize);
        case wire::kIoCtlPorts:
            return CtlPorts(out, outCapacity, outSize);
        case wire::kIoCtlShutdown:
            return CtlShutdown(link, out, outCapacity, outSize);
        case wire::kIoCtlPortLost:
            return PortLost(link, in, inSize, out, outCapacity, outSize);
        default:
            if (!wire::IsRouteRequest(code)) return ENOTTY;
            if (!config_.remote) return EOPNOTSUPP;
            return config_.remote->Request(link.peer_, code, in, inSize, out, outCapacity, outSize);
    }
}

// Serves three operations with one record: removing a port, announcing a sending connection, and
// registering a receiving port. An errno value is returned only for a malformed record; other
// outcomes return 0 and put the router's error code into the answer, beside the port.
uint32_t Engine::Register(Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                          uint32_t outCapacity, uint32_t* outSize) {
    if ((inSize != wire::kRegisterRecordSize && inSize != wire::kRegisterTpRecordSize) ||
        outCapacity < wire::kRegisterAnswerSize) {
        return EINVAL;
    }
    WireReader r(in, inSize);
    uint32_t usePort = 0, type = 0, flags = 0, remove = 0;
    uint16_t port = 0, portArg = 0;
    char name[32];
    if (!r.Read32(usePort) || !r.Read16(port) || !r.Read16(portArg) || !r.Read32(type) ||
        !r.Read32(flags) || !r.ReadBytes(name, sizeof name) || !r.Read32(remove)) {
        return EINVAL;
    }
    // The name need not arrive terminated; one that fills all 32 bytes loses its last character.
    name[sizeof name - 1] = '\0';
    // A stopped router still registers ports and accepts announcements; the caller learns of the
    // stopped state from this result, although the operation took effect.
    const uint16_t active = started_ ? 0 : static_cast<uint16_t>(kRovErrRouterNotActivated);
    auto answer = [&](uint16_t assigned, uint32_t result) {
        le::Store16(out, assigned);
        le::Store16(out + 2, static_cast<uint16_t>(result));
        *outSize = wire::kRegisterAnswerSize;
        return 0u;
    };

    if (remove == 1) {
        // A link can remove only the port it receives for itself, not one that it merely sends
        // for.
        if (port == 0 || link.port_ != port) return answer(port, kRovErrPortNotRegistered);
        Deregister(link);
        // Deregister has already emptied the entry in ports_, so the status goes to the link
        // directly.
        SendStatus(link, port, wire::kReadNotRegistered);
        return answer(port, 0);
    }
    if (flags & wire::kSecondRegistrationFlag) {
        // Only a connection of the process that registered the port may send for it.
        const Link* holder = ports_[port];
        if (!holder) return answer(port, kRovErrPortNotRegistered);
        if (holder != &link && !SameProcess(holder->peer_, link.peer_))
            return answer(port, kRovErrSourceNotHeld);
        // Replaces an earlier announcement of this link. The serial ties it to the present
        // registration: if it stores 7 and the port is later registered anew as 9, MaySendAs no
        // longer accepts the announcement by itself.
        link.sendsFor_ = port;
        link.sendsForSerial_ = serials_[port];
        return answer(port, active);
    }
    // A link receives for one port at a time; it must remove that port before it registers
    // another.
    if (link.port_ != 0) return answer(0, kRovErrNoMoreQueues);
    // A request for a fixed port with port 0 falls through to the dynamic choice. Fixed ports may
    // lie in the dynamic range too, where FindDynamicPort passes over them while they are taken.
    if (usePort == 1 && port != 0) {
        if (port == kInvalidPort) return answer(port, kRovErrInvalidPort);
        if (port == kRouterPort || ports_[port]) return answer(port, kRovErrPortInUse);
    } else {
        port = FindDynamicPort();
        if (port == 0) return answer(0, kRovErrNoMoreQueues);
    }
    // The entry in ports_, portCount_ and link.port_ must change together, as they do in
    // Deregister: CtlPorts sizes its output by the count but fills it from the entries.
    ports_[port] = &link;
    serials_[port] = nextSerial_++;
    if (nextSerial_ == 0) nextSerial_ = 1;  // 0 is no announcement's
    ++portCount_;
    link.port_ = port;
    link.portArg_ = portArg;
    link.portType_ = type;
    link.portFlags_ = flags;
    std::memcpy(link.portName_, name, sizeof name);
    return answer(port, active);
}

uint32_t Engine::LoadDriver(Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                            uint32_t outCapacity, uint32_t* outSize) {
    // The record is four bytes, not read here, and then a terminated text, hence at least 5 bytes.
    // Checking the output capacity now means that the answer cannot fail once the driver is on the
    // list.
    if (inSize < 5 || outCapacity < 4) return EINVAL;
    const char* text = reinterpret_cast<const char*>(in + 4);
    const size_t room = inSize - 4;
    const size_t length = strnlen(text, room);
    if (length == room) return EINVAL;  // no terminator inside the record
    const std::string_view name = DriverName(std::string_view(text, length));
    if (name.empty()) return EINVAL;
    if (link.drivers_.size() >= kMaxDriversPerLink) return EMFILE;
    // Keeps 0 and 0xFFFFFFFF from being used as ids: after 0xFFFFFFFE the next load starts again
    // at 1.
    if (nextDriverId_ == 0 || nextDriverId_ == 0xFFFFFFFF) nextDriverId_ = 1;
    try {
        link.drivers_.push_back({nextDriverId_, std::string(name)});
    } catch (const std::bad_alloc&) {
        ++counters_.allocationFailures;
        return ENOMEM;
    }
    // The id advances only here, so a load that failed for memory does not use one up.
    return AnswerU32(out, outCapacity, outSize, nextDriverId_++);
}

uint32_t Engine::CloseDriver(Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                             uint32_t outCapacity, uint32_t* outSize) {
    if (inSize != 8) return EINVAL;
    // Ids are looked up in this link's own list, so the id of a driver loaded over another
    // connection gives ENODEV.
    const uint32_t id = le::Load32(in + 4);
    auto it = std::find_if(link.drivers_.begin(), link.drivers_.end(),
                           [id](const Link::Driver& d) { return d.id == id; });
    if (it == link.drivers_.end()) return ENODEV;
    link.drivers_.erase(it);
    // The answer is optional: the driver is already gone, so a caller without room for it still
    // gets success.
    if (outCapacity >= 4) return AnswerU32(out, outCapacity, outSize, 0);
    return 0;
}

// A loaded driver is a name only: no driver code runs in this router.
uint32_t Engine::DriverRequest(Link& link, const uint8_t* in, uint32_t inSize) {
    if (inSize < 12) return EINVAL;
    const uint32_t id = le::Load32(in + 4);
    const bool known = std::any_of(link.drivers_.begin(), link.drivers_.end(),
                                   [id](const Link::Driver& d) { return d.id == id; });
    // The two errors let a caller tell a driver it has loaded, which takes no requests, from an id
    // it does not hold.
    return known ? EOPNOTSUPP : ENODEV;
}

// The 64-byte record of old; the long one, with the figures added later, to a caller whose
// capacity has room for it.
uint32_t Engine::CtlState(uint8_t* out, uint32_t outCapacity, uint32_t* outSize) {
    if (outCapacity < wire::kCtlStateSize) return EINVAL;
    // A capacity between the two sizes gets the short record, never a cut long one. The order of
    // the writes is the record's layout, so a new figure has to go after the existing ones.
    const size_t size =
        outCapacity >= wire::kCtlStateLongSize ? wire::kCtlStateLongSize : wire::kCtlStateSize;
    WireWriter w(out, size);
    w.Write32(started_ ? 1 : 0);
    w.WriteBytes(config_.netId.octets, wire::kNetIdSize);
    w.Zero(2);
    w.Write32(portCount_);
    w.Write32(config_.mailboxMessages);
    w.Write32(config_.pid);
    w.Write32(counters_.forgedRefused);
    w.Write32(counters_.inputLimitClosed);
    w.Write32(counters_.allocationFailures);
    w.Write32(counters_.mailboxFullRefused);
    w.Write64(counters_.inputHeld);
    w.Write64(counters_.inputLimit);
    w.Write32(counters_.answersDropped);
    w.Write32(counters_.connectionsRefused);
    if (size == wire::kCtlStateLongSize) {
        w.Write32(counters_.sourceRefused);
        w.Write32(counters_.mailboxesFullRefused);
        w.Write64(counters_.queuedBytes);
        w.Write64(config_.mailboxesBytes);
        w.Write32(counters_.linksRefusedWaiting);
        w.Write32(counters_.linksHelloTimedOut);
    }
    *outSize = static_cast<uint32_t>(size);
    return 0;
}

// Only the port's own process may read its figure.
uint32_t Engine::PortLost(const Link& link, const uint8_t* in, uint32_t inSize, uint8_t* out,
                          uint32_t outCapacity, uint32_t* outSize) {
    if (inSize != wire::kPortLostRequestSize || outCapacity < wire::kPortLostAnswerSize)
        return EINVAL;
    // A 16-bit port cannot index past the 65536 entries, so no range check is needed.
    const Link* holder = ports_[le::Load16(in)];
    if (!holder) return ENOENT;
    if (holder != &link && !SameProcess(holder->peer_, link.peer_)) return EPERM;
    // The figure belongs to the current registration, since Deregister sets it back to 0.
    le::Store64(out, holder->lost_);
    *outSize = wire::kPortLostAnswerSize;
    return 0;
}

uint32_t Engine::CtlSwitch(Link& link, bool start, uint8_t* out, uint32_t outCapacity,
                           uint32_t* outSize) {
    if (!link.peer_.mayControl) return EPERM;
    if (outCapacity < 4) return EINVAL;
    // Asking for the state the router is already in succeeds too, but then no port is notified.
    // The answer carries the state after the switch.
    SetStarted(start);
    return AnswerU32(out, outCapacity, outSize, started_ ? 1 : 0);
}

// The host ends once it has handled this round, as on SIGTERM; the answer goes out first.
uint32_t Engine::CtlShutdown(Link& link, uint8_t* out, uint32_t outCapacity, uint32_t* outSize) {
    if (!link.peer_.mayControl) return EPERM;
    if (!config_.mayShutDown) return EOPNOTSUPP;
    if (outCapacity < 4) return EINVAL;
    // Set only after all checks have passed, so a request that is turned down leaves the host
    // running.
    shutdownRequested_ = true;
    return AnswerU32(out, outCapacity, outSize, 0);
}

uint32_t Engine::CtlPorts(uint8_t* out, uint32_t outCapacity, uint32_t* outSize) {
    // The list is given whole or not at all. A caller can learn the number of ports from the state
    // request, but ports registered in between can still make its buffer too small.
    const size_t needed = 4 + size_t{portCount_} * wire::kCtlPortEntrySize;
    if (outCapacity < needed) return EINVAL;
    WireWriter w(out, needed);
    w.Write32(portCount_);
    for (uint32_t port = 0; port < 65536; ++port) {
        const Link* link = ports_[port];
        if (!link) continue;
        w.Write16(static_cast<uint16_t>(port));
        w.Zero(2);
        w.Write32(link->portType_);
        w.Write32(link->portFlags_);
        w.Write32(link->peer_.pid);
        w.Write32(link->out_.Messages());
        w.Write16(link->portArg_);
        w.Zero(2);
        w.WriteBytes(link->portName_, sizeof link->portName_);
    }
    *outSize = static_cast<uint32_t>(needed);
    return 0;
}

}  // namespace oxqel::router
