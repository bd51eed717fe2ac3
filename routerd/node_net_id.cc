#include "node_net_id.h"

#include <oxqel/config.h>

#include "os.h"

namespace oxqel::router {

RovNetId_ LoadNodeNetId(bool* stored) {
    RovNetId_ id = {{127, 0, 0, 1, 1, 1}};
    if (OrxRegReadLocalMachineId(id)) {
        *stored = true;
        return id;
    }
    uint8_t address[4];
    if (os::FirstInterfaceAddress(address)) id = {{address[0], address[1], address[2], address[3], 1, 1}};
    *stored = OrxRegWriteLocalMachineId(id) == 1;
    return id;
}

}  // namespace oxqel::router
