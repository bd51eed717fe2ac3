// The soft PLC and a watch of oxqel through a restart of the router: both register again by
// themselves, the watch's notification is registered again, and values flow on.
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
    for (size_t at = text.find(from); at != std::string::npos; ++n) at = text.find("MAIN.COUNTER = ", at + 1);
    return n == 0 ? 0 : n - 1;
}

TEST_F(SoftPlcReconnectTest, TheSoftPlcAndAWatchGoOnOnceTheRouterIsBack) {
    OxqelProcess watch(folder_.Path(), {"watch", "MAIN.COUNTER", "--cycle", "20"});
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(WaitUntil([&] { return watch.Output().find("MAIN.COUNTER = ") != std::string::npos; }));
    router_->Kill();
    ASSERT_TRUE(router_->Start());
    ASSERT_TRUE(WaitUntil([&] { return watch.Output().find("MAIN.COUNTER: registered again\n") != std::string::npos; }))
        << watch.Output();
    EXPECT_TRUE(WaitUntil([&] { return ValuesAfter(watch.Output(), "MAIN.COUNTER: registered again") >= 2; }))
        << watch.Output();
    EXPECT_EQ(Run({"state"}).exit, 0) << "the soft PLC serves at its port again";
    watch.Signal(SIGINT);
    const OxqelRun r = watch.Finish();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace oxqel::test
