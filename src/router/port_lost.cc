#include "oxqel/internal/port_lost.h"

#include <oxqel/byte_order.h>
#include <oxqel/driver_control.h>

#include <cerrno>

#include "oxqel/internal/router_wire.h"

namespace oxqel {

uint32_t RouterLostMessages(uint16_t port, uint64_t* lost) {
    CDrvControl router;
    if (const uint32_t error = router.OpenRouter(0)) return error;
    uint8_t in[wire::kPortLostRequestSize] = {};
    le::Store16(in, port);
    uint8_t out[wire::kPortLostAnswerSize] = {};
    uint32_t done = 0;
    const uint32_t status = router.IoControl(static_cast<int>(wire::kIoCtlPortLost), in, sizeof in,
                                             out, sizeof out, &done, nullptr);
    (void)router.CloseDrv();
    if (status != 0) return status;
    if (done < sizeof out) return EPROTO;  // an answer too short to hold the count
    *lost = le::Load64(out);
    return 0;
}

}  // namespace oxqel
