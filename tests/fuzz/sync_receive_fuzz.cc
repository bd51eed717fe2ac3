// The blocking client's receive side: a run of frames handed to RovReceive as the port hands
// them over, while a call of every service waits (invoke ids 1 to 9, each that service's
// command id) and handles 0 to 3 of one server are recorded.
// Input: the Read and ReadWrite buffer sizes (8 bits each), then frames: flags (bit 0 answer,
// bit 1 device-services, bit 2 router notification, bit 3 from the other server), command id
// (16 bits), invoke id (8 bits), header error (32 bits), payload size (16 bits), payload.
// Properties: the answers fill only the callers' buffers and never more than they hold; items
// reach only recorded handles; nothing else is touched.
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/event.h"
#include "services/qel_notification_table.h"
#include "services/qel_pending_request.h"

namespace {

using oxqel::QelPendingRequest;
using oxqel::fuzz::Bytes;
using oxqel::fuzz::FuzzInput;

constexpr uint32_t kRecordedHandles = 4;
constexpr uint32_t kConfirmedUser = 100;  // the user value of registrations the frames confirm

const RovAddr_ kServer(RovNetId_{{10, 0, 0, 2, 1, 1}}, 851);
const RovAddr_ kOtherServer(RovNetId_{{10, 0, 0, 3, 1, 1}}, 852);

void OnItem(RovAddr_* server, QelNotificationHeader* n, uint32_t user) {
    FUZZ_CHECK(server != nullptr && n != nullptr);
    FUZZ_CHECK(user == kConfirmedUser ||
               (*server == kServer && n->handle < kRecordedHandles && user == n->handle + 1));
    oxqel::fuzz::TouchBytes(n->Data(), n->size);
}

// A client that never connects; the test reaches its request map and notification table.
class Client : public CQelSync {
public:
    Client() : CQelSync(0, 0, "fuzz") {}

    // A waiting call has its thread's event; the calls here share one.
    void Wait(uint32_t id, QelPendingRequest& pending) {
        pending.commandId = static_cast<uint16_t>(id);
        pending.event = &event_;
        FUZZ_CHECK(map->Insert(id, &pending));
    }
    void Record(uint32_t handle) {
        FUZZ_CHECK(
            table->Insert(kServer, handle, oxqel::NotificationTarget{OnItem, nullptr, handle + 1}));
    }
    void Deliver(RovCmd* cmd) { RovReceive(cmd); }

private:
    oxqel::Event event_{oxqel::EventReset::kAuto};
};

// A caller's buffer of exactly its size, so that a copy past it is caught.
struct Buffer {
    explicit Buffer(size_t n) : size(n), bytes(oxqel::fuzz::ExactCopy(Bytes(n))) {}
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    oxqel::fuzz::UsePrivateStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Buffer readBuffer(in.U8()), readWriteBuffer(in.U8());
    auto name = std::make_unique<char[][16]>(1);
    QelVersion version{};
    uint16_t qelState = 0, deviceState = 0;
    uint32_t handle = 0;

    QelPendingRequest pending[10];
    pending[oxqel::kQelCmdRead].data = readBuffer.bytes.get();
    pending[oxqel::kQelCmdRead].length = static_cast<uint32_t>(readBuffer.size);
    pending[oxqel::kQelCmdReadWrite].data = readWriteBuffer.bytes.get();
    pending[oxqel::kQelCmdReadWrite].length = static_cast<uint32_t>(readWriteBuffer.size);
    pending[oxqel::kQelCmdReadDeviceInfo].name = name.get();
    pending[oxqel::kQelCmdReadDeviceInfo].version = &version;
    pending[oxqel::kQelCmdReadState].qelState = &qelState;
    pending[oxqel::kQelCmdReadState].deviceState = &deviceState;
    pending[oxqel::kQelCmdAddDeviceNotification].handle = &handle;
    pending[oxqel::kQelCmdAddDeviceNotification].target = {OnItem, nullptr, kConfirmedUser};

    Client client;
    for (uint32_t id = oxqel::kQelCmdReadDeviceInfo; id <= oxqel::kQelCmdReadWrite; ++id) {
        if (id != oxqel::kQelCmdDeviceNotification) client.Wait(id, pending[id]);
    }
    for (uint32_t h = 0; h < kRecordedHandles; ++h) client.Record(h);

    while (!in.Empty()) {
        const uint8_t flags = in.U8();
        const uint16_t commandId = in.U16();
        const uint32_t invokeId = in.U8();
        const uint32_t errorCode = in.U32();
        const Bytes payload = in.Take(in.U16());
        // The port hands over a header whose length is that of the payload behind it.
        auto* cmd = static_cast<RovCmd*>(std::malloc(sizeof(RovHead) + payload.size()));
        FUZZ_CHECK(cmd != nullptr);
        cmd->head = RovHead{};
        cmd->head.target = client.addr;
        cmd->head.source = (flags & 8) ? kOtherServer : kServer;
        cmd->head.commandId = commandId;
        cmd->head.stateFlags = static_cast<uint16_t>((flags & 1 ? ROVSTATE_RESPONSE : 0) |
                                                     (flags & 2 ? ROVSTATE_QEL : 0) |
                                                     (flags & 4 ? ROVSTATE_SYSTEMCMD : 0));
        cmd->head.length = static_cast<uint32_t>(payload.size());
        cmd->head.errorCode = errorCode;
        cmd->head.invokeId = invokeId;
        if (!payload.empty()) std::memcpy(cmd->Data(), payload.data(), payload.size());
        client.Deliver(cmd);
        std::free(cmd);

        FUZZ_CHECK(pending[oxqel::kQelCmdRead].length <= readBuffer.size);
        FUZZ_CHECK(pending[oxqel::kQelCmdReadWrite].length <= readWriteBuffer.size);
    }
    return 0;
}
