// Registration and removal of watches, the watch lists, and what undelivered notifications do.
#include <gtest/gtest.h>

#include <memory>

#include "oxqel/internal/config_key.h"
#include "server/watch_client.h"
#include "server/watch_test_binding.h"

namespace oxqel::test {
namespace {

// Index group under which the tests map the bytes to be watched.
constexpr uint32_t kGroup = 0x4020;
// Marks a case that skips InitWatchServer altogether. A count of 0 cannot say that, as it is valid
// and creates list 0 alone.
constexpr unsigned kNoLists = ~0u;

// Every watch test of this program runs against a store file of its own.
class PrivateStore : public ::testing::Environment {
public:
    // The store file is made when the test run starts and not when the object is created, which
    // happens during static initialisation.
    void SetUp() override { store_ = std::make_unique<ScopedStoreFile>(); }
    // Ends the store file while the program is still in order, not at some point of static
    // destruction.
    void TearDown() override { store_.reset(); }

private:
    std::unique_ptr<ScopedStoreFile> store_;
};
// The variable is there for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto* const kPrivateStore = ::testing::AddGlobalTestEnvironment(new PrivateStore);

TEST(WatchListsTest, RegistrationsAreCheckedAgainstTheLists) {
    struct Case {
        const char* what;
        unsigned lists;  // InitWatchServer's count, kNoLists for none
        QelNotificationAttrib attrib;
        uint32_t result;
    };
    // With a count of n the tasks are 0 to n - 1, so task 3 of 3 is one too far. Mode 3 needs list
    // 1, which a count of 0 does not create. In the last case 0xFFFFFFF0 + 25 would wrap to 9 in
    // 32 bits, so the buffer size must be checked before it is used.
    const Case cases[] = {
        {"no lists", kNoLists, Attrib(4, 3, 0, 0), kQelErrNotInitialized},
        {"server cycle", 3, Attrib(4, 3, 0, 0), 0},
        {"server cycle without list 1", 0, Attrib(4, 3, 0, 0), kQelErrInvalidParamValues},
        {"task 2 of 3", 3, Attrib(4, 5, 0, 2), 0},
        {"task 3 of 3", 3, Attrib(4, 5, 0, 3), kQelErrInvalidParamValues},
        {"on change in task 3 of 3", 3, Attrib(4, 6, 0, 3), kQelErrInvalidParamValues},
        {"task index 0xFFFFFFFF is list 0", 0, Attrib(4, 5, 0, 0xFFFFFFFF), 0},
        {"a mode that never delivers", 3, Attrib(4, 0, 0, 0), 0},
        {"first length 0 is sized by the value", 3, Attrib(0, 3, 0, 0), 0},
        {"buffer beyond 32 bits", 3, Attrib(0xFFFFFFF0, 3, 0, 0), kQelErrWatchSizeTooBig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case keeps handles predictable: the first one given out is 1.
        WatchServer server;
        server.Map(kGroup, 16);
        if (c.lists != kNoLists) {
            ASSERT_EQ(server.InitWatchServer(10000, c.lists), 0u);
        }
        // The start value is neither 0 nor 1, so both outcomes below prove that the call wrote the
        // handle.
        uint32_t handle = 0xFFFFFFFF;
        EXPECT_EQ(server.QelAddWatch(server.client, 1, kGroup, 0, c.attrib, handle, 0, 0),
                  c.result);
        EXPECT_EQ(handle, c.result == 0 ? 1u : 0u);
        // The client is created by its first registration; a refused one must not leave an empty
        // client in the list.
        EXPECT_EQ(server.IsWatchClientRegistered(server.client), c.result == 0 ? 1 : 0);
    }
}

TEST(WatchListsTest, LaterRegistrationsGrowTheBufferKeepingTheStream) {
    WatchServer server;
    // Map returns the mapped bytes themselves, so writing to them sets what the watches will read.
    server.Map(kGroup, 8192)[0] = 0xA1;
    ASSERT_EQ(server.InitWatchServer(10000, 1), 0u);
    uint32_t small = 0, large = 0;
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 1000, 0, &small), 0u);
    // A length of 0 is accepted for a client's first watch, but not once the client exists.
    // Neither refusal may disturb the buffer in use.
    EXPECT_EQ(server.Watch(kGroup, 0, 0, 5, 1000, 0), kQelErrWatchSizeTooBig);
    EXPECT_EQ(server.Watch(kGroup, 0, 0xFFFFFFF0, 5, 1000, 0), kQelErrWatchSizeTooBig);

