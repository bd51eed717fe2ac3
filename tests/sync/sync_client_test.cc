// The blocking client against a test device in another process, through a real router: every
// service with success and with a server error, short and long read answers, the time-out, the
// invoke ids and the log report to port 100.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxqel/internal/clock.h"
#include "platform/mutex.h"
#include "services/qel_pending_request.h"
#include "services/sync_wait.h"
#include "sync_fixture.h"

namespace {

using namespace oxqel::test;
namespace dev = oxqel::test::device;

// Each test drives a CQelSync through the router that the fixture starts, then checks the returned
// code, the caller's output variables and often the device's counters. SetAnswerMode arms the
// device for a given number of requests, so it has to come before the call under test, and a held
// answer stays at the device until ReleaseHeld. Arming, releasing and counter reads go through the
// fixture's separate Control() client, so they take no invoke ids from the client being tested.
// Output variables usually start with odd values, which shows whether a call stored into them.
constexpr uint32_t kServerError = oxqel::kQelErrSymbolNotFound;  // 0x710

class ClientTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        device_ = StartDevice();
        client_ = std::make_unique<CQelSync>();
        ASSERT_EQ(client_->RovPortConnected(), 1) << client_->RovGetLastError();
        // Calls that must be answered wait far beyond any real delay; tests of the time-out
        // set their own.
        ASSERT_EQ(client_->QelSyncSetTimeout(kLongMs), 0);
    }
    // Ends the client while the router and the devices still run; those are members of the base
    // fixture and last until its destructor.
    void TearDown() override { client_.reset(); }

    // Cast because QelSyncSetTimeout takes an int32_t. It is also the value that must survive the
    // refused settings in SetTimeoutRefusesZeroAndNegative.
    static constexpr int32_t kLongMs = static_cast<int32_t>(kGenerousMs);
    RovAddr_ device_;
    std::unique_ptr<CQelSync> client_;
};

TEST_F(ClientTest, ConnectedPortCarriesTheSyncFlagsAndName) {
    // A client of its own, because SetUp has already replaced the default time-out of client_.
    CQelSync fresh;
    ASSERT_EQ(fresh.RovPortConnected(), 1) << fresh.RovGetLastError();
    // The mask drops bit 31, so the top bit may be set or clear; the other bits must be exactly
    // 0x15.
    EXPECT_EQ(fresh.portFlags & 0x7FFFFFFF, 0x15u);
    EXPECT_NE(std::string(fresh.portName).find(".QelSync"), std::string::npos) << fresh.portName;
    EXPECT_EQ(fresh.QelSyncGetTimeout(), 5000);
}

// Each service once with success and once answered with a server error.
struct ServiceCase {
    const char* name;
    // Makes the requests, checks their outputs and returns the first code that is not 0. One entry
    // can thus serve both the success test and the error test.
    std::function<int32_t(CQelSync&, RovAddr_&)> call;
};

