// What goes away and comes back: the broker (killed and started again, without persistence: the
// bridge gives it every last value again, the changes held meanwhile, and counts what did not fit
// its queue; or not there yet when the bridge starts), the soft PLC and the router (values stale,
// the target's status saying which, then good again).
#include <oxqel/client.h>

#include <map>

#include "bridge_fixture.h"

namespace oxqel::bridge::test {
namespace {

class BridgeRestartTest : public BridgeTest {
protected:
    static auto Quality(const std::string& quality) {
        return [quality](const Json& d) { return d.value("quality", "") == quality; };
    }
    static auto Status(const std::string& status) {
        return [status](const Json& d) { return d.value("status", "") == status; };
    }
};

TEST_F(BridgeRestartTest, ABrokerThatRestartsGetsEveryLastValueAndWhatChangedSaveWhatIsCounted) {
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    auto client = Client::Open();
    ASSERT_TRUE(client.ok()) << client.status().message();
    auto symbols = (*client)->Symbols("BASE.*");
    ASSERT_TRUE(symbols.ok());
    std::vector<std::string> names;
    for (const SymbolInfo& s : *symbols) names.push_back(s.name);
    ASSERT_EQ(names.size(), 13u);
    Json config = Config({{{"patterns", {"BASE.*"}}}});  // constants of the PLC, on change
    config["queue_limit"] = 5;
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    ASSERT_TRUE(bridge_.Start(config, "target 851: online"));
    for (const std::string& n : names) ASSERT_TRUE(sub_.WaitFor(Topic(n))) << n;

    broker_.Kill();
    ASSERT_TRUE(bridge_.WaitForLine("lost the broker"));
    // Eight changes while the broker is away, in a queue of five.
    constexpr int kChanged = 8;
    for (int i = 0; i < kChanged; ++i)
        ASSERT_TRUE((*client)->Write(names[i], 10 + i).ok()) << names[i];
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    ASSERT_TRUE(bridge_.WaitForLine("connected to the broker at 127.0.0.1:" +
                                    std::to_string(broker_.Port()) + " as test-bridge again"));

    // A new broker knows nothing: the bridge gives it every topic again, each with its newest
    // value; the changes that did not find room in the queue are counted.
    Subscriber after;
    ASSERT_TRUE(after.Connect(broker_.Port(), {"oxqel/#"}));
    int arrived = 0;
    int64_t dropped = -1;
    const bool settled = WaitUntil([&] {
        std::map<std::string, Json> last;
        for (const Message& m : after.Messages()) last[m.topic] = m.Document();
        const auto status = last.find("oxqel/$bridge/test-bridge");
        dropped = status == last.end() ? -1 : status->second.value("dropped", int64_t{-1});
        arrived = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const auto m = last.find(Topic(names[i]));
            if (m == last.end() || m->second.value("quality", "") != "good") return false;
            arrived +=
                static_cast<int>(i) < kChanged && m->second["value"] == 10 + static_cast<int>(i);
        }
        return arrived == kChanged && dropped >= 0;
    });
    EXPECT_TRUE(settled) << "arrived " << arrived << ", dropped " << dropped << "\n"
                         << bridge_.Output();
    EXPECT_EQ(dropped, kChanged - 5);  // the queue held five of the eight
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
}

TEST_F(BridgeRestartTest, ABridgeStartedBeforeItsBrokerPublishesOnceTheBrokerIsThere) {
    ASSERT_TRUE(bridge_.Start(Config({{{"names", {"MAIN.MESSAGE"}}}}),
                              "cannot reach the broker at 127.0.0.1:"));
    ASSERT_TRUE(bridge_.WaitForLine("target 851: online"));
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    ASSERT_TRUE(bridge_.WaitForLine("connected to the broker")) << bridge_.Output();
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    auto m = sub_.WaitFor(Topic("MAIN.MESSAGE"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Document()["value"], "hello");
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
}

TEST_F(BridgeRestartTest, ValuesGoStaleWhileTheSoftPlcRestartsAndComeBackGood) {
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    ASSERT_TRUE(bridge_.Start(Config({{{"names", {"MAIN.MESSAGE", "MAIN.COUNTER"}}}}),
                              "target 851: online"));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.MESSAGE"), Quality("good")));

    size_t mark = sub_.Count();
    ASSERT_EQ(plc_.Stop(), 0);
    ASSERT_TRUE(sub_.WaitFor(Topic("$status"), Status("server gone"), mark));
    auto stale = sub_.WaitFor(Topic("MAIN.MESSAGE"), Quality("stale"), mark);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->Document()["value"], "hello");  // the last value, marked stale
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), Quality("stale"), mark));

    mark = sub_.Count();
    ASSERT_TRUE(plc_.Start(folder_.Path())) << plc_.Output();
    ASSERT_TRUE(sub_.WaitFor(Topic("$status"), Status("online"), mark));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.MESSAGE"), Quality("good"), mark));  // a constant too
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), Quality("good"), mark));
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
}

TEST_F(BridgeRestartTest, ValuesGoStaleWhileTheRouterRestartsAndComeBackGood) {
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    ASSERT_TRUE(bridge_.Start(Config({{{"names", {"MAIN.COUNTER"}}}}), "target 851: online"));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), Quality("good")));

    size_t mark = sub_.Count();
    ASSERT_EQ(router_->Stop(), 0);
    ASSERT_TRUE(sub_.WaitFor(Topic("$status"), Status("router gone"), mark));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), Quality("stale"), mark));

    mark = sub_.Count();
    ASSERT_TRUE(router_->Start());  // the soft PLC registers again by itself
    ASSERT_TRUE(sub_.WaitFor(Topic("$status"), Status("online"), mark));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), Quality("good"), mark));
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
}

}  // namespace
}  // namespace oxqel::bridge::test
