// The typed client's router port: a CQelSync for the blocking calls, which keeps the client's
// notifications itself instead of in CQelSync's table of 1024 records. Registrations and
// deletions are sent many at a time (a window of them unanswered at once) and their
// confirmations taken by invoke id; notification streams go whole to the client's sink.
//
// Threading: the sink and the confirmations run on the port's receive thread; Add and Delete
// may be called from any thread, each call waiting for its own confirmations.
#pragma once

#include <oxqel/sync.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace oxqel {

class ClientPort final : public CQelSync {
public:
    // Receives every notification stream on the receive thread: its sender and its bytes
    // (checked: every block and item lies inside them), valid only during the call.
    using StreamSink =
        std::function<void(const RovAddr_& from, const uint8_t* stream, uint32_t length)>;

    // A port named "<name>.QelSync", not yet connected.
    ClientPort(const char* name, StreamSink sink);
    ~ClientPort() override;

    struct Registration {
        uint32_t indexGroup = 0;
        uint32_t indexOffset = 0;
        QelNotificationAttrib attrib{};
        uint32_t result = 0;  // filled in: the server's result, 0x745 without an answer
        uint32_t handle = 0;  // filled in on success
    };
    // Told of each registration the server confirmed, on the receive thread, before any later
    // message is handled: the registration's place in the list and its notification handle.
    using Confirmed = std::function<void(size_t index, uint32_t handle)>;
    // Registers every notification of regs with target; each waits at most the client's time-out
    // for its confirmation. A confirmation that comes after its wait gave up is answered with a
    // deletion, so that the server holds nothing nobody watches.
    void AddNotifications(RovAddr_ target, std::vector<Registration>* regs,
                          const Confirmed& confirmed = {});
    // Deletes the notifications at target; the results in their order.
    std::vector<uint32_t> DeleteNotifications(RovAddr_ target,
                                              const std::vector<uint32_t>& handles);

    void QelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t len,
                                  QelNotificationStream* stream) override;
    void QelAddDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result,
                                     uint32_t handle) override;
    void QelDelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result) override;
    // On the router's loss the registrations and deletions that wait end with 13.
    void RovDispatch(RovCmd* cmd) override;

private:
    struct Pending {
        bool add = true;
        bool done = false;
        uint32_t result = 0;
        uint32_t handle = 0;
        size_t index = 0;
        const Confirmed* confirmed = nullptr;
    };
    // Sends count requests through send(index, invokeId), waiting for their confirmations;
    // finish(index, pending) takes each outcome.
    template <typename Send, typename Finish>
    void Exchange(size_t count, bool add, const Confirmed* confirmed, Send send, Finish finish);

    const StreamSink sink_;
    std::mutex lock_;
    std::condition_variable confirmed_;
    std::unordered_map<uint32_t, Pending> pending_;  // by invoke id
    uint32_t nextId_ = 1;
};

}  // namespace oxqel
