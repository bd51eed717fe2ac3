// What a client whose port went leaves behind, and how much one client, and all together, may
// register: idle clients are asked after with an empty notification, and registrations are
// bounded in number and bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/watch_client.h"
#include "server/watch_test_binding.h"

namespace oxqel::test {
namespace {

// Index group under which these tests map the watched bytes; nothing writes to those bytes here,
// so an on-change watch stays quiet after its first value.
constexpr uint32_t kGroup = 0x4020;
// Update times count in units of which ten million make a second, that is 100 ns each.
constexpr int64_t kSecond = 10000000;

// Clients with on-change watches of a constant: after the first value nothing is ever sent.
class IdleClientsTest : public ::testing::Test {
protected:
    // Two tasks give three lists: list 0, then task t in list t + 1. Modes 3 and 4 go to list 1
    // whatever their last argument says, as it is a cycle time for them and no task.
    void SetUp() override {
        server.Map(kGroup, 16);
        ASSERT_EQ(server.InitWatchServer(0, 2), 0u);
    }
    // Clients differ in their port alone, so 40 of them share one node and are still separate
    // targets.
    RovAddr_ ClientNumber(unsigned i) {
        return Addr(10, 0, 0, 9, 1, 1, static_cast<uint16_t>(40000 + i));
    }
    // An ASSERT in a helper leaves the helper, not the test; a refused registration is reported
    // here and the test runs on.
    void Register(const RovAddr_& who, int32_t mode = 4, uint32_t task = 0) {
        ASSERT_EQ(server.Watch(kGroup, 0, 4, mode, 0, task, nullptr, &who), 0u);
    }
    // The probes sent since the last call: empty notifications under the probes' invoke id.
    std::vector<AddrBytes> TakeProbes() {
        // Taking the notifications empties the server's record, so the value notifications skipped
        // below are gone for later calls too.
        std::vector<AddrBytes> targets;
        for (const Notification& n : server.TakeNotifications()) {
            if (n.id != kQelWatchProbeInvokeId) continue;
            // Four bytes are the stream head alone, with no block behind it.
            EXPECT_EQ(n.length, 4u);
            EXPECT_TRUE(n.blocks.empty());
            targets.push_back(n.target);
        }
        return targets;
    }
    // Plays the router's part: it hands the server a failed confirmation for a notification to
    // this client. The id tells whether a probe or an ordinary stream failed.
    void Undelivered(const RovAddr_& who, uint32_t id, uint32_t result) {
        RovAddr_ from = who;
        server.QelConfirmation(from, id, kQelCmdDeviceNotification, static_cast<int32_t>(result), 0,
                               nullptr);
    }

