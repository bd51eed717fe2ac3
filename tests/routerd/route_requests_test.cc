// The route requests of oxrouter ctl, served by the links of a router in this process: who may
// make them, the records refused, and the table they leave.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>

#include <cerrno>
#include <cstring>

#include "engine.h"
#include "link_wire.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "remote_links.h"
#include "routerd/router_fixture.h"

namespace oxqel::link {
namespace {

constexpr RovNetId_ kOwn = {{10, 0, 0, 1, 1, 1}};
constexpr RovNetId_ kB = {{10, 0, 0, 2, 1, 1}};

class RouteRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        router::EngineConfig config;
        config.netId = kOwn;
        engine = std::make_unique<router::Engine>(config);
        links =
            std::make_unique<RemoteLinks>(LinkOptions{}, store, kOwn, budget,
                                          [this](const std::string& line) { log.push_back(line); });
        links->Attach(*engine);
        engine->SetRemoteNodes(links.get());
        std::string why;
        ASSERT_TRUE(links->Open(&why)) << why;
    }
    uint32_t Add(const RouteRecord& record, bool owner = true, size_t size = kRouteRecordSize) {
        uint8_t in[kRouteRecordSize] = {};
        (void)StoreRouteRecord(in, record);
        uint32_t outSize = 0;
        return links->Request(router::PeerInfo{0, 0, 0, owner}, wire::kIoCtlRouteAdd, in,
                              static_cast<uint32_t>(size), nullptr, 0, &outSize);
    }
    uint32_t Remove(const std::string& name, bool owner = true) {
        uint8_t in[kRouteNameField] = {};
        std::memcpy(in, name.data(), name.size());
        uint32_t outSize = 0;
        return links->Request(router::PeerInfo{0, 0, 0, owner}, wire::kIoCtlRouteRemove, in,
                              sizeof in, nullptr, 0, &outSize);
    }
    LinksStatus Status() {
        std::vector<uint8_t> out(LinksStatusSize(8));
        uint32_t outSize = 0;
        EXPECT_EQ(links->Request(router::PeerInfo{}, wire::kIoCtlLinks, nullptr, 0, out.data(),
                                 static_cast<uint32_t>(out.size()), &outSize),
                  0u);
        LinksStatus status;
        EXPECT_TRUE(LoadLinksStatus(out.data(), outSize, &status));
        return status;
    }

    oxqel::test::TempFolder temp;
    SqliteRegistryStore store{temp.Path() + "/store.db"};
    uint64_t held = 0;
    router::InputBudget budget{1u << 20, held};
    std::unique_ptr<router::Engine> engine;
    std::unique_ptr<RemoteLinks> links;
    std::vector<std::string> log;
};

TEST_F(RouteRequestsTest, AddAndRemoveAreCheckedStoredAndInEffectAtOnce) {
    const RouteRecord good{false, kB, "b", "127.0.0.1:1"};
    struct Case {
        const char* name;
        RouteRecord record;
        bool owner;
        size_t size;
        uint32_t want;
    };
    const Case cases[] = {
        {"not the owner", good, false, kRouteRecordSize, EPERM},
        {"a short record", good, true, kRouteRecordSize - 1, EINVAL},
        {"a bad name", {false, kB, "b c", "h"}, true, kRouteRecordSize, EINVAL},
        {"no name", {false, kB, "", "h"}, true, kRouteRecordSize, EINVAL},
        {"an invalid net id",
         {false, RovNetId_{{10, 0, 0, 2, 0, 0}}, "b", "h"},
         true,
         kRouteRecordSize,
         EINVAL},
        {"the own net id", {false, kOwn, "b", "h"}, true, kRouteRecordSize, EINVAL},
        {"a bad host", {false, kB, "b", "h:x"}, true, kRouteRecordSize, EINVAL},
        {"a good route", good, true, kRouteRecordSize, 0},
        {"the same again", good, true, kRouteRecordSize, 0},
        {"its net id under another name", {false, kB, "twin", "h"}, true, kRouteRecordSize, EEXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(Add(c.record, c.owner, c.size), c.want) << c.name;

    LinksStatus status = Status();
    ASSERT_EQ(status.routes.size(), 1u);
    EXPECT_EQ(status.routes[0].name, "b");
    EXPECT_EQ(status.routes[0].netId, kB);
    EXPECT_EQ(status.routes[0].host, "127.0.0.1:1");
    std::vector<Route> stored;
    std::vector<std::string> problems;
    ASSERT_TRUE(LoadRoutes(store, kOwn, &stored, &problems).ok());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (Route{"b", kB, "127.0.0.1", 1, false}));

    EXPECT_EQ(Remove("b", false), uint32_t(EPERM));
    EXPECT_EQ(Remove("nothing"), uint32_t(ENOENT));
    EXPECT_EQ(Remove("b"), 0u);
    EXPECT_TRUE(Status().routes.empty());

    // Without a route, and with a route but no link, messages for b hear why at once.
    uint8_t message[32] = {};
    std::memcpy(message, kB.octets, 6);
    EXPECT_EQ(links->Forward(message, sizeof message), kRovErrTargetMachineNotFound);
    ASSERT_EQ(Add(good), 0u);
    EXPECT_EQ(links->Forward(message, sizeof message), kRovErrNoLinkToNode);
    EXPECT_EQ(Status().routes[0].counters.notSentDown, 1u);
}

}  // namespace
}  // namespace oxqel::link
