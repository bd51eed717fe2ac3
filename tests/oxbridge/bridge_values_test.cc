// Values of the soft PLC through oxbridge and a real broker: their payloads as the typed client
// reads them, retained for those who come later; the statuses and the last will; on change
// nothing for a value that stands still; writes taken only for the names the configuration
// allows.
#include <oxqel/client.h>
#include <oxqel/error_codes.h>

#include <regex>

#include "bridge_fixture.h"

namespace oxqel::bridge::test {
namespace {

class BridgeValuesTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        ASSERT_TRUE(broker_.Start()) << broker_.Log();
        auto client = Client::Open();
        ASSERT_TRUE(client.ok()) << client.status().message();
        client_ = std::move(*client);
    }
    // The value of a name as the typed client reads it, as JSON.
    Json Read(const std::string& name) {
        auto v = client_->Read(name);
        EXPECT_TRUE(v.ok()) << name << ": " << v.status().message();
        return v.ok() ? Json::parse(v->ToJson()) : Json();
    }
    static bool Good(const Json& d) { return d.value("quality", "") == "good"; }

    std::unique_ptr<Client> client_;
};

TEST_F(BridgeValuesTest, ValuesArriveAsTheClientReadsThemRetainedWithTheStatuses) {
    const Json variables = {
        {{"names", {"MAIN.MESSAGE", "MAIN.AXIS", "MAIN.COUNTER"}}},
        {{"names", {"MAIN.MATRIX"}}, {"split", true}},
        {{"patterns", {"BASE.*"}}, {"mode", "cycle"}, {"cycle_ms", 100}},
    };
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    ASSERT_TRUE(bridge_.Start(Config(variables), "target 851: online")) << bridge_.Output();
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.MATRIX[3,4]")));
    ASSERT_TRUE(sub_.WaitFor(Topic("BASE.WORD")));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.AXIS")));

    // One who subscribes later gets every last value, retained.
    Subscriber later;
    ASSERT_TRUE(later.Connect(broker_.Port(), {"oxqel/#"}));
    auto message = later.WaitFor(Topic("MAIN.MESSAGE"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->retained);
    const Json doc = message->Document();
    EXPECT_EQ(doc["value"], Read("MAIN.MESSAGE"));
    EXPECT_TRUE(Good(doc));
    EXPECT_TRUE(std::regex_match(doc.value("ts", ""),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << doc;
    EXPECT_EQ(doc.size(), 3u) << doc;

    // A structure in one payload, its members in the declared order.
    auto axis = later.WaitFor(Topic("MAIN.AXIS"));
    ASSERT_TRUE(axis);
    const Json publishedAxis = axis->Document()["value"], readAxis = Read("MAIN.AXIS");
    std::vector<std::string> published, read;
    for (const auto& [k, v] : publishedAxis.items()) published.push_back(k);
    for (const auto& [k, v] : readAxis.items()) read.push_back(k);
    EXPECT_EQ(published, read);
    EXPECT_EQ(published.front(), "POS");
    EXPECT_EQ(publishedAxis["LIMITS"], readAxis["LIMITS"]);

    // Split: each element on its own topic, named as the table spells it; the array has none.
    for (const char* element : {"MAIN.MATRIX[1,1]", "MAIN.MATRIX[2,3]", "MAIN.MATRIX[3,4]"}) {
        auto m = later.WaitFor(Topic(element));
        ASSERT_TRUE(m) << element;
        EXPECT_TRUE(m->retained);
        EXPECT_EQ(m->Document()["value"], Read(element));
    }
    // Every symbol the pattern matches.
    auto symbols = client_->Symbols("BASE.*");
    ASSERT_TRUE(symbols.ok());
    ASSERT_EQ(symbols->size(), 13u);
    for (const SymbolInfo& s : *symbols) {
        auto m = later.WaitFor(Topic(s.name));
        ASSERT_TRUE(m) << s.name;
        EXPECT_EQ(m->Document()["value"], Read(s.name)) << s.name;
    }
    auto status = later.WaitFor("oxqel/$bridge/test-bridge");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->retained);
    EXPECT_EQ(status->Document()["status"], "online");
    auto target = later.WaitFor(Topic("$status"));
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->retained);
    EXPECT_EQ(target->Document()["status"], "online");

    // Live values are not marked retained; a cycle sends a constant again and again.
    const size_t mark = later.Count();
    auto live = later.WaitFor(Topic("MAIN.COUNTER"), mark);
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->retained);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(later.WaitFor(Topic("BASE.INT"), later.Count()));
    for (const Message& m : sub_.Messages()) EXPECT_NE(m.topic, Topic("MAIN.MATRIX"));

    // A bridge that ends says so on its status.
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
    auto offline = later.WaitFor("oxqel/$bridge/test-bridge",
                                 [](const Json& d) { return d["status"] == "offline"; });
    EXPECT_TRUE(offline);
}