    server.now = 10;
    ASSERT_EQ(server.QelUpdateWatches(10, 0), 0u);  // one block waits for the delay
    // The buffer grows from 4121 to 5025 bytes while a block is waiting in it; losing that block
    // would leave the first stream with time 1000 only.
    ASSERT_EQ(server.Watch(kGroup, 0, 5000, 5, 1000, 0, &large), 0u);
    server.now = 1000;
    ASSERT_EQ(server.QelUpdateWatches(1000, 0), 0u);

    // The stream of 5025 bytes takes the waiting block and the small item of this update; the
    // large one goes in a second stream at the same time.
    const auto sent = server.TakeNotifications();
    // Stream head 4 and two blocks of 12 + 8 + 4 make 52 bytes. The large item needs 8 + 5000
    // more, which is beyond 5025, so it opens a new stream.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 0u);
    ASSERT_EQ(sent[0].blocks.size(), 2u);
    EXPECT_EQ(sent[0].blocks[0].time, 10);
    EXPECT_EQ(sent[0].blocks[1].time, 1000);
    for (const NotifiedBlock& block : sent[0].blocks) {
        ASSERT_EQ(block.items.size(), 1u);
        EXPECT_EQ(block.items[0].handle, small);
        EXPECT_EQ(block.items[0].data, Hex("A1 00 00 00"));
    }
    // Stream ids count up from 0 for the client, which is how a confirmation can name the stream
    // it answers.
    EXPECT_EQ(sent[1].id, 1u);
    ASSERT_EQ(sent[1].blocks.size(), 1u);
    EXPECT_EQ(sent[1].blocks[0].time, 1000);
    ASSERT_EQ(sent[1].blocks[0].items.size(), 1u);
    EXPECT_EQ(sent[1].blocks[0].items[0].handle, large);
    EXPECT_EQ(sent[1].blocks[0].items[0].data.size(), 5000u);
    // Stream head, block head, item head and data: 5024 bytes, which just fit the buffer of 5025.
    EXPECT_EQ(sent[1].length, 4u + 12 + 8 + 5000);
}

// Found by fuzzing: a 40-byte registration on the symbol version with data length 0xFFFF0000
// made the server take a stream buffer of 4 GiB. A notification must fit one message.
TEST(WatchListsTest, ARegistrationWhoseNotificationsCannotTravelIsRefused) {
    WatchServer server;
    server.Map(kGroup, 16);
    ASSERT_EQ(server.InitWatchServer(10000, 1), 0u);
    const WatchServer::AddAnswer found =
        server.AddNotification(kQelIgSymVersion, 0, Attrib(0xFFFF0000, 3, 0, 0));
    EXPECT_EQ(found.result, kQelErrWatchSizeTooBig);
    EXPECT_EQ(found.handle, 0u);
    EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
    // The first length beyond the limit, to pin the boundary itself.
    EXPECT_EQ(server.Watch(kGroup, 0, kQelMaxWatchSize + 1, 3, 0, 0), kQelErrWatchSizeTooBig);

    // A known client does not grow beyond it either.
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0), 0u);
    EXPECT_EQ(server.AddNotification(kQelIgSymVersion, 0, Attrib(0xFFFF0000, 3, 0, 0)).result,
              kQelErrWatchSizeTooBig);
    EXPECT_EQ(server.Watch(kGroup, 0, kQelMaxWatchSize + 1, 3, 0, 0), kQelErrWatchSizeTooBig);
}

