// End to end: a real oxrouter, the test server in a process of its own on either binding, and
// blocking clients in this process and in others.
#include <gtest/gtest.h>

#include <algorithm>

#include "server_process_fixture.h"

namespace oxqel::test {
namespace {

namespace proc = serverproc;

// An item that is not 4 bytes long yields 0xFFFFFFFF, so a malformed sample fails the comparisons
// with expected values.
uint32_t ValueOf(const ItemLog::Item& item) {
    return item.data.size() == 4 ? le::Load32(item.data.data()) : 0xFFFFFFFF;
}

TEST_P(ServerProcessTest, CyclicAndOnChangeItemsReachTheCallbackWhileTheTaskRuns) {
    // The last argument is the number under which ItemLog files the items, which keeps the two
    // watches apart in Of(1) and Of(2).
    const uint32_t cyclic = Watch(Handle("MAIN.COUNTER"), QELTRANS_SERVERCYCLE, 1);
    const uint32_t value = Handle("main.value");
    const uint32_t onChange = Watch(value, QELTRANS_SERVERONCHANGE, 2);
    ASSERT_NE(cyclic, 0u);
    ASSERT_NE(onChange, cyclic);

    ASSERT_TRUE(WaitUntil([&] { return ItemLog::Instance().Of(1).size() >= 3; }));
    // Works on a copy, because the callback may go on adding samples while the loop runs.
    const auto counted = ItemLog::Instance().Of(1);
    for (size_t i = 1; i < counted.size(); ++i) {
        EXPECT_EQ(counted[i].handle, cyclic);
        EXPECT_GT(ValueOf(counted[i]), ValueOf(counted[i - 1])) << "a sample of every cycle";
        EXPECT_GE(counted[i].timeStamp, counted[i - 1].timeStamp) << "in whole milliseconds";
    }

    // The on-change watch delivers the value it found, then only what changed.
    ASSERT_TRUE(WaitUntil([&] { return ItemLog::Instance().Of(2).size() == 1; }));
    EXPECT_EQ(ValueOf(ItemLog::Instance().Of(2)[0]), 0u);
    ASSERT_EQ(WriteHandle(value, {77, 0, 0, 0}), 0);
    ASSERT_TRUE(WaitUntil([&] { return ItemLog::Instance().Of(2).size() >= 2; }));
    const auto changes = ItemLog::Instance().Of(2);
    // The wait ends at two or more, so this is the check that a single write produced a single
    // further item.
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].handle, onChange);
    EXPECT_EQ(ValueOf(changes[1]), 77u);

    // A deleted handle is no longer known: deleting the second watch again has to fail, which also
    // shows that the first deletion took effect.
    RovAddr_ server = Server();
    EXPECT_EQ(client->QelSyncDelDeviceNotificationReq(server, cyclic), 0);
    EXPECT_EQ(client->QelSyncDelDeviceNotificationReq(server, onChange), 0);
    EXPECT_EQ(client->QelSyncDelDeviceNotificationReq(server, onChange),
              kQelErrNotificationHandleInvalid);
}

TEST_P(ServerProcessTest, AClientThatDiesHasItsWatchesDropped) {
    ReadyProcess dying;
    ASSERT_TRUE(dying.Start(QEL_CLIENT_PROCESS_PATH, {std::to_string(Server().port)},
                            temp.Path() + "/dying.out"));
    // The address that the server knows the other process by, put together from the port that
    // process reported.
    const RovAddr_ gone(kTestNetId, dying.Port());
    // Sends the raw bytes of the address and expects one word back. An answer of another size
    // becomes 0xFF, which matches neither the 1 nor the 0 awaited below.
    auto registered = [&] {
        std::vector<uint8_t> answer, asked(sizeof gone);
        std::memcpy(asked.data(), &gone, sizeof gone);
        EXPECT_EQ(ReadWrite(kQelIgClientRegistered, 0, 4, asked, &answer), 0);
        return answer.size() == 4 ? le::Load32(answer.data()) : 0xFF;
    };
    // Without this check the later 0 would prove nothing, as a client that never registered gives
    // the same answer.
    EXPECT_EQ(registered(), 1u);
    // SIGKILL cannot be caught, so the client has no chance to delete its watches itself. The wait
    // makes sure that it is gone before the server is asked.
    dying.Process().Signal(SIGKILL);
    ASSERT_NE(dying.Process().Wait(static_cast<int>(kGenerousMs)), -1);
    EXPECT_TRUE(WaitUntil([&] { return registered() == 0; }))
        << "the router refused its notifications, and the server let the client go";
}

TEST_P(ServerProcessTest, LogReportsReachPort100) {
    // The port has to be open before anything is logged, since it is the receiver of the report. A
    // report carries the format and its argument as separate texts.
    RecordingR3Port logger(100);
    ASSERT_EQ(logger.RovPortConnected(), 1);
    ASSERT_EQ(Log("hello"), 0);
    const auto report = logger.Next();
    const RovHead head = HeadOf(report);
    EXPECT_EQ(head.source, Server());
    EXPECT_EQ(head.commandId, kQelCmdDeviceNotification);
    EXPECT_EQ(LogTexts(report), (std::vector<std::string>{"%s", "hello"}));

    ServerProcess().Signal(SIGUSR1);  // a report from the server's main thread
    EXPECT_EQ(LogTexts(logger.Next()), (std::vector<std::string>{"%s", proc::kSignalledText}));
}

INSTANTIATE_TEST_SUITE_P(Bindings, ServerProcessTest, ::testing::Values("r3", "wnd"));

// A window server whose thread stops draining answers nothing more, while its reports and the
// notifications of its task still go out.
using StuckWindowServerTest = ServerProcessTest;

TEST_P(StuckWindowServerTest, AnswersNothingButStillSends) {
    RecordingR3Port logger(100);
    // The handle and the watch must be obtained first: once draining has stopped, the server
    // answers no request for them.
    const uint32_t counter = Handle("MAIN.COUNTER");
    ASSERT_NE(Watch(counter, QELTRANS_SERVERCYCLE, 1), 0u);
    RovAddr_ server = Server();
    // This write is itself still answered, so the stop takes effect after it and the read that
    // follows is the first to go unanswered.
    ASSERT_EQ(client->QelSyncWriteReq(server, proc::kIgControl, proc::kStopDraining, 0, nullptr),
              0);

    // Shortens the wait for the read below, which is meant to run into the timeout.
    ASSERT_EQ(client->QelSyncSetTimeout(300), 0);
    uint8_t value[4];
    EXPECT_EQ(client->QelSyncReadReq(server, kQelIgSymValueByHandle, counter, 4, value),
              kQelErrTimeout);
    ServerProcess().Signal(SIGUSR1);
    EXPECT_EQ(LogTexts(logger.Next()), (std::vector<std::string>{"%s", proc::kSignalledText}));
    // Counted after the timeout, so items delivered before the server was stuck cannot satisfy the
    // wait. At least three new ones are needed.
    const size_t before = ItemLog::Instance().Of(1).size();
    EXPECT_TRUE(WaitUntil([&] { return ItemLog::Instance().Of(1).size() > before + 2; }))
        << "the task's notifications";
}

// The separate suite name is what lets this test run on the window binding alone, while the suite
// above runs on both.
INSTANTIATE_TEST_SUITE_P(Window, StuckWindowServerTest, ::testing::Values("wnd"));

}  // namespace
}  // namespace oxqel::test
