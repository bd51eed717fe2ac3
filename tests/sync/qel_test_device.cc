// A small device-services server for the tests, run as its own process: a CQel on a user-mode
// port through the library's port glue. It serves plain memory, state, device info and
// notification registrations, and can be told to answer with an error, late or never.
//
//   qel_test_device [--port N]
// Prints "ready <port>" once registered with the router, ends on SIGTERM or SIGINT.
#include <oxqel/error_codes.h>
#include <oxqel/router.h>
#include <oxqel/services.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "oxqel/internal/qel_port_glue.h"
#include "oxqel/internal/signals.h"
#include "oxqel/internal/wire_io.h"
#include "test_device_protocol.h"

namespace {

namespace dev = oxqel::test::device;

// The two bases are joined by the port glue: what the services send goes through the three Qel
// overrides to the port, and what the port receives goes through RovReceive to the Ind handlers.
// The glue is a friend because those members are protected.
class TestDevice : public CQel, public CRovR3Port {
    friend struct oxqel::QelPortGlue;

public:
    explicit TestDevice(unsigned short port) : CQel(), CRovR3Port(port, 0, "TestDevice", 0) {
        // The memory starts as zeros and keeps this size for the life of the device, so a range
        // that was checked once stays valid.
        memory_.resize(dev::kMemorySize);
    }
    // Disconnects while the object is still whole. In a base destructor memory_ and held_ would
    // already be gone, and RovReceive would no longer lead to this class.
    ~TestDevice() override { (void)RovDisconnect(); }

    int QelRequest(RovAddr_& a, uint32_t id, uint16_t cmd, uint32_t len, const void* d) override {
        return oxqel::QelPortRequest(*this, a, id, cmd, len, d);
    }
    int QelForward(RovAddr_& s, RovAddr_& t, uint32_t id, uint16_t cmd, uint32_t len,
                   const void* d) override {
        return oxqel::QelPortForward(*this, s, t, id, cmd, len, d);
    }
    int QelResponse(RovAddr_& a, uint32_t id, uint16_t cmd, uint32_t len, const void* d) override {
        return oxqel::QelPortResponse(*this, a, id, cmd, len, d);
    }

protected:
    void RovReceive(RovCmd* cmd) override {
        const RovHead& h = cmd->head;
        // A response with this error is a router-level refusal of something sent from here. It is
        // counted for kRefusalsReceived and goes no further, so the service layer does not see it.
        if ((h.stateFlags & ROVSTATE_RESPONSE) && h.errorCode == oxqel::kRovErrCommandNotHandled) {
            ++refusals_;
            return;
        }
        oxqel::QelPortGlue::Receive(*this, cmd);
    }