TEST(WatchListsTest, AnExhaustedHandleCounterRefusesAndLeavesNoClient) {
    // Both ends count as exhausted: 0 is the handle of a refusal, and 0xFFFFFFFF is the last value
    // before the counter would wrap to it.
    for (uint32_t counter : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(counter);
        WatchServer server;
        ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
        server.nextNotificationHandle = counter;
        uint32_t handle = 5;
        EXPECT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0, &handle), kQelErrNoMoreHandles);
        EXPECT_EQ(handle, 0u);
        // The handle is refused although nothing else is wrong with the registration, so whatever
        // was set up for the client must be undone.
        EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
    }
}

TEST(WatchListsTest, RemovingTheLastWatchDeletesTheClient) {
    WatchServer server;
    server.Map(kGroup, 4);
    // Without lists the code says so, instead of calling the handle unknown.
    EXPECT_EQ(server.DelNotification(1), kQelErrNotInitialized);
    ASSERT_EQ(server.InitWatchServer(0, 3), 0u);
    uint32_t first = 0, second = 0;
    // The client now has an entry in list 1 and one in list 3, and a removal has to find the
    // handle in whichever list holds it.
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 3, 0, 0, &first), 0u);
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 2, &second), 0u);  // in list 3
    RovAddr_ other = Addr(10, 0, 0, 9, 1, 1, 851);

    // A handle counts only together with the address that registered it, so a known handle from
    // another client is refused.
    EXPECT_EQ(server.QelRemoveWatch(other, first), kQelErrNotifyHandleInvalid);
    EXPECT_EQ(server.DelNotification(0xFFFFFFFF), kQelErrNotifyHandleInvalid);
    EXPECT_EQ(server.DelNotification(first), 0u);
    EXPECT_EQ(server.DelNotification(first), kQelErrNotifyHandleInvalid);
    // The watch in list 3 keeps the client known after list 1 lost its last one.
    EXPECT_EQ(server.ClientRegistered(), 1u);
    EXPECT_EQ(server.DelNotification(second), 0u);
    EXPECT_EQ(server.ClientRegistered(), 0u);
    // An unknown client and an unknown handle give the same code.
    EXPECT_EQ(server.DelNotification(second), kQelErrNotifyHandleInvalid);
}

TEST(WatchListsTest, NotificationsAreServedOnTheSymbolVersionAndHandles) {
    struct Case {
        const char* what;
        bool lists;
        uint32_t group;
        uint32_t result;
    };
    // Only two groups are served here. The mapped-memory group of the other tests is refused by
    // this path, although QelAddWatch takes it.
    const Case cases[] = {
        {"symbol version", true, kQelIgSymVersion, 0},
        {"symbol version without lists", false, kQelIgSymVersion, kQelErrNotInitialized},
        {"handle without a table", true, kQelIgSymValueByHandle, kQelErrSymbolNotFound},
        {"another group", true, kGroup, kQelErrServiceNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchServer server;
        if (c.lists) {
            ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
        }
        // The same offset goes with each group. As a handle it names version 1 and index 0, which
        // finds no table to look in.
        const auto answer = server.AddNotification(c.group, 0x01000000, Attrib(1, 4, 0, 0));
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.handle, c.result == 0 ? 1u : 0u);
    }
}