TEST_F(BridgeValuesTest, OnChangeSendsNothingForAValueThatStandsStill) {
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    ASSERT_TRUE(bridge_.Start(Config({{{"names", {"MAIN.MESSAGE", "MAIN.COUNTER"}}}})));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.MESSAGE")));
    const auto count = [&](const std::string& topic) {
        size_t n = 0;
        for (const Message& m : sub_.Messages()) n += m.topic == topic;
        return n;
    };
    // Fifty changes of the counter while the message stands still: 500 ms of the PLC's task.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), sub_.Count()));
    EXPECT_EQ(count(Topic("MAIN.MESSAGE")), 1u);
    ASSERT_TRUE(client_->Write("MAIN.MESSAGE", "changed").ok());
    auto changed =
        sub_.WaitFor(Topic("MAIN.MESSAGE"), [](const Json& d) { return d["value"] == "changed"; });
    ASSERT_TRUE(changed);
    EXPECT_TRUE(Good(changed->Document()));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER"), sub_.Count()));
    EXPECT_EQ(count(Topic("MAIN.MESSAGE")), 2u);
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
}

TEST_F(BridgeValuesTest, WritesAreTakenOnlyForTheNamesTheConfigurationAllows) {
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));
    // A set message the broker kept from before the bridge came: never written.
    ASSERT_TRUE(sub_.Publish(Topic("MAIN.MESSAGE/set"), "\"kept\"", true));
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.MESSAGE/set")));
    const Json writable = {"MAIN.MESSAGE", "MAIN.AXIS.*", "MAIN.MATRIX\\[1,*\\]"};
    ASSERT_TRUE(
        bridge_.Start(Config({{{"names", {"MAIN.MESSAGE"}}}}, writable), "target 851: online"));
    auto kept = sub_.WaitFor(Topic("MAIN.MESSAGE/set/result"));
    ASSERT_TRUE(kept) << bridge_.Output() << broker_.Log();
    EXPECT_EQ(kept->Document()["code"], kQelErrInvalidParamAtServiceCall);
    EXPECT_NE(kept->Document().value("detail", "").find("retained"), std::string::npos)
        << kept->payload;
    EXPECT_EQ(Read("MAIN.MESSAGE"), "hello");
    ASSERT_TRUE(sub_.Publish(Topic("MAIN.MESSAGE/set"), "", true));  // the broker forgets it

    struct Case {
        std::string level;
        std::string payload;
        uint32_t code;
        std::string detail;  // a part of it
    };
    const Case cases[] = {
        {"MAIN.MESSAGE", "\"from mqtt\"", 0, ""},
        {"MAIN.AXIS.VELO", "12.5", 0, ""},
        {"MAIN.MATRIX[1,2]", "-7", 0, ""},
        {"MAIN.COUNTER", "5", kQelErrAccessDenied,
         "MAIN.COUNTER may not be written: it matches no writable pattern"},
        {"MAIN.MATRIX[2,1]", "5", kQelErrAccessDenied, "matches no writable pattern"},
        // A whole structure only where its own name matches, not because its members would.
        {"MAIN.AXIS", "{\"VELO\": 3}", kQelErrAccessDenied, "matches no writable pattern"},
        {"MAIN.AXIS.VELO", "\"fast\"", kQelErrInvalidParamAtServiceCall, "does not parse as LREAL"},
        {"MAIN.MESSAGE", "not json", kQelErrInvalidParamAtServiceCall, "not JSON"},
        {"MAIN.MESSAGE", "\"a text longer than twenty bytes\"", kQelErrInvalidParamAtServiceCall,
         "STRING(20)"},
        {"MAIN.AXIS.NOPE", "1", kQelErrSymbolNotFound, ""},
        {"MAIN%G1", "1", kQelErrInvalidParamAtServiceCall, "'%' without two hex digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level + " = " + c.payload);
        const size_t mark = sub_.Count();
        ASSERT_TRUE(sub_.Publish(Topic(c.level + "/set"), c.payload));
        auto result = sub_.WaitFor(Topic(c.level + "/set/result"), mark);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->retained);
        const Json d = result->Document();
        EXPECT_EQ(d["code"], c.code) << result->payload;
        EXPECT_NE(d.value("text", "").find(c.code == 0 ? "no error" : ""), std::string::npos)
            << result->payload;
        EXPECT_NE(d.value("detail", "").find(c.detail), std::string::npos) << result->payload;
    }
    EXPECT_EQ(Read("MAIN.MESSAGE"), "from mqtt");
    EXPECT_EQ(std::abs(Read("MAIN.AXIS.VELO").get<double>()),
              12.5);  // the axis turns at its limits
    EXPECT_EQ(Read("MAIN.MATRIX[1,2]"), -7);
    EXPECT_EQ(Read("MAIN.MATRIX[2,1]"), 21);
    EXPECT_EQ(bridge_.Stop(), 0) << bridge_.Output();
}

}  // namespace
}  // namespace oxqel::bridge::test
