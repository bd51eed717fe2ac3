// The router device handle against a real oxrouter.
#include "router/device_handle.h"

#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/router.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "oxqel/internal/router_wire.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace oxqel {
namespace {

// Written as the local machine id before the router starts, and used as both target and source of
// the test messages.
constexpr RovNetId_ kNetId = {{10, 7, 7, 7, 1, 1}};

class DeviceHandleTest : public ::testing::Test {
protected:
    // Only receiver registers port 600, so messages that sender writes to that port arrive at
    // receiver. The net id is stored before the router starts, and the handles are opened once it
    // runs.
    void SetUp() override {
        ASSERT_EQ(OrxRegWriteLocalMachineId(kNetId), 1);
        ASSERT_TRUE(router.Start());
        ASSERT_EQ(receiver.Open("OxRouter"), 0u);
        ASSERT_EQ(sender.Open("OxRouter"), 0u);
        RovRegisterR3PortIn record(600, "device-test", 1, 0, 80, ROVPORT_R3, ROVPORTFLAG_R3);
        RovRegisterPortOut out{};
        uint32_t done = 0;
        ASSERT_EQ(receiver.IoControl(wire::kIoRegisterPort, &record, sizeof record, &out,
                                     sizeof out, &done),
                  0u);
        ASSERT_EQ(out.result, 0);
    }
    // Builds a 32-byte head followed by length bytes that hold the low byte of invokeId. The head
    // is copied over the first 32 bytes, with invokeId at offset 28, where the tests read it back
    // to check the order.
    std::vector<uint8_t> Message(uint32_t length, uint32_t invokeId) {
        std::vector<uint8_t> m(32 + length, static_cast<uint8_t>(invokeId));
        RovHead head{{kNetId, 600}, {kNetId, 600}, 7, 0, length, 0,
                     invokeId};  // sent as its own port
        std::memcpy(m.data(), &head, sizeof head);
        return m;
    }
    void Send(uint32_t length, uint32_t invokeId) {
        const auto m = Message(length, invokeId);
        uint32_t done = 0;
        ASSERT_EQ(sender.Write(m.data(), static_cast<uint32_t>(m.size()), &done), 0u);
        ASSERT_EQ(done, m.size());
    }
    // The next in-place item, waiting for it at most 30 s. A wake-up may find the read still
    // pending (another thread was reading the socket for a request), so it waits again.
    uint32_t NextInPlace(uint8_t** message) {
        uint32_t n = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kGenerousMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const uint32_t r = receiver.ReadInPlace(message, &n);
            if (r == 0) return n;
            EXPECT_EQ(r, kWinErrIoPending);
            (void)WaitForOne(receiver.ReadSignal(), 1000);
        }
        return 0;
    }

    // The order of these members matters: the router uses the folder and must end before it is
    // removed, and the handles, declared last, close while the router object still exists.
    test::TempFolder temp;
    test::RouterProcess router{temp.Path()};
    DeviceHandle receiver, sender;
};

TEST_F(DeviceHandleTest, RequestsAreAnswered) {
    uint8_t id[6];
    uint32_t done = 0;
    ASSERT_EQ(sender.IoControl(wire::kIoNetId, nullptr, 0, id, 6, &done), 0u);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::memcmp(id, kNetId.octets, 6), 0);
    // A request code the router does not know is answered with an error and leaves no caller
    // waiting.
    EXPECT_EQ(sender.IoControl(0x999, nullptr, 0, nullptr, 0, &done), uint32_t{ENOTTY});
}

TEST_F(DeviceHandleTest, ALargeMessageIsAnnouncedThenReadWhole) {
    Send(5000, 1);
    Send(10, 2);
    std::vector<uint8_t> buf(4096);
    uint32_t done = 0;
    // The message takes 5000 + 32 = 5032 bytes and does not fit in 4096. The read succeeds but
    // sets done to kReadTooLarge and puts the needed size in the first four bytes of the buffer;
    // the message stays queued for a second read.
    ASSERT_EQ(receiver.Read(buf.data(), 4096, &done, nullptr), 0u);
    ASSERT_EQ(done, wire::kReadTooLarge);
    ASSERT_EQ(le::Load32(buf.data()), 5032u);
    buf.resize(5032);
    ASSERT_EQ(receiver.Read(buf.data(), 5032, &done, nullptr), 0u);
    EXPECT_EQ(done, 5032u);
    EXPECT_EQ(buf, Message(5000, 1));
    ASSERT_EQ(receiver.Read(buf.data(), 4096, &done, nullptr), 0u);
    // The small message, 10 + 32 = 42 bytes, must come after the large one and not overtake it
    // while that is only announced.
    EXPECT_EQ(done, 42u);
}

