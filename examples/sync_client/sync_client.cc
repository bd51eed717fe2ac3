// Writes a value to a device and reads it back with blocking calls: the README's client example.
#include <oxqel/oxqel.h>

#include <cstdio>

int main() {
    CQelSync client;                             // a port on the local router
    RovAddr_ device(client.RovGetNetId(), 851);  // port 851 of this node
    uint32_t value = 42, back = 0;
    int32_t r = client.QelSyncWriteReq(device, 0x4020, 0, sizeof value, &value);
    if (r != 0) {
        std::printf("write failed: %s\n", QelGetResultText(r).GetString());
        return 1;
    }
    r = client.QelSyncReadReq(device, 0x4020, 0, sizeof back, &back);
    if (r != 0) {
        std::printf("read failed: %s\n", QelGetResultText(r).GetString());
        return 1;
    }
    std::printf("read back: %u\n", back);
    return 0;
}
