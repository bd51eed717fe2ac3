// Routes in the store and their text forms.
#include "route_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "link_wire.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "routerd/router_fixture.h"

namespace oxqel::link {
namespace {

constexpr RovNetId_ kOwn = {{10, 0, 0, 1, 1, 1}};

TEST(RouteTableTest, HostAndPortTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"plc1", true, "plc1", 47720},
        {"plc1:5000", true, "plc1", 5000},
        {"10.1.2.3:65535", true, "10.1.2.3", 65535},
        {"[::1]", true, "::1", 47720},
        {"[fe80::1]:80", true, "fe80::1", 80},
        {"::1", true, "::1", 47720},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"plc1:", false, "", 0},
        {"plc1:0", false, "", 0},
        {"plc1:65536", false, "", 0},
        {"plc1:8x", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[]:80", false, "", 0},
        {"::]", false, "", 0},
        {"pl c1", false, "", 0},
        {"[a]b]:80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        ASSERT_EQ(ParseHostPort(c.text, kDefaultPort, &host, &port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    std::string host;
    uint16_t port = 1;
    EXPECT_TRUE(ParseHostPort(std::string(kMaxHostName, 'h'), 1, &host, &port));
    EXPECT_FALSE(ParseHostPort(std::string(kMaxHostName + 1, 'h'), 1, &host, &port));
    EXPECT_TRUE(ParseHostPort("127.0.0.1:0", 1, &host, &port, true));
    EXPECT_EQ(port, 0);
    EXPECT_EQ(HostPortText("::1", 80), "[::1]:80");
    EXPECT_EQ(HostPortText("plc1", 80), "plc1:80");
}

TEST(RouteTableTest, NetIdTexts) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c :
         {Case{"10.0.0.2.1.1", true}, Case{"255.255.255.255.255.255", true},
          Case{"10.0.0.2.0.1", false}, Case{"10.0.0.2.1", false}, Case{"10.0.0.2.1.1.1", false},
          Case{"10.0.0.256.1.1", false}, Case{"10.0.0.2.1.1 ", false}, Case{"a.b.c.d.e.f", false},
          Case{"", false}}) {
        RovNetId_ id{};
        EXPECT_EQ(ParseRouteNetId(c.text, &id), c.ok) << c.text;
    }
    RovNetId_ id{};
    ASSERT_TRUE(ParseRouteNetId("1.2.3.4.5.6", &id));
    EXPECT_EQ(id, (RovNetId_{{1, 2, 3, 4, 5, 6}}));
}

class StoredRoutesTest : public ::testing::Test {
protected:
    void Put(const std::string& name, const RegValue* netId, const char* host,
             const RegValue* tls = nullptr) {
        RegKey key;
        ASSERT_TRUE(store.CreateKey(std::string(kRoutesKey) + "\\" + name, &key).ok());
        if (netId) {
            ASSERT_TRUE(store.SetValue(key, "NetId", *netId).ok());
        }
        if (host) {
            ASSERT_TRUE(store.SetValue(key, "Host", RegValue::String(host)).ok());
        }
        if (tls) {
            ASSERT_TRUE(store.SetValue(key, "Tls", *tls).ok());
        }
        store.CloseKey(key);
    }
    oxqel::test::TempFolder temp;
    SqliteRegistryStore store{temp.Path() + "/store.db"};
};

TEST_F(StoredRoutesTest, RoundTripAndUnusableRoutesLeftOutWithTheirReason) {
    std::vector<Route> routes;
    std::vector<std::string> problems;
    ASSERT_TRUE(LoadRoutes(store, kOwn, &routes, &problems).ok());
    EXPECT_TRUE(routes.empty());

    const Route b{"b", {{10, 0, 0, 2, 1, 1}}, "plc-b", 5000, true};
    ASSERT_TRUE(StoreRoute(store, b).ok());
    const RegValue six = RegValue::Binary("\x0a\x00\x00\x03\x01\x01", 6);
    const RegValue four = RegValue::Binary("\x0a\x00\x00\x03", 4);
    const RegValue invalid = RegValue::Binary("\x0a\x00\x00\x03\x00\x00", 6);
    const RegValue own = RegValue::Binary(kOwn.octets, 6);
    const RegValue twin = RegValue::Binary(b.netId.octets, 6);
    const RegValue word = RegValue::String("yes");
    Put("c", &six, "plc-c");
    Put("d-short", &four, "h");
    Put("e-invalid", &invalid, "h");
    Put("f-own", &own, "h");
    Put("g-twin", &twin, "h");
    Put("h-nohost", &six, nullptr);
    Put("i-badhost", &six, "h:0");
    Put("j-badtls", &six, "h", &word);
    Put("k-nonetid", nullptr, "h");
    ASSERT_TRUE(LoadRoutes(store, kOwn, &routes, &problems).ok());
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0], b);
    EXPECT_EQ(routes[1], (Route{"c", {{10, 0, 0, 3, 1, 1}}, "plc-c", kDefaultPort, false}));
    const std::vector<std::string> want = {
        "route d-short left out: NetId is not 6 bytes of binary data",
        "route e-invalid left out: NetId is not a valid net id",
        "route f-own left out: its net id is this node's own",
        "route g-twin left out: another route has its net id",
        "route h-nohost left out: Host \"\" is not host[:port]",
        "route i-badhost left out: Host \"h:0\" is not host[:port]",
        "route j-badtls left out: Tls is not a dword",
    };
    ASSERT_EQ(problems.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(problems[i], want[i]);
    EXPECT_EQ(problems.back().rfind("route k-nonetid left out: NetId: ", 0), 0u) << problems.back();

    ASSERT_TRUE(DeleteRoute(store, "b").ok());
    EXPECT_EQ(DeleteRoute(store, "b").code(), RegCode::kNotFound);
}

}  // namespace
}  // namespace oxqel::link