// Builds a new list on each call. The range-for loops below bind the temporary vector to their
// range, which keeps it alive until the loop ends.
std::vector<ServiceCase> Services() {
    return {
        {"ReadDeviceInfo",
         [](CQelSync& c, RovAddr_& a) {
             char name[16];
             // Filled with 'x' so that a name left alone by a failed call can be told from one
             // that was stored.
             std::memset(name, 'x', sizeof name);
             QelVersion v{};
             const int32_t r = c.QelSyncReadDeviceInfoReq(a, &name, &v);
             if (r == 0) {
                 EXPECT_STREQ(name, dev::kDeviceName);
                 EXPECT_EQ(v.version, dev::kVersion);
                 EXPECT_EQ(v.revision, dev::kRevision);
                 EXPECT_EQ(v.build, dev::kBuild);
             } else {
                 EXPECT_EQ(name[0], 'x');  // nothing stored on an error
             }
             return r;
         }},
        {"WriteControlAndReadState",
         [](CQelSync& c, RovAddr_& a) {
             int32_t r = c.QelSyncWriteControlReq(a, QELSTATE_RUN, 77, 3, "abc");
             // Stops at the first error. The error test arms a single error answer, which this
             // write uses up; the read below would then succeed and hide it.
             if (r != 0) return r;
             uint16_t qs = 0, ds = 0;
             r = c.QelSyncReadStateReq(a, &qs, &ds);
             EXPECT_EQ(r, 0);
             EXPECT_EQ(qs, QELSTATE_RUN);
             EXPECT_EQ(ds, 77);
             return r;
         }},
        {"ReadState",
         [](CQelSync& c, RovAddr_& a) {
             uint16_t qs = 99, ds = 99;
             const int32_t r = c.QelSyncReadStateReq(a, &qs, &ds);
             if (r != 0) {
                 EXPECT_EQ(qs, 99);
             }
             return r;
         }},
        {"WriteAndRead",
         [](CQelSync& c, RovAddr_& a) {
             // sizeof counts the terminating zero, so 12 characters travel as 13 bytes and the
             // string comparison on the way back finds its end.
             const char text[] = "hello device";
             int32_t r = c.QelSyncWriteReq(a, dev::kIgMemory, 100, sizeof text, text);
             if (r != 0) return r;
             char back[sizeof text] = {};
             uint32_t count = 0;
             r = c.QelSyncReadReq(a, dev::kIgMemory, 100, sizeof back, back, count);
             EXPECT_EQ(r, 0);
             EXPECT_EQ(count, sizeof text);
             EXPECT_STREQ(back, text);
             return r;
         }},
        {"Read",
         [](CQelSync& c, RovAddr_& a) {
             uint8_t data[8];
             std::memset(data, 0xEE, sizeof data);
             // Starts at a value no answer here could give, so the 0 expected after an error shows
             // that the call itself overwrote it.
             uint32_t count = 1234;
             const int32_t r = c.QelSyncReadReq(a, dev::kIgMemory, 0, sizeof data, data, count);
             if (r != 0) {
                 EXPECT_EQ(data[0], 0xEE);  // nothing copied
                 EXPECT_EQ(count, 0u);      // the received length: the error answer had none
             }
             return r;
         }},
        {"ReadWrite",
         [](CQelSync& c, RovAddr_& a) {
             const uint8_t out[4] = {1, 2, 3, 4};
             uint8_t in[4] = {};
             uint32_t count = 0;
             // The read length and buffer come before the write length and buffer. Because in
             // starts as zeros, it can equal out only if the device stores the four bytes before
             // it reads the same offset back.
             const int32_t r = c.QelSyncReadWriteReq(a, dev::kIgMemory, 200, 4, in, 4, out, count);
             if (r == 0) {
                 EXPECT_EQ(count, 4u);
                 EXPECT_EQ(std::memcmp(in, out, 4), 0);
             }
             return r;
         }},
        {"AddAndDelNotification",
         [](CQelSync& c, RovAddr_& a) {
             QelNotificationAttrib attrib{4, QELTRANS_SERVERONCHANGE, 0, 100, {}};
             uint32_t handle = 0;
             // The cast picks the overload: this parameter also accepts a pointer to a
             // notification object, and a bare nullptr would fit both.
             int32_t r = c.QelSyncAddDeviceNotificationReq(
                 a, dev::kIgMemory, 0, &attrib, static_cast<QelNotificationCallback>(nullptr), 0,
                 &handle);
             if (r != 0) return r;
             EXPECT_NE(handle, 0u);
             // Returns the deletion's code, so a failure of either half of the pair reaches the
             // test.
             return c.QelSyncDelDeviceNotificationReq(a, handle);
         }},
    };
}

TEST_F(ClientTest, EveryServiceSucceeds) {
    for (const ServiceCase& s : Services()) {
        EXPECT_EQ(s.call(*client_, device_), 0) << s.name;
    }
}

TEST_F(ClientTest, EveryServiceReturnsTheServersError) {
    for (const ServiceCase& s : Services()) {
        // Armed anew for each entry with a count of 1, so the first request of the entry gets the
        // error and anything after it is answered normally.
        SetAnswerMode(device_, dev::kAnswerWithError, kServerError, 1);
        EXPECT_EQ(s.call(*client_, device_), static_cast<int32_t>(kServerError)) << s.name;
    }
}

TEST_F(ClientTest, ReadAnsweredWithFewerOrMoreBytesThanAsked) {
    std::vector<uint8_t> pattern(200);
    // The 200 values 0 to 199 are all different, so data copied from a wrong offset fails the
    // comparison. None of them equals the filler 0xEE (238), which matters for the guard check
    // below.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(client_->QelSyncWriteReq(device_, dev::kIgMemory, 0, 200, pattern.data()), 0);

    struct Case {
        uint32_t answered;
        uint32_t count;
    };
    // With 100 bytes asked for, an answer of 40 gives a count of 40, an answer of 200 is cut to
    // 100, and an empty answer still succeeds with a count of 0.
    for (const Case& c : {Case{40, 40}, Case{200, 100}, Case{0, 0}}) {
        SetAnswerMode(device_, dev::kReadLength, c.answered, 1);
        std::vector<uint8_t> buf(101, 0xEE);  // one guard byte behind the 100 asked for
        uint32_t count = 0;
        EXPECT_EQ(client_->QelSyncReadReq(device_, dev::kIgMemory, 0, 100, buf.data(), count), 0);
        EXPECT_EQ(count, c.count) << c.answered;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.count, pattern.begin()));
        // Looks at the first byte behind the data: buf[40], buf[100] or buf[0]. For the cut answer
        // this is the guard byte, the last of the 101.
        EXPECT_EQ(buf[c.count], 0xEE) << "wrote past the count";
    }
}

