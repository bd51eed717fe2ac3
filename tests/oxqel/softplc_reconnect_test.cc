// The soft PLC and a watch of oxqel through restarts: of the router (both register again by
// themselves, the watch's notifications are registered again) and of the soft PLC (the watch
// says the server is gone and back), and values flow on.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "softplc_fixture.h"

namespace oxqel::test {
namespace {

class SoftPlcReconnectTest : public SoftPlcTest {};

// Lines that show a value of the watch, after the first occurrence of from.
size_t ValuesAfter(const std::string& text, const std::string& from) {
    size_t n = 0;
    for (size_t at = text.find(from); at != std::string::npos; ++n)
        at = text.find("MAIN.COUNTER = ", at + 1);
    return n == 0 ? 0 : n - 1;
}

TEST_F(SoftPlcReconnectTest, TheSoftPlcAndAWatchGoOnOnceTheRouterIsBack) {
    OxqelProcess watch(folder_.Path(), {"watch", "MAIN.COUNTER", "--cycle", "20"});
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(
        WaitUntil([&] { return watch.Output().find("MAIN.COUNTER = ") != std::string::npos; }));
    router_->Kill();
    ASSERT_TRUE(router_->Start());
    ASSERT_TRUE(WaitUntil([&] {
        return watch.Output().find("the router is back\n") != std::string::npos;
    })) << watch.Output();
    EXPECT_NE(watch.Output().find("the router went away; waiting for it to come back\n"),
              std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return ValuesAfter(watch.Output(), "the router is back") >= 2; }))
        << watch.Output();
    EXPECT_EQ(Run({"state"}).exit, 0) << "the soft PLC serves at its port again";
    watch.Signal(SIGINT);
    const OxqelRun r = watch.Finish();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(SoftPlcReconnectTest, AWatchGoesOnThroughARestartOfTheServer) {
    OxqelProcess text(folder_.Path(), {"watch", "MAIN.COUNTER", "--cycle", "20"});
    OxqelProcess json(folder_.Path(), {"--json", "watch", "MAIN.SERIAL", "--on-change"});
    ASSERT_TRUE(text.Started() && json.Started());
    ASSERT_TRUE(
        WaitUntil([&] { return text.Output().find("MAIN.COUNTER = ") != std::string::npos; }));
    ASSERT_TRUE(
        WaitUntil([&] { return json.Output().find("\"MAIN.SERIAL\"") != std::string::npos; }));
    ASSERT_EQ(plc_.Stop(), 0);
    EXPECT_TRUE(WaitUntil([&] { return text.Output().find("server gone\n") != std::string::npos; }))
        << text.Output();
    EXPECT_TRUE(WaitUntil(
        [&] { return json.Output().find("{\"server\":\"gone\"}\n") != std::string::npos; }));
    ASSERT_TRUE(plc_.Start(folder_.Path()));
    EXPECT_TRUE(WaitUntil([&] { return ValuesAfter(text.Output(), "server back") >= 2; }))
        << text.Output();
    EXPECT_TRUE(WaitUntil(
        [&] { return json.Output().find("{\"server\":\"back\"}\n") != std::string::npos; }));
    text.Signal(SIGINT);
    json.Signal(SIGINT);
    EXPECT_EQ(text.Finish().exit, 0);
    EXPECT_EQ(json.Finish().exit, 0);
}

}  // namespace
}  // namespace oxqel::test
