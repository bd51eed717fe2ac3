#include "router/service_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "routerd/router_fixture.h"

namespace oxqel {
namespace {

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("OX_REGISTRY_FILE", (temp.Path() + "/store.db").c_str(), 1); }
    test::TempFolder temp;
};

TEST_F(ServiceManagerTest, ServiceLifeCycle) {
    ServiceConfig config;
    config.type = kServiceOwnProcess;
    config.startType = 3;
    config.imagePath = "/opt/orlix/bin/svc";
    config.displayName = "A Service";
    config.group = "g";
    EXPECT_FALSE(ServiceManager::Exists("Svc"));
    ASSERT_EQ(ServiceManager::Create("Svc", config), 0u);
    EXPECT_EQ(ServiceManager::Create("Svc", config), uint32_t{EEXIST});
    ServiceConfig read;
    ASSERT_EQ(ServiceManager::QueryConfig("svc", &read), 0u) << "names compare without case";
    EXPECT_EQ(read.type, kServiceOwnProcess);
    EXPECT_EQ(read.startType, 3u);
    EXPECT_EQ(read.imagePath, config.imagePath);
    EXPECT_EQ(read.displayName, config.displayName);
    uint32_t state = 0;
    ASSERT_EQ(ServiceManager::QueryState("Svc", &state), 0u);
    EXPECT_EQ(state, kServiceStopped);

    struct Step {
        uint32_t (*act)();
        uint32_t result;
        uint32_t state;
    } steps[] = {
        {[] { return ServiceManager::Control("Svc", kControlInterrogate); }, ENOTCONN,
         kServiceStopped},
        {[] { return ServiceManager::Start("Svc"); }, 0, kServiceRunning},
        {[] { return ServiceManager::Start("Svc"); }, EALREADY, kServiceRunning},
        {[] { return ServiceManager::Control("Svc", 128); }, 0, kServiceRunning},
        {[] { return ServiceManager::Control("Svc", 77); }, EINVAL, kServiceRunning},
        {[] { return ServiceManager::Control("Svc", kControlStop); }, 0, kServiceStopped},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.act(), s.result);
        ASSERT_EQ(ServiceManager::QueryState("Svc", &state), 0u);
        EXPECT_EQ(state, s.state);
    }
    EXPECT_EQ(ServiceManager::Delete("Svc"), 0u);
    EXPECT_EQ(ServiceManager::Delete("Svc"), uint32_t{ENOENT});
    EXPECT_EQ(ServiceManager::Start("Svc"), uint32_t{ENOENT});
}

TEST_F(ServiceManagerTest, NamesThatWouldLeaveTheServicesKeyAreRefused) {
    ServiceConfig config;
    EXPECT_EQ(ServiceManager::Create("..\\Other", config), uint32_t{EINVAL});
    EXPECT_EQ(ServiceManager::Create("", config), uint32_t{EINVAL});
    EXPECT_FALSE(ServiceManager::Exists("a\\b"));
}

}  // namespace
}  // namespace oxqel