TEST_F(ClientTest, UnansweredRequestTimesOutWith0x745AndKeepsTheRequestedSize) {
    ASSERT_EQ(client_->QelSyncSetTimeout(200), 0);
    SetAnswerMode(device_, dev::kNeverAnswer, 0, 1);
    uint8_t data[16];
    uint32_t count = 0;
    EXPECT_EQ(client_->QelSyncReadReq(device_, dev::kIgMemory, 0, sizeof data, data, count),
              static_cast<int32_t>(oxqel::kQelErrTimeout));
    // The count began at 0, so the call stored the requested 16 although nothing arrived. This
    // differs from a server error, after which the count is 0.
    EXPECT_EQ(count, sizeof data);
    // The client goes on working afterwards.
    EXPECT_EQ(client_->QelSyncReadReq(device_, dev::kIgMemory, 0, sizeof data, data, count), 0);
}

TEST_F(ClientTest, LateAnswerAfterTheTimeOutIsDropped) {
    ASSERT_EQ(client_->QelSyncSetTimeout(200), 0);
    SetAnswerMode(device_, dev::kHoldAnswer, 0, 1);
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Only the answer is held back, so the call gives up after 200 ms while the device still has
    // something to send for its invoke id.
    EXPECT_EQ(client_->QelSyncReadReq(device_, dev::kIgMemory, 0, 4, data),
              static_cast<int32_t>(oxqel::kQelErrTimeout));
    ReleaseHeld(device_);  // the answer arrives now, for nobody
    // The next call is not confused by it, and the stale answer touched nothing.
    EXPECT_EQ(data[0], 0xEE);
    // Values unlike the 0xEE in the buffer, so the final comparison passes only if the second read
    // delivered its own answer.
    const uint8_t v[4] = {9, 8, 7, 6};
    ASSERT_EQ(client_->QelSyncWriteReq(device_, dev::kIgMemory, 0, 4, v), 0);
    EXPECT_EQ(client_->QelSyncReadReq(device_, dev::kIgMemory, 0, 4, data), 0);
    EXPECT_EQ(std::memcmp(data, v, 4), 0);
}

TEST_F(ClientTest, ASignalLeftOnTheThreadsEventDoesNotEndItsNextCall) {
    // A confirmation stored between a call's time-out and its end signals the thread's event
    // after the call has given up; the thread's next call must still wait for its own answer.
    uint32_t error = 0;
    // The event belongs to the calling thread. It has to be fetched on the thread that makes the
    // read below, or the signal would land on an event which that read does not wait on.
    oxqel::Event* event = oxqel::ThreadCallEvent(&error);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(event->Set());
    ASSERT_EQ(client_->QelSyncSetTimeout(200), 0);
    // With the answer held, the leftover signal is the only thing that could end the wait early. A
    // call that took it for its confirmation would not return the time-out code.
    SetAnswerMode(device_, dev::kHoldAnswer, 0, 1);
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(client_->QelSyncReadReq(device_, dev::kIgMemory, 0, 4, data),
              static_cast<int32_t>(oxqel::kQelErrTimeout));
    EXPECT_EQ(data[0], 0xEE);
    ReleaseHeld(device_);
}

TEST_F(ClientTest, SetTimeoutRefusesZeroAndNegative) {
    for (int32_t bad : {0, -1, INT32_MIN}) {
        EXPECT_EQ(client_->QelSyncSetTimeout(bad),
                  static_cast<int32_t>(oxqel::kQelErrInvalidTimeout));
        // A refused value leaves the earlier setting in force; 1 is then accepted as the smallest
        // valid time-out.
        EXPECT_EQ(client_->QelSyncGetTimeout(), kLongMs);
    }
    EXPECT_EQ(client_->QelSyncSetTimeout(1), 0);
    EXPECT_EQ(client_->QelSyncGetTimeout(), 1);
}