    void QelReadDeviceInfoInd(RovAddr_& a, uint32_t id) override {
        // The answer may run long after this handler has returned, so the requester's address is
        // captured by copy. The lambda is mutable because the Res call takes that address by
        // non-const reference. The other handlers do the same.
        Answer(id, [=, this](uint32_t error) mutable {
            (void)QelReadDeviceInfoRes(a, id, error, dev::kDeviceName,
                                       QelVersion{dev::kVersion, dev::kRevision, dev::kBuild});
        });
    }
    void QelReadStateInd(RovAddr_& a, uint32_t id) override {
        // Both states are read through this when the answer goes out, not when the request comes
        // in. A held request therefore reports what was written in between.
        Answer(id, [=, this](uint32_t error) mutable {
            (void)QelReadStateRes(a, id, error, static_cast<uint16_t>(state), deviceState_);
        });
    }
    void QelWriteControlInd(RovAddr_& a, uint32_t id, uint16_t qelState, uint16_t deviceState,
                            uint32_t, void*) override {
        Answer(id, [=, this](uint32_t error) mutable {
            // With a forced error the states stay as they were, so a refused write can be told
            // from one that was carried out.
            if (error == 0) {
                state = qelState;
                deviceState_ = deviceState;
            }
            (void)QelWriteControlRes(a, id, error);
        });
    }
    void QelReadInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t len) override {
        // The control group bypasses Answer, so these reads are not counted as requests and do not
        // use up the mode. Through Answer, asking for the number of held answers would itself be
        // held.
        if (ig == dev::kIgControl) {
            uint8_t value[4];
            // The counter goes out in little-endian order, so a read shorter than 4 bytes gets its
            // low bytes: a value of 5 read with length 2 arrives as 05 00.
            oxqel::le::Store32(value, CounterValue(io));
            (void)QelReadRes(a, id, 0, len < 4 ? len : 4, value);
            return;
        }
        // The mode is looked at before Answer is called, because Answer may already set it back to
        // normal. With value 40 and count 1, a read of 100 bytes is answered with 40, and the next
        // one with the length it asks for.
        const bool sized = mode_ == dev::kReadLength;
        const uint32_t answerLength = sized ? modeValue_ : len;
        Answer(id, [=, this](uint32_t error) mutable {
            // The first error wins: the one set by the mode, then an unsupported group, then the
            // range. The range is checked with the length that is really sent, not with the one
            // asked for.
            if (error == 0 && ig != dev::kIgMemory) error = oxqel::kQelErrServiceNotSupported;
            if (error == 0 && !InRange(io, answerLength)) error = dev::kErrOutOfRange;
            if (error != 0) {
                (void)QelReadRes(a, id, error, 0, nullptr);
            } else {
                (void)QelReadRes(a, id, 0, answerLength, memory_.data() + io);
            }
        });
    }
    void QelWriteInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t len,
                     void* data) override {
        if (ig == dev::kIgControl) {
            (void)QelWriteRes(a, id, Command(a, io, len, static_cast<const uint8_t*>(data)));
            return;
        }
        // The bytes are copied now, since a held answer runs after this handler has returned and
        // cannot rely on the pointer.
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
        Answer(id, [=, this](uint32_t error) mutable {
            if (error == 0 && ig != dev::kIgMemory) error = oxqel::kQelErrServiceNotSupported;
            if (error == 0 && !InRange(io, len)) error = dev::kErrOutOfRange;
            // The write happens when the answer runs: a held write changes the memory only on
            // release, and one that is never answered does not change it at all.
            if (error == 0) std::memcpy(memory_.data() + io, bytes.data(), len);
            (void)QelWriteRes(a, id, error);
        });
    }
    void QelReadWriteInd(RovAddr_& a, uint32_t id, uint32_t ig, uint32_t io, uint32_t readLength,
                         uint32_t writeLength, void* data) override {
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(data),
                                   static_cast<uint8_t*>(data) + writeLength);
        Answer(id, [=, this](uint32_t error) mutable {
            if (error == 0 && ig != dev::kIgMemory) error = oxqel::kQelErrServiceNotSupported;
            // Both ranges are checked before anything is written, so a request whose read part is
            // out of range leaves the memory unchanged.
            if (error == 0 && (!InRange(io, writeLength) || !InRange(io, readLength))) {
                error = dev::kErrOutOfRange;
            }
            if (error != 0) {
                (void)QelReadWriteRes(a, id, error, 0, nullptr);
                return;
            }
            // Writes before it reads, so an answer from the same offset carries the new bytes:
            // writing 1, 2, 3, 4 and reading 4 bytes returns 1, 2, 3, 4.
            std::memcpy(memory_.data() + io, bytes.data(), writeLength);
            (void)QelReadWriteRes(a, id, 0, readLength, memory_.data() + io);
        });
    }
    void QelAddDeviceNotificationInd(RovAddr_& a, uint32_t id, uint32_t, uint32_t,
                                     QelNotificationAttrib) override {
        Answer(id, [=, this](uint32_t error) mutable {
            uint32_t handle = 0;
            if (error == 0) {
                // Handles count up from 1, and an error answer carries 0. The requested range and
                // the attributes are ignored: notifications are sent only on the
                // kSendNotifications command.
                handle = nextHandle_++;
                registrations_[handle] = a;
            }
            (void)QelAddDeviceNotificationRes(a, id, error, handle);
        });
    }
    void QelDelDeviceNotificationInd(RovAddr_& a, uint32_t id, uint32_t handle) override {
        Answer(id, [=, this](uint32_t error) mutable {
            // The error is tested first, so a forced error leaves the registration in place.
            // Erasing returns 0 for a handle that is unknown or already deleted.
            if (error == 0 && registrations_.erase(handle) == 0) {
                error = oxqel::kQelErrNotificationHandleInvalid;
            }
            (void)QelDelDeviceNotificationRes(a, id, error);
        });
    }

