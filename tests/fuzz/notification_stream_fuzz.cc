// A notification stream received by the blocking client: the input is the device notification's
// payload (the stream's 4-byte length, which may lie, and the stream).
// Properties: a stream that fits its payload is delivered item by item, in stream order, to the
// records of its sender, each item with its block's time stamp and a copy of its bytes; one that
// does not fit delivers nothing; a sender without records gets nothing delivered.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "services/qel_notification_table.h"
#include "services/qel_payload.h"

namespace {

using oxqel::fuzz::Bytes;

constexpr uint32_t kRecordedHandles = 8;  // handles 0 to 7 of the server are recorded

struct Item {
    uint32_t handle;
    int64_t timeStamp;
    Bytes data;
    bool operator==(const Item&) const = default;
};

class Collector : public CQelNotificationClient {
public:
    void OnNotification(RovAddr_* server, QelNotificationHeader* n, uint32_t user) override {
        FUZZ_CHECK(server != nullptr && n != nullptr && user == n->handle + 1);
        const uint8_t* data = n->Data();
        items.push_back({n->handle, n->timeStamp, Bytes(data, data + n->size)});
    }
    std::vector<Item> items;
};

// A client that never connects, with records for the server's first handles.
class Client : public CQelSync {
public:
    Client() : CQelSync(0, 0, "fuzz") {
        for (uint32_t h = 0; h < kRecordedHandles; ++h) {
            FUZZ_CHECK(
                table->Insert(server, h, oxqel::NotificationTarget{nullptr, &collector, h + 1}));
        }
    }

    void Notify(RovAddr_& from, uint8_t* payload, size_t size) {
        QelIndication(from, 0, oxqel::kQelCmdDeviceNotification, static_cast<uint32_t>(size),
                      payload);
    }

    RovAddr_ server{RovNetId_{{10, 0, 0, 2, 1, 1}}, 851};
    Collector collector;
};

Client& TheClient() {
    static Client* client = [] {
        oxqel::fuzz::UsePrivateStore();
        return new Client;
    }();
    return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Client& client = TheClient();
    const std::unique_ptr<uint8_t[]> payload = oxqel::fuzz::ExactCopy(data, size);

    // What the stream holds, read by the layer's own walk.
    std::vector<Item> expected;
    bool fits = false;
    if (size >= 4) {
        const uint32_t length = oxqel::le::Load32(data);
        fits =
            length <= size - 4 &&
            oxqel::WalkNotificationStream(
                data + 4, length, [&](int64_t time, uint32_t handle, uint32_t n, const uint8_t* p) {
                    if (handle < kRecordedHandles)
                        expected.push_back({handle, time, Bytes(p, p + n)});
                });
    }

    client.collector.items.clear();
    client.Notify(client.server, payload.get(), size);
    if (fits) {
        FUZZ_CHECK(client.collector.items == expected);
    } else {
        FUZZ_CHECK(client.collector.items.empty());
    }

    RovAddr_ stranger(RovNetId_{{10, 0, 0, 3, 1, 1}}, 851);
    client.collector.items.clear();
    client.Notify(stranger, payload.get(), size);
    FUZZ_CHECK(client.collector.items.empty());
    return 0;
}