TEST_F(ClientTest, RouterRefusalsAndPortErrorsAreTheResult) {
    // The right node with a port nobody has opened, then the device's port on an unknown node, so
    // each of the two router codes has one cause.
    RovAddr_ noPort(oxqel::test::kNodeId, 0x7FFF);
    uint16_t qs = 0, ds = 0;
    EXPECT_EQ(client_->QelSyncReadStateReq(noPort, &qs, &ds),
              static_cast<int32_t>(oxqel::kRovErrTargetPortNotFound));
    RovAddr_ noNode(RovNetId_{{1, 2, 3, 4, 5, 6}}, device_.port);
    EXPECT_EQ(client_->QelSyncReadStateReq(noNode, &qs, &ds),
              static_cast<int32_t>(oxqel::kRovErrTargetMachineNotFound));

    // Control() passes 1 as the second argument and gets a client that works; with 0 this one
    // stays unconnected, and the call must report that.
    CQelSync unconnected(0, 0, "idle");
    EXPECT_EQ(unconnected.QelSyncReadStateReq(device_, &qs, &ds),
              static_cast<int32_t>(oxqel::kRovErrNotConnected));
}

TEST_F(ClientTest, RequestsFromAPeerGetTheServiceLayersDefaults) {
    // The peer is the fixture's own control client, which here answers requests instead of sending
    // them. A read is refused, while a state read succeeds and replaces the 9 in qs with 0.
    RovAddr_ peer = Control().RovGetAddr();
    uint8_t data[4];
    EXPECT_EQ(client_->QelSyncReadReq(peer, dev::kIgMemory, 0, 4, data),
              static_cast<int32_t>(oxqel::kQelErrServiceNotSupported));
    uint16_t qs = 9, ds = 9;
    EXPECT_EQ(client_->QelSyncReadStateReq(peer, &qs, &ds), 0);
    EXPECT_EQ(qs, 0);
}

// A client whose invoke-id counter a test may set.
class IdClient : public CQelSync {
public:
    // The counter is shared with calls on other threads, so it changes only under clientMutex. A
    // failed ASSERT leaves this function but not the test that called it.
    void SetNextInvokeId(uint32_t id) {
        ASSERT_TRUE(clientMutex->Lock(oxqel::kWaitInfinite));
        map->nextInvokeId = id;
        ASSERT_TRUE(clientMutex->Unlock());
    }
    // Number of requests still registered in the map. The count is taken before the lock's
    // destructor releases the mutex.
    size_t Waiting() {
        oxqel::MutexLock lock(*clientMutex, oxqel::kWaitInfinite);
        return map->Count();
    }
};

TEST_F(ClientTest, InvokeIdsRiseAndSkipIdsStillWaitingAcrossTheWrap) {
    IdClient client;
    ASSERT_EQ(client.RovPortConnected(), 1);
    ASSERT_EQ(client.QelSyncSetTimeout(kLongMs), 0);  // the held calls wait until released
    uint16_t qs = 0, ds = 0;
    // A fresh client starts at 1.
    ASSERT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds), 0);
    EXPECT_EQ(Counter(device_, dev::kLastInvokeId), 1u);
    ASSERT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds), 0);
    EXPECT_EQ(Counter(device_, dev::kLastInvokeId), 2u);

    // Three calls held by the device get 0xFFFFFFFE, 0xFFFFFFFF and 0.
    client.SetNextInvokeId(0xFFFFFFFE);
    SetAnswerMode(device_, dev::kHoldAnswer, 0, 3);
    std::vector<std::thread> held;
    const uint32_t expectedIds[] = {0xFFFFFFFE, 0xFFFFFFFF, 0};
    // Starts one thread at a time and waits until the device holds its answer. Without that wait
    // the threads could take their ids in any order and expectedIds would not match.
    for (uint32_t i = 0; i < 3; ++i) {
        held.emplace_back([&] {
            // Each thread has its own output variables, because the main thread uses qs and ds
            // while these calls are still waiting.
            uint16_t q = 0, d = 0;
            EXPECT_EQ(client.QelSyncReadStateReq(device_, &q, &d), 0);
        });
        ASSERT_TRUE(CounterReaches(device_, dev::kHeldAnswers, i + 1));
        EXPECT_EQ(Counter(device_, dev::kLastInvokeId), expectedIds[i]);
    }
    // Back at 0xFFFFFFFE with all three still waiting: the next call gets 1.
    client.SetNextInvokeId(0xFFFFFFFE);
    // The search passes 0xFFFFFFFE, 0xFFFFFFFF and, after the wrap, 0, all taken by the held
    // calls, and stops at 1. The device was told to hold three answers, so this fourth call is
    // answered at once.
    ASSERT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds), 0);
    EXPECT_EQ(Counter(device_, dev::kLastInvokeId), 1u);
    ASSERT_EQ(client.QelSyncReadStateReq(device_, &qs, &ds), 0);
    EXPECT_EQ(Counter(device_, dev::kLastInvokeId), 2u);

    ReleaseHeld(device_);
    // Joining first makes sure that the three calls have returned, and so have given up their map
    // entries, before the entries are counted.
    for (std::thread& t : held) t.join();
    EXPECT_EQ(client.Waiting(), 0u);
}

