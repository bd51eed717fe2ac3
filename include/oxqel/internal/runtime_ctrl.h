// The control interface of the in-process runtime library (libOxQelW32.so): the router's device
// operations as methods of a component object. The runtime exports DllGetOxCtrl, which hands out
// a component object; asked for kRuntimeCtrlId it gives an IRuntimeCtrl. Each object is one
// open of the router, like one connection to the router's socket.
//
// Results are 0 or a Linux errno number, with 997 for a read that is still pending. A pending
// read keeps buf, size and ov until it completes (it fills ov->Internal and ov->InternalHigh,
// then sets the event ov->hEvent), until the port is deregistered (it completes with 1, "not
// registered"), or until close. The caller's done is written only for an operation that
// completes at once.
#pragma once

#include <oxqel/device_io.h>

#include <cstdint>

#include "oxqel/internal/component.h"

namespace oxqel {

inline constexpr ComponentId kRuntimeCtrlId = {
    0x6f78716c, 0x7733, 0x3201, {0x80, 0x52, 0x6f, 0x75, 0x74, 0x65, 0x72, 0x01}};

class IRuntimeCtrl : public IComponent {
public:
    virtual uint32_t Open() = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) = 0;
    virtual uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) = 0;
    virtual uint32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize, uint32_t* done, OVERLAPPED* ov) = 0;

protected:
    ~IRuntimeCtrl() = default;
};

// The runtime's entry point, looked up by the name "DllGetOxCtrl".
using DllGetOxCtrlFn = int32_t (*)(IComponent** out);
inline constexpr const char* kRuntimeEntryPoint = "DllGetOxCtrl";

}  // namespace oxqel