TEST_F(DeviceHandleTest, APendingReadCompletesWhenAMessageArrives) {
    std::vector<uint8_t> buf(4096);
    OVERLAPPED ov{};
    uint32_t done = 0;
    // Nothing has been sent, so the read stays pending. buf and ov must live until it completes,
    // because the result is delivered into them.
    ASSERT_EQ(receiver.Read(buf.data(), 4096, &done, &ov), kWinErrIoPending);
    // With false as its last argument the call reports that the read is unfinished and does not
    // wait.
    EXPECT_FALSE(receiver.GetOverlappedResult(&ov, &done, false));
    Send(44, 3);
    ASSERT_EQ(WaitForOne(receiver.ReadSignal(), test::kGenerousMs), WaitResult::kFirst);
    ASSERT_TRUE(receiver.GetOverlappedResult(&ov, &done, true));
    // 44 bytes of data and the 32-byte head make 76.
    EXPECT_EQ(done, 76u);
    EXPECT_EQ(ov.InternalHigh, 76u);
    EXPECT_EQ(le::Load32(buf.data() + 28), 3u);
}

TEST_F(DeviceHandleTest, InPlaceMessagesAreAlignedAndInOrder) {
    // Lengths grow by 3, giving messages of 32 to 179 bytes, most of them no multiple of 8. A
    // reader that placed them end to end would hand out misaligned pointers.
    for (uint32_t i = 0; i < 50; ++i) Send(i * 3, i);
    for (uint32_t i = 0; i < 50; ++i) {
        uint8_t* message = nullptr;
        ASSERT_EQ(NextInPlace(&message), 32 + i * 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(message) % 8, 0u);
        EXPECT_EQ(le::Load32(message + 28), i);
    }
}

TEST_F(DeviceHandleTest, RequestsFromAnotherThreadDoNotDisturbTheReader) {
    // Fewer than a mailbox holds (1024), so a reader that falls behind under load loses nothing.
    constexpr uint32_t kMessages = 1000;
    std::atomic<uint32_t> received{0};
    std::thread reader([&] {
        for (uint32_t i = 0; i < kMessages; ++i) {
            uint8_t* message = nullptr;
            // Stops at the first status, time-out or message out of order. received then stays
            // below kMessages, which the check at the end reports.
            if (NextInPlace(&message) < 32 || le::Load32(message + 28) != i) return;
            received = i + 1;
        }
    });
    std::thread writer([&] {
        for (uint32_t i = 0; i < kMessages; ++i) Send(100, i);
    });
    // These requests use the handle the reader thread is reading from, so answers and messages
    // share one connection. Each answer must reach this thread and each message the reader,
    // whichever of them takes it from the socket.
    for (int i = 0; i < 300; ++i) {
        uint8_t id[6];
        uint32_t done = 0;
        ASSERT_EQ(receiver.IoControl(wire::kIoNetId, nullptr, 0, id, 6, &done), 0u);
        ASSERT_EQ(done, 6u);
    }
    writer.join();
    reader.join();
    EXPECT_EQ(received.load(), kMessages);
}

TEST_F(DeviceHandleTest, TheRouterGoingAwayReadsAsRemoved) {
    EXPECT_EQ(router.Stop(), 0);
    uint8_t* message = nullptr;
    EXPECT_EQ(NextInPlace(&message), wire::kReadRemoved);
    // Removal is lasting: a second read reports it again and does not wait for a message that
    // cannot come.
    EXPECT_EQ(NextInPlace(&message), wire::kReadRemoved);
    uint32_t done = 0;
    EXPECT_EQ(receiver.IoControl(wire::kIoNetId, nullptr, 0, nullptr, 0, &done),
              uint32_t{ECONNRESET});
}

TEST_F(DeviceHandleTest, AnInconsistentWriteIsRefusedHere) {
    auto m = Message(8, 9);
    uint32_t done = 0;
    // The head announces 8 bytes, so the whole is 40. 39 bytes disagree with the head and 20 do
    // not even hold one.
    EXPECT_EQ(sender.Write(m.data(), 39, &done), uint32_t{EINVAL});
    EXPECT_EQ(sender.Write(m.data(), 20, &done), uint32_t{EINVAL});
    Send(8, 9);  // the connection still works
    uint8_t* message = nullptr;
    // The first thing to arrive is the valid message of 40 bytes, so nothing of the refused writes
    // reached the router.
    EXPECT_EQ(NextInPlace(&message), 40u);
}