    WatchServer server;
};

TEST_F(IdleClientsTest, AnIdleClientIsAskedAfterAndDroppedWhenItsPortIsGone) {
    const RovAddr_ gone = ClientNumber(1);
    Register(gone);
    // Mode 6 takes its task from the last argument, so this watch lands in list 2 while the one
    // before is in list 1.
    Register(gone, 6, 1);                     // and in the second task's list
    server.QelUpdateWatches(1 * kSecond, 0);  // the first value goes out
    ASSERT_EQ(server.TakeNotifications().size(), 1u);
    // A mode 6 watch takes its first value as the base for comparison and sends nothing, so this
    // update does not count as a sign of life.
    server.QelUpdateWatches(1 * kSecond, 1);
    server.QelUpdateWatches(2 * kSecond, 0);
    EXPECT_TRUE(TakeProbes().empty()) << "sent to a second ago";
    // Two seconds after the value went out the client is due. It stands in two lists but gets one
    // probe, because the update of task 0 asks once per address.
    server.QelUpdateWatches(3 * kSecond, 0);
    ASSERT_EQ(TakeProbes(), std::vector<AddrBytes>{BytesOf(gone)});
    server.QelUpdateWatches(4 * kSecond, 0);
    EXPECT_TRUE(TakeProbes().empty()) << "asked a second ago";

    // The router cannot deliver it: the client goes from every list with all its watches.
    Undelivered(gone, kQelWatchProbeInvokeId, kRovErrTargetPortNotFound);
    EXPECT_EQ(server.IsWatchClientRegistered(gone), 0);
    // Both watches are gone, the one in the second task's list too, and the counters that the
    // registration bounds rest on are back at zero.
    EXPECT_EQ(server.nWatches, 0u);
    EXPECT_EQ(server.watchBytes, 0u);
}

TEST_F(IdleClientsTest, AClientThatIsThereKeepsItsWatches) {
    const RovAddr_ busy = ClientNumber(1);
    Register(busy);
    server.QelUpdateWatches(1 * kSecond, 0);
    (void)server.TakeNotifications();
    // Two seconds after the first value, the same idle time that brought a probe in the test
    // above.
    server.QelUpdateWatches(3 * kSecond, 0);
    ASSERT_EQ(TakeProbes().size(), 1u);
    // A probe into a full mailbox tells that the client is there; one that reached it, nothing.
    Undelivered(busy, kQelWatchProbeInvokeId, kRovErrMailboxFull);
    EXPECT_EQ(server.IsWatchClientRegistered(busy), 1);
    // The probe at 3 s restarted the idle time, so the next one is due at 5 s; a full mailbox does
    // not stop the asking.
    server.QelUpdateWatches(5 * kSecond, 0);
    ASSERT_EQ(TakeProbes().size(), 1u);
    EXPECT_EQ(server.IsWatchClientRegistered(busy), 1);
    // A client its notifications reach is not asked after.
    Register(busy, 3);
    // The cyclic watch with cycle time 0 sends at each of these updates, which renews the time of
    // the last send. Without it a probe would be due again at 7 s.
    for (int64_t t = 6; t < 12; ++t) {
        server.QelUpdateWatches(t * kSecond, 0);
        EXPECT_TRUE(TakeProbes().empty()) << t;
    }
}

TEST_F(IdleClientsTest, ClientsOfAnotherNodeOrLinkThatIsGoneAreDroppedFromEveryList) {
    for (uint32_t result :
         {kRovErrTargetPortNotFound, kRovErrTargetMachineNotFound, kRovErrNoLinkToNode}) {
        SCOPED_TRACE(result);
        const RovAddr_ remote = ClientNumber(2);
        Register(remote, 3);
        Register(remote, 5, 1);
        // Id 0 is that of an ordinary stream, so the failure of a value notification drops the
        // client just as a failed probe does.
        Undelivered(remote, 0, result);
        EXPECT_EQ(server.IsWatchClientRegistered(remote), 0);
    }
}

// Three updates must reach 40 clients, so the limit per update has to be at least 14 for this to
// hold: 3 * 13 would reach 39.
TEST_F(IdleClientsTest, FewClientsAreAskedPerUpdateAndAllInTurn) {
    constexpr unsigned kClients = 40;
    for (unsigned i = 0; i < kClients; ++i) Register(ClientNumber(i));
    server.QelUpdateWatches(1 * kSecond, 0);
    (void)server.TakeNotifications();
    std::vector<AddrBytes> asked;
    for (int step = 0; step < 3; ++step) {
        // The time moves on by one tick per step, so clients probed in an earlier step are not due
        // again and the turn passes to the others.
        server.QelUpdateWatches(4 * kSecond + step, 0);
        const std::vector<AddrBytes> probes = TakeProbes();
        EXPECT_LE(probes.size(), kQelMaxProbesPerUpdate);
        asked.insert(asked.end(), probes.begin(), probes.end());
    }
    // std::unique merges neighbours only, hence the sort. Forty distinct targets then mean that no
    // client was passed over.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::unique(asked.begin(), asked.end()) - asked.begin(), static_cast<long>(kClients));
}

TEST_F(IdleClientsTest, ClientsOfListZeroAreAskedAfterWithTheFirstTask) {
    const RovAddr_ gone = ClientNumber(1);
    Register(gone, 5, 0xFFFFFFFF);  // list 0, refreshed after downloads only
    server.QelUpdateWatches(1 * kSecond, 1);
    server.QelUpdateWatches(1 * kSecond, 0);
    // Three idle seconds have passed, but updates of the second task do not look after list 0, so
    // no probe comes until task 0 runs.
    server.QelUpdateWatches(4 * kSecond, 1);
    EXPECT_TRUE(TakeProbes().empty());
    server.QelUpdateWatches(4 * kSecond, 0);
    EXPECT_EQ(TakeProbes().size(), 1u);
}

TEST(WatchBoundsTest, OneClientMayHold100000Registrations) {
    WatchServer server;
    server.Map(kGroup, 16);
    ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
    // These go to the default client under the default bounds. ASSERT stops at the first refusal
    // instead of reporting each one after it.
    for (uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(server.Watch(kGroup, 0, 4, 4, 0, 0), 0u) << i;
    EXPECT_EQ(server.nWatches, 100000u);
}

TEST(WatchBoundsTest, OneClientHoldsItsBoundOfRegistrationsAndNoMore) {
    WatchServer server;
    server.Map(kGroup, 16);
    ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
    // The bound is lowered to keep the test short; it is a member read at each registration, so it
    // can change after the lists exist.
    server.maxWatchesPerClient = 1000;
    for (uint64_t i = 0; i < server.maxWatchesPerClient; ++i) {
        ASSERT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0), 0u) << i;
    }
    // A nonzero start value shows that a refusal clears the handle instead of leaving it
    // untouched.
    uint32_t handle = 5;
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0, &handle), kQelErrTooManyWatches);
    EXPECT_EQ(handle, 0u);
    RovAddr_ other = Addr(10, 0, 0, 9, 1, 1, 851);
    // The bound counts per address, so another client registers while the first one is full.
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0, nullptr, &other), 0u);
    // Removing one watch frees exactly one place: 1000 - 1 + 1 for the first client and 1 for the
    // other make 1001.
    EXPECT_EQ(server.QelRemoveWatch(server.client, 1), 0u);
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0), 0u);
    EXPECT_EQ(server.nWatches, server.maxWatchesPerClient + 1);
}