// A port 100 listener in the test process, standing in for the logger.
class LoggerPort : public CRovR3Port {
public:
    LoggerPort() : CRovR3Port(100, 0, "logger", 0) { (void)RovConnect(0xFFFF, 4096, 80); }
    // Disconnects while mutex and messages still exist; members are destroyed only after this body
    // has run, and RovReceive uses both.
    ~LoggerPort() override { (void)RovDisconnect(); }
    void RovReceive(RovCmd* cmd) override {
        const auto* b = reinterpret_cast<const uint8_t*>(cmd);
        std::lock_guard lock(mutex);
        // Keeps a copy of the whole frame: the 32 bytes of the head and the head.length bytes of
        // data behind it.
        messages.emplace_back(b, b + 32 + cmd->head.length);
    }
    // Returns a copy made under the lock, so the caller can look through it while further frames
    // arrive.
    std::vector<std::vector<uint8_t>> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;
};

class FixedTimeClient : public CQelSync {
public:
    static constexpr int64_t kTime = 133500000000000000;

protected:
    // A fixed time and device name take the two changing parts out of the report, so a message
    // built separately can equal it byte for byte.
    int64_t QelGetTime() override { return kTime; }
    const char* QelGetDeviceName() override { return "Reporter"; }
};

TEST_F(ClientTest, LogReportArrivesAtPort100ByteForByte) {
    LoggerPort logger;
    ASSERT_EQ(logger.RovPortConnected(), 1) << logger.RovGetLastError();
    FixedTimeClient client;
    ASSERT_EQ(client.RovPortConnected(), 1);
    EXPECT_EQ(client.QelReportLog(0x12, 4711u, 42, -7), 0u);

    // Built from the same number, arguments, name and time as the report, with the arguments added
    // in the same order. The pointer bytes below leads into this object, so it has to live until
    // the last comparison.
    CQelLogMessage expected(0x12, 4711);
    ASSERT_TRUE(expected.Add(42));
    ASSERT_TRUE(expected.Add(-7));
    ASSERT_TRUE(expected.SetDeviceName("Reporter"));
    expected.SetTimeStamp(FixedTimeClient::kTime);
    const uint32_t size = expected.GetDataSize();
    const auto* bytes = reinterpret_cast<const uint8_t*>(expected.GetQelLogHeader());

    // A return of 0 from QelReportLog does not mean that the logger already has the frame, hence
    // the bounded wait.
    ASSERT_TRUE(WaitUntil([&] { return !logger.Messages().empty(); }));
    const std::vector<uint8_t> got = logger.Messages().front();
    // 32 bytes of head, a 4-byte little-endian length and then the message, which therefore starts
    // at byte 36.
    ASSERT_EQ(got.size(), 32 + 4 + size);
    RovHead head;
    std::memcpy(&head, got.data(), 32);
    EXPECT_EQ(head.target, RovAddr_(oxqel::test::kNodeId, 100));
    EXPECT_EQ(head.source, client.RovGetAddr());
    EXPECT_EQ(head.commandId, oxqel::kQelCmdDeviceNotification);
    EXPECT_EQ(head.stateFlags, ROVSTATE_QEL);
    EXPECT_EQ(head.invokeId, 0u);
    EXPECT_EQ(oxqel::le::Load32(got.data() + 32), size);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 36, got.end()),
              std::vector<uint8_t>(bytes, bytes + size));
}

TEST_F(ClientTest, GetTimeHasMillisecondResolution) {
    // QelGetTime is protected, so a derived type is needed to call it.
    struct TimeClient : CQelSync {
        TimeClient() : CQelSync(0, 0) {}
        int64_t Now() { return QelGetTime(); }
    } client;
    const int64_t before = oxqel::DefaultClock().Now100ns();
    const int64_t now = client.Now();
    const int64_t after = oxqel::DefaultClock().Now100ns();
    EXPECT_EQ(now % 10000, 0);
    // 10000 units of 100 ns make one millisecond. Cutting to whole milliseconds can put now below
    // before: 1234567 becomes 1230000, which is 4567 lower. It can never lift it above after.
    EXPECT_GE(now, before - 10000);
    EXPECT_LE(now, after);
}

}  // namespace