// A stand-in for the router that writes whatever frames a test gives it.
class FakeRouter {
public:
    explicit FakeRouter(const std::string& folder) {
        const std::string dir = folder + "/fake-dev";
        (void)mkdir(dir.c_str(), 0700);
        // Points handles opened from now on in this process at the fake socket, so a FakeRouter
        // must be made before the handle is opened.
        setenv("OX_DEVICE_DIR", dir.c_str(), 1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/OxRouter", dir.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0) {
            close(listener_);
            // A constructor cannot return a failure; with -1 here Accept returns false and the
            // test stops there.
            listener_ = -1;
        }
    }
    ~FakeRouter() {
        if (peer_ >= 0) close(peer_);
        if (listener_ >= 0) close(listener_);
    }
    // Can follow the handle's Open on the same thread, because a connection to a listening local
    // socket is made before it is accepted.
    bool Accept() { return listener_ >= 0 && (peer_ = accept(listener_, nullptr, nullptr)) >= 0; }
    bool SendFrame(wire::FrameKind kind, const std::vector<uint8_t>& body) {
        // The buffer covers the whole span of the frame and starts as zeros, so any padding after
        // the body is zero. The header holds the size of the body without it.
        std::vector<uint8_t> frame(wire::FrameSpan(body.size()), 0);
        wire::StoreFrameHeader(frame.data(), kind, static_cast<uint32_t>(body.size()));
        std::copy(body.begin(), body.end(), frame.begin() + wire::kFrameHeaderSize);
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where a signal would
        // end the test program.
        return send(peer_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }

private:
    int listener_ = -1;
    int peer_ = -1;
};

// Only the statuses the router pushes (1, 2, 3, 5) are statuses; any other value would be taken
// for a message that is not there, so it ends the connection as a broken protocol does.
TEST(DeviceHandleFakeRouterTest, AnUnknownStatusValueReadsAsRemoved) {
    // Covers values around and between the known ones. A status comes back in the same variable as
    // a length, so 200 could pass for a message of 200 bytes.
    for (const uint16_t value :
         {uint16_t{0}, uint16_t{4}, uint16_t{6}, uint16_t{200}, uint16_t{0xFFFF}}) {
        for (const bool inPlace : {true, false}) {
            test::TempFolder temp;
            FakeRouter fake(temp.Path());
            DeviceHandle handle;
            ASSERT_EQ(handle.Open("OxRouter"), 0u);
            ASSERT_TRUE(fake.Accept());
            // The body of a status is the port, 600, followed by the value, both as 16-bit
            // numbers.
            std::vector<uint8_t> status(4, 0);
            le::Store16(status.data(), 600);
            le::Store16(status.data() + 2, value);
            ASSERT_TRUE(fake.SendFrame(wire::FrameKind::kStatus, status));
            // A valid status follows the unknown one. A handle that merely skipped the unknown
            // value would report kReadStarted, so the check below tells skipping from ending the
            // connection.
            le::Store16(status.data() + 2, wire::kReadStarted);
            ASSERT_TRUE(fake.SendFrame(wire::FrameKind::kStatus, status));
            uint32_t n = 0;
            if (inPlace) {
                uint8_t* message = nullptr;
                uint32_t r = kWinErrIoPending;
                // ReadInPlace returns at once when nothing is ready, so the test waits for the
                // signal and tries again, a limited number of times.
                for (int i = 0; i < 100 && r == kWinErrIoPending; ++i) {
                    r = handle.ReadInPlace(&message, &n);
                    if (r == kWinErrIoPending) (void)WaitForOne(handle.ReadSignal(), 5000);
                }
                ASSERT_EQ(r, 0u);
            } else {
                uint8_t buf[64];
                // Without an OVERLAPPED the read waits for its result itself, so no loop is
                // needed.
                ASSERT_EQ(handle.Read(buf, sizeof buf, &n, nullptr), 0u);
            }
            EXPECT_EQ(n, wire::kReadRemoved)
                << "status value " << value << (inPlace ? " in place" : " copied");
        }
    }
}

}  // namespace
}  // namespace oxqel
