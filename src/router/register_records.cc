#include <oxqel/router.h>

#include <cstring>

namespace {

void CopyName(char (&out)[32], const char* name) {
    std::memset(out, 0, sizeof out);
    // The last byte stays zero, so a name of 40 characters is cut to 31 and still terminated; a
    // null name leaves 32 zero bytes.
    if (name) std::strncpy(out, name, sizeof out - 1);
}

}  // namespace

RovRegisterPort::RovRegisterPort() : RovRegisterPort(0, nullptr, 0, 80, ROVPORT_NONE, 0) {}

RovRegisterPort::RovRegisterPort(unsigned short port, const char* name, int usePort,
                                 unsigned short portArg, ROVPORT_TYPE type, uint32_t flags)
    : usePort(static_cast<uint32_t>(usePort)),
      port(port),
      portArg(portArg),
      portType(type),
      portFlags(flags) {
    CopyName(portName, name);
}

RovRegisterR3PortIn::RovRegisterR3PortIn()
    : RovRegisterR3PortIn(0, nullptr, 0, 0, 80, ROVPORT_R3, ROVPORTFLAG_R3) {}

RovRegisterR3PortIn::RovRegisterR3PortIn(unsigned short port, const char* name, int usePort,
                                         int remove, unsigned short portArg, ROVPORT_TYPE type,
                                         uint32_t flags)
    : RovRegisterPort(port, name, usePort, portArg, type, flags),
      remove(static_cast<uint32_t>(remove)) {}

RovRegisterTpPortIn::RovRegisterTpPortIn()
    : RovRegisterTpPortIn(0, RovNetId_{}, nullptr, 0, 0, 80, ROVPORT_TP, ROVPORTFLAG_WINDOW) {}

RovRegisterTpPortIn::RovRegisterTpPortIn(unsigned short port, RovNetId_ netId, const char* name,
                                         int usePort, int remove, unsigned short portArg,
                                         ROVPORT_TYPE type, uint32_t flags)
    : RovRegisterR3PortIn(port, name, usePort, remove, portArg, type, flags),
      netId(netId),
      reserved{0, 0} {}