// Watch 1 asks for the send at every update past its delay of 100; the router answers that the
// client's mailbox is full.
class UndeliveredTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Map(kGroup, 4);
        ASSERT_EQ(server.InitWatchServer(0, 1), 0u);
        // Mode 5 with a delay of 100: each update samples, and a send becomes due once 100 have
        // passed since the last.
        ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 100, 0), 0u);
    }
    // Reports a failure for stream 0 to the registered client, whether or not that stream was
    // really sent.
    void Undelivered(uint32_t result) {
        server.QelConfirmation(server.client, 0, kQelCmdDeviceNotification,
                               static_cast<int32_t>(result), 0, nullptr);
    }
    // The times of the updates from..to (step 100) that sent something.
    std::vector<int64_t> SendsBetween(int64_t from, int64_t to) {
        // Both ends of the range are included. Taking the notifications after each update ties a
        // send to the update that caused it.
        std::vector<int64_t> times;
        for (int64_t t = from; t <= to; t += 100) {
            server.QelUpdateWatches(t, 0);
            if (!server.TakeNotifications().empty()) times.push_back(t);
        }
        return times;
    }
    WatchServer server;
};

TEST_F(UndeliveredTest, AFullMailboxRaisesTheDelayFactorOfTheOverflowingWatch) {
    EXPECT_EQ(SendsBetween(100, 100), std::vector<int64_t>{100});
    // Each report adds one to the factor, from 1 to 4, so the delay becomes 400: after the send at
    // 100 the next ones come at 500 and 900.
    for (int i = 0; i < 3; ++i) Undelivered(kRovErrMailboxFull);
    EXPECT_EQ(SendsBetween(200, 900), (std::vector<int64_t>{500, 900}));  // factor 4
}

TEST_F(UndeliveredTest, TheThousandthFullMailboxDropsTheClient) {
    EXPECT_EQ(SendsBetween(100, 100), std::vector<int64_t>{100});
    // 999 reports are borne and only slow the watch down; the next one ends the client's
    // registration.
    for (int i = 0; i < 999; ++i) Undelivered(kRovErrMailboxFull);
    EXPECT_EQ(server.IsWatchClientRegistered(server.client), 1);
    Undelivered(kRovErrMailboxFull);
    EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
}

TEST_F(UndeliveredTest, AFullMailboxWithoutAnOverflowingWatchChangesNothing) {
    // The delay of 100 has not passed at 50, so no watch is marked as having asked for a send, and
    // the report finds none to slow down.
    server.QelUpdateWatches(50, 0);  // sampled, nothing asked to be sent
    Undelivered(kRovErrMailboxFull);
    // Both updates send, so the factor is still 1; with a factor of 2 nothing would go out at 200.
    EXPECT_EQ(SendsBetween(100, 200), (std::vector<int64_t>{100, 200}));
}

TEST_F(UndeliveredTest, AnyOtherFailureDropsTheClient) {
    for (uint32_t result : {kRovErrTargetPortNotFound, kRovErrTargetMachineNotFound}) {
        SCOPED_TRACE(result);
        // The round before dropped the client, so each round registers anew. The first round adds
        // to the watch from SetUp, and one failure must end both.
        ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 100, 0), 0u);
        RovAddr_ other = Addr(10, 0, 0, 9, 1, 1, 851);
        // A failure reported for another port of the same node must not touch this client.
        server.QelConfirmation(other, 0, kQelCmdDeviceNotification, static_cast<int32_t>(result), 0,
                               nullptr);
        EXPECT_EQ(server.IsWatchClientRegistered(server.client), 1);
        Undelivered(result);
        EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
    }
}