TEST(WatchBoundsTest, BytesAndTheSumOfAllClientsAreBounded) {
    WatchServer server;
    server.Map(kGroup, 4096);
    ASSERT_EQ(server.InitWatchServer(0, 3), 0u);
    const RovAddr_ one = server.client;
    RovAddr_ two = Addr(10, 0, 0, 9, 1, 1, 851);
    // The bound is 8242 + 64 + 100 = 8406 bytes: two stream buffers, one 64-byte copy and 100
    // bytes to spare.
    server.maxWatchBytesPerClient = 2 * 4121 + 64 + 100;  // stream buffers of 4096 + 25 bytes
    // Buffers count in every list, copies of on-change values beyond 8 bytes too.
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 0, nullptr, &one), 0u);
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 1, nullptr, &one), 0u);
    EXPECT_EQ(server.Watch(kGroup, 0, 64, 6, 0, 1, nullptr, &one), 0u);
    EXPECT_EQ(server.watchBytes, 2 * 4121u + 64);
    // Task 2 would need a third buffer: 8306 + 4121 = 12427 is over 8406.
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 2, nullptr, &one), kQelErrTooManyWatches);
    // The 40-byte copy fits, 8306 + 40 = 8346, and list 1 already has its buffer.
    EXPECT_EQ(server.Watch(kGroup, 0, 40, 6, 0, 0, nullptr, &one), 0u);
    EXPECT_EQ(server.Watch(kGroup, 0, 4096, 3, 0, 0, nullptr, &one), 0u) << "no growth";
    // 5000 bytes of data need a buffer of 5025, which is 904 more than list 1 has: 8346 + 904 =
    // 9250 is over the bound.
    EXPECT_EQ(server.Watch(kGroup, 0, 5000, 3, 0, 0, nullptr, &one), kQelErrTooManyWatches);
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 2, nullptr, &two), 0u);

    // Six watches are registered by now, so the seventh is the last one allowed. The bytes stand
    // at 8346 + 4121 = 12467, which sets their bound to 17467.
    server.maxWatches = server.nWatches + 1;
    server.maxWatchBytes = server.watchBytes + 5000;
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0, nullptr, &two), 0u);
    // The client's buffer for list 1 exists already, so it is the number of watches that refuses
    // this one.
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0, nullptr, &two), kQelErrTooManyWatches);
    // The number is opened again, so that the next refusal can come from bytes alone: 16588 + 4121
    // = 20709 is over 17467.
    server.maxWatches = kQelMaxWatches;
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 1, nullptr, &two), kQelErrTooManyWatches)
        << "a buffer for another list is beyond the bytes of all";

    // Removals give back what they held.
    EXPECT_EQ(server.QelRemoveWatch(two, 6), 0u);
    EXPECT_EQ(server.QelRemoveWatch(two, 7), 0u);
    EXPECT_EQ(server.QelRemoveWatch(two, 8), kQelErrNotifyHandleInvalid);
    EXPECT_EQ(server.watchBytes, 2 * 4121u + 64 + 40);
    // The first client still holds its watches here; shutting down must take them out of the
    // counters as well.
    server.ShutdownWatchServer();
    EXPECT_EQ(server.nWatches, 0u);
    EXPECT_EQ(server.watchBytes, 0u);
}

TEST(WatchBoundsTest, TheRefusalTravelsAsTheAnswerOfTheRegistration) {
    WatchServer server;
    ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
    // With a bound of 0 even the first registration is refused, and the answer has to carry the
    // code with handle 0.
    server.maxWatchesPerClient = 0;
    const WatchServer::AddAnswer a =
        server.AddNotification(kQelIgSymVersion, 0, Attrib(1, 4, 0, 0));
    EXPECT_EQ(a.result, kQelErrTooManyWatches);
    EXPECT_EQ(a.handle, 0u);
}

}  // namespace
}  // namespace oxqel::test
