// The logger's port: log messages in, lines out.
#include "logger_port.h"

#include <oxqel/byte_order.h>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::logger {

std::string AddressText(const RovAddr_& addr) {
    return std::string(CStringA(addr.netId.Id2String()).GetString()) + ":" +
           std::to_string(addr.port);
}

// Only sets things up; the caller still has to connect the port. The references are kept, not
// copied, so output, decoder and senders must outlive the port. Creating refused_ already reads
// the clock, and its first look at the router's count is timed from then.
LoggerPort::LoggerPort(LogOutput& output, const LogDecoder& decoder, PortProcesses& senders,
                       unsigned short port)
    : CQel(),
      CRovR3Port(0, 0, "OxLogger", ROVPORTFLAG_R3),
      output_(output),
      decoder_(decoder),
      senders_(senders),
      port_(port),
      refused_(RouterLostCount(port), [] { return oxqel::DefaultClock().MonotonicMs(); }) {
    RovSetReconnect(1);
}

// Disconnects while the members still exist, because the port's callbacks use output_, senders_
// and refused_.
LoggerPort::~LoggerPort() { (void)RovDisconnect(); }

int LoggerPort::QelRequest(RovAddr_& a, uint32_t id, uint16_t cmd, uint32_t len, const void* d) {
    return oxqel::QelPortRequest(*this, a, id, cmd, len, d);
}

int LoggerPort::QelForward(RovAddr_& s, RovAddr_& t, uint32_t id, uint16_t cmd, uint32_t len,
                           const void* d) {
    return oxqel::QelPortForward(*this, s, t, id, cmd, len, d);
}

int LoggerPort::QelResponse(RovAddr_& a, uint32_t id, uint16_t cmd, uint32_t len, const void* d) {
    return oxqel::QelPortResponse(*this, a, id, cmd, len, d);
}

void LoggerPort::TellLostMessages(bool now) {
    // Now reads the router's count at once, while Woke reads it only when a look is due and
    // otherwise gives 0, for which Lost writes nothing.
    output_.Lost(now ? refused_.Now() : refused_.Woke());
}

void LoggerPort::RovReceive(RovCmd* cmd) { oxqel::QelPortGlue::Receive(*this, cmd); }

// After a removal, the first news is that of the router the port registered with again.
void LoggerPort::RovOnSystemStartStop(int started) {
    // Only the first start or stop notice after a removal is told as a new registration; clearing
    // gone_ makes the following ones plain news again.
    if (gone_) {
        gone_ = false;
        output_.News("registered port " + std::to_string(port_) + " on the router again" +
                     (started ? "" : "; the router is stopped"));
        return;
    }
    output_.News(started ? "the router started: log messages are delivered again"
                         : "the router stopped: no log messages until it starts");
}

void LoggerPort::RovOnSystemRemoved() {
    gone_ = true;
    // The next registration counts from 0, so the figure already told must be forgotten. With 40
    // told and 50 refused after the return, keeping it would report 10 instead of 50.
    refused_.Restart();
    output_.News("the router went away; waiting for it to come back");
}

void LoggerPort::QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                               void* payload) {
    if (commandId != oxqel::kQelCmdDeviceNotification) {
        CQel::QelIndication(addr, id, commandId, length, payload);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(payload);
    LogRecord record;
    record.source = AddressText(addr);
    record.length = length;
    // Must come before the comparison with length - 4: for a length of 3 that unsigned subtraction
    // would wrap to a huge number and let the message through.
    if (!bytes || length < 4) {
        record.problem = "a device notification without its 4-byte length";
    } else if (oxqel::le::Load32(bytes) > length - 4) {
        record.problem = "a device notification announcing " +
                         std::to_string(oxqel::le::Load32(bytes)) + " bytes but carrying " +
                         std::to_string(length - 4);
    } else {
        // Decodes just the announced bytes, so any carried beyond them are ignored. The assignment
        // replaces the whole record, length included, which is why source is handed through Decode
        // and why local and process are set only afterwards.
        record = decoder_.Decode(record.source, bytes + 4, oxqel::le::Load32(bytes));
    }
    // The router knows the processes of its own ports; of a port on another node, only the link
    // it came over.
    record.local = addr.netId == RovGetNetId() || addr.netId == oxqel::wire::kLocalRouterNetId;
    // Looked up for malformed messages as well, so that their line can name the sender too.
    if (record.local) record.process = senders_.Find(addr.port);
    // Messages the router refused before this one are told before its line.
    output_.Lost(refused_.Arrived());
    output_.Record(record);
}

}  // namespace oxqel::logger