TEST(WatchListsTest, ListsGrowWithoutShrinkingAndShutdownEndsEverything) {
    WatchServer server;
    server.Map(kGroup, 4);
    ASSERT_EQ(server.InitWatchServer(10000, 1), 0u);
    ASSERT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 0), 0u);
    // The call succeeds without effect: neither the new time base nor the larger count is taken
    // over.
    EXPECT_EQ(server.InitWatchServer(5000, 4), 0u);  // lists exist: nothing changes
    EXPECT_EQ(server.GetTimeBase(), 10000u);
    // Task 2 belongs to list 3, which does not exist before the lists are increased.
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 2), kQelErrInvalidParamValues);

    EXPECT_EQ(server.IncreaseWatchServerLists(3), 0u);
    // A smaller count is accepted and ignored; shrinking would strand the watches in the upper
    // lists.
    EXPECT_EQ(server.IncreaseWatchServerLists(1), 0u);
    // Three tasks and list 0.
    EXPECT_EQ(server.nWatchClients, 4u);
    uint32_t handle = 0;
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 2, &handle), 0u);
    // The refused registration above took no handle, so this is the second one.
    EXPECT_EQ(handle, 2u);
    EXPECT_EQ(server.QelRemoveWatch(server.client, 1), 0u);  // the first list's client stayed

    EXPECT_EQ(server.ShutdownWatchServer(), 0u);
    EXPECT_EQ(server.IsWatchClientRegistered(server.client), 0);
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 0), kQelErrNotInitialized);
    // A server that was shut down refuses an update like one that never had lists.
    EXPECT_EQ(server.QelUpdateWatches(1, 0), kQelErrInvalidParamValues);
    ASSERT_EQ(server.InitWatchServer(10000, 1), 0u);
    EXPECT_EQ(server.Watch(kGroup, 0, 4, 5, 0, 0, &handle), 0u);
    // A new start begins the handles at 1 again, so a handle from before the shutdown may name
    // another watch after it.
    EXPECT_EQ(handle, 1u);
}

TEST(WatchListsTest, UpdatesAreRefusedWithTheirCodes) {
    WatchServer server;
    // Without lists the task lies beyond them: "list beyond the lists" comes before "lists
    // missing".
    EXPECT_EQ(server.QelUpdateWatches(1, 0), kQelErrInvalidParamValues);
    ASSERT_EQ(server.InitWatchServer(0, 2), 0u);
    // Nothing to do is a success and no error.
    EXPECT_EQ(server.QelUpdateWatches(1, 0), 0u);  // an empty list
    EXPECT_EQ(server.QelUpdateWatches(1, 1), 0u);
    EXPECT_EQ(server.QelUpdateWatches(1, 2), kQelErrInvalidParamValues);
    // ~0u + 1 wraps to 0, the index of list 0, so this task must be refused before the list index
    // is formed from it.
    EXPECT_EQ(server.QelUpdateWatches(1, ~0u), kQelErrInvalidParamValues);
    // While a download runs, updates are turned away even for a list that exists.
    server.downloadActive = true;
    EXPECT_EQ(server.QelUpdateWatches(1, 0), kQelErrDeviceBusy);
}

TEST(WatchListsTest, MinWatchSizeComesFromTheStore) {
    struct Case {
        const char* what;
        const char* key;
        bool asNumber;
        uint32_t value;
        uint32_t minWatchSize;
    };
    // 4096 is the lower limit: the stored value counts if it is larger, if it is stored as a
    // number and if it is under the right key.
    const Case cases[] = {
        {"no value", nullptr, true, 0, 4096},
        {"a larger value", "Software\\Vandrel\\Orlix3\\System", true, 8192, 8192},
        {"a smaller value", "Software\\Vandrel\\Orlix3\\System", true, 100, 4096},
        {"not a number", "Software\\Vandrel\\Orlix3\\System", false, 8192, 4096},
        {"the older key", "Software\\Vandrel\\Orlix\\System", true, 8192, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a store file of its own, so a value written by one cannot reach
        // the next.
        ScopedStoreFile store;
        if (c.key != nullptr) {
            ConfigKey key;
            ASSERT_TRUE(key.Create(c.key));
            // The bytes variant stores the same four bytes under another type, which shows that
            // the type is checked and not just the size.
            ASSERT_TRUE(c.asNumber ? key.WriteDword("MinQelWatchSize", c.value)
                                   : key.WriteBytes("MinQelWatchSize", &c.value, 4));
        }
        // The server must be created after the value is written, since the test reads the size
        // right after construction.
        WatchServer server;
        EXPECT_EQ(server.minWatchSize, c.minWatchSize);
    }
}

}  // namespace
}  // namespace oxqel::test