private:
    bool InRange(uint32_t offset, uint32_t length) const {
        // The sum is made in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits
        // and pass.
        return uint64_t{offset} + length <= memory_.size();
    }

    // Answers a request as the current mode says: now, with an error, later or not at all.
    void Answer(uint32_t id, std::function<void(uint32_t error)> answer) {
        ++requests_;
        lastInvokeId_ = id;
        // Kept before the countdown, which may reset mode_: the last request of a counted mode
        // must still be treated in that mode. With count 1 this request gets the mode and the next
        // is answered normally.
        const uint32_t mode = mode_;
        // Counts of 0 and 0xFFFFFFFF are not counted down, so such a mode stays until the next
        // command.
        if (modeCount_ != 0xFFFFFFFF && modeCount_ > 0 && --modeCount_ == 0) {
            mode_ = dev::kAnswerNormally;
        }
        switch (mode) {
            case dev::kAnswerWithError:
                answer(modeValue_);
                break;
            case dev::kNeverAnswer:
                break;
            case dev::kHoldAnswer:
                // A held answer later runs with error 0 but still makes its own group and range
                // checks.
                held_.push_back([answer] { answer(0); });
                break;
            default:
                // kReadLength ends up here too: its effect lies in the read handler, and to all
                // other services it is a normal answer.
                answer(0);
        }
    }

    uint32_t CounterValue(uint32_t counter) const {
        switch (counter) {
            case dev::kRefusalsReceived:
                return refusals_;
            case dev::kHeldAnswers:
                return static_cast<uint32_t>(held_.size());
            case dev::kRequestsReceived:
                return requests_;
            case dev::kRegistrations:
                return static_cast<uint32_t>(registrations_.size());
            case dev::kLastInvokeId:
                return lastInvokeId_;
            default:
                return 0;
        }
    }

    uint32_t Command(RovAddr_& requester, uint32_t command, uint32_t len, const uint8_t* data) {
        oxqel::WireReader in(data, len);
        switch (command) {
            case dev::kSetAnswerMode: {
                uint32_t mode = 0, value = 0, count = 0;
                // All three values are read before any is stored, so data that is too short leaves
                // the current mode as it was.
                if (!in.Read32(mode) || !in.Read32(value) || !in.Read32(count)) {
                    return oxqel::kQelErrInvalidSize;
                }
                mode_ = mode;
                modeValue_ = value;
                modeCount_ = count;
                return 0;
            }
            case dev::kReleaseHeld: {
                // Without a count all held answers are released, since the minimum below then
                // picks the size of the list.
                uint32_t count = 0xFFFFFFFF;
                if (len >= 4 && !in.Read32(count)) return oxqel::kQelErrInvalidSize;
                const size_t n = std::min<size_t>(count, held_.size());
                std::vector<std::function<void()>> released(held_.begin(), held_.begin() + n);
                // The entries leave the list before they run, oldest first. They run before the
                // command returns, so the held answers are sent ahead of the confirmation of the
                // release itself.
                held_.erase(held_.begin(), held_.begin() + n);
                for (auto& answer : released) answer();
                return 0;
            }
            case dev::kSendNotifications:
                return SendNotifications(requester, in);
            default:
                return oxqel::kQelErrServiceNotSupported;
        }
    }

    // Expects the number of blocks, a 64-bit base, the number of items and then one handle per
    // item. The stream goes to whoever sent the command, and the handles are not looked up in
    // registrations_, so a test can also send handles nobody registered.
    uint32_t SendNotifications(RovAddr_& requester, oxqel::WireReader& in) {
        uint32_t blocks = 0, items = 0;
        uint64_t base = 0;
        if (!in.Read32(blocks) || !in.Read64(base) || !in.Read32(items)) {
            return oxqel::kQelErrInvalidSize;
        }
        std::vector<uint32_t> handles(items);
        for (uint32_t& h : handles) {
            if (!in.Read32(h)) return oxqel::kQelErrInvalidSize;
        }
        // 4 bytes for the block count, then for each block 12 bytes of header and 12 per item: 2
        // blocks of 3 items take 4 + 2 * (12 + 36) = 100 bytes.
        std::vector<uint8_t> stream(4 + blocks * (12 + items * 12));
        uint8_t* p = stream.data();
        oxqel::le::Store32(p, blocks);
        p += 4;
        for (uint32_t b = 0; b < blocks; ++b) {
            oxqel::le::Store64(p, base + b);
            oxqel::le::Store32(p + 8, items);
            p += 12;
            for (uint32_t i = 0; i < items; ++i) {
                oxqel::le::Store32(p, handles[i]);
                oxqel::le::Store32(p + 4, 4);
                // The value tells where an item came from: item 1 of block 2 carries 201.
                oxqel::le::Store32(p + 8, b * 100 + i);
                p += 12;
            }
        }
        // The result of sending becomes the result of the command, so a failed send shows in the
        // write confirmation.
        return static_cast<uint32_t>(QelDeviceNotificationReq(
            requester, 0, static_cast<uint32_t>(stream.size()),
            reinterpret_cast<const QelNotificationStream*>(stream.data())));
    }

    std::vector<uint8_t> memory_;
    uint16_t deviceState_ = 0;
    uint32_t mode_ = dev::kAnswerNormally;
    uint32_t modeValue_ = 0;
    uint32_t modeCount_ = 0;
    std::vector<std::function<void()>> held_;
    std::map<uint32_t, RovAddr_> registrations_;
    uint32_t nextHandle_ = 1;
    uint32_t refusals_ = 0;
    uint32_t requests_ = 0;
    uint32_t lastInvokeId_ = 0;
};

int Usage(FILE* out, int code) {
    std::fprintf(out,
                 "usage: qel_test_device [--port N]\n"
                 "Serves test memory on a router port; prints \"ready <port>\" once "
                 "registered and ends on SIGTERM.\n");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return Usage(stderr, 2);
        }
    }
    oxqel::BlockSignals({SIGTERM, SIGINT});  // before any thread exists, so all inherit it

    TestDevice device(port);
    if (!device.RovConnect(0xFFFF, 4096, 80)) {
        std::fprintf(stderr, "qel_test_device: cannot connect to the router (error %u)\n",
                     device.RovGetLastError());
        return 1;
    }
    std::printf("ready %u\n", device.RovGetPort());
    std::fflush(stdout);
    (void)oxqel::WaitForSignal({SIGTERM, SIGINT});
    return 0;
}
