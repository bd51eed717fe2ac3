// The logger's port: a device-services server on the router port the library reports to (100).
// Every device notification that arrives is a log message; it is decoded, its sender named (the
// process that holds a local source port), and written to the output on the receive thread. The
// router's news (stopped, started, removed) is written as the logger's own, and so are the
// messages the router refused to the port (lost_messages.h). The port reconnects by itself:
// after a removal it registers again on its port once a router answers, and says so.
#pragma once

#include <oxqel/router.h>
#include <oxqel/services.h>

#include <cstdint>

#include "log_output.h"
#include "log_record.h"
#include "lost_messages.h"
#include "oxqel/internal/qel_port_glue.h"
#include "port_processes.h"

namespace oxqel::logger {

class LoggerPort : public CQel, public CRovR3Port {
    friend struct oxqel::QelPortGlue;

public:
    // Not connected yet: RovConnect(port, ...) registers it. senders names the processes of
    // local sources.
    LoggerPort(LogOutput& output, const LogDecoder& decoder, PortProcesses& senders,
               unsigned short port);
    ~LoggerPort() override;

    int QelRequest(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                   const void* data) override;
    int QelForward(RovAddr_& source, RovAddr_& target, uint32_t id, uint16_t commandId,
                   uint32_t len, const void* data) override;
    int QelResponse(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t len,
                    const void* data) override;

    // Writes the line of the messages the router refused to the port since the last such line:
    // when its count is due for a look (the main loop's wake), or now (at the end).
    void TellLostMessages(bool now);

protected:
    void RovReceive(RovCmd* cmd) override;
    void RovOnSystemStartStop(int started) override;
    void RovOnSystemRemoved() override;
    // Device notifications are taken here, before the service layer, so that one whose length
    // does not add up becomes a line instead of being dropped; other requests go on to CQel.
    void QelIndication(RovAddr_& addr, uint32_t id, uint16_t commandId, uint32_t length,
                       void* payload) override;

private:
    LogOutput& output_;
    const LogDecoder& decoder_;
    PortProcesses& senders_;
    const unsigned short port_;
    bool gone_ = false;  // the router went away, and the port has not heard it back yet
    LostMessages refused_;
};

// "net id:port".
std::string AddressText(const RovAddr_& addr);

}  // namespace oxqel::logger
