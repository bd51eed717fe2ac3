#include <gtest/gtest.h>
#include <oxqel/driver_control.h>
#include <oxqel/error_codes.h>

#include <cerrno>
#include <typeinfo>

#include "oxqel/internal/config_key.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "router/drv_iface.h"
#include "router/service_manager.h"
#include "routerd/router_fixture.h"

namespace oxqel::test {
namespace {

class DrvControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument makes setenv replace the value left by an earlier test in the same
        // process.
        setenv("OX_REGISTRY_FILE", (temp.Path() + "/store.db").c_str(), 1);
        setenv("OX_DEVICE_DIR", (temp.Path() + "/dev").c_str(), 1);
    }
    TempFolder temp;
};

TEST_F(DrvControlTest, ChoosesTheVariant) {
    // typeid of the dereferenced pointer gives the dynamic type, and the temporary control lives
    // until the whole expression is done, so iface is still valid here.
    EXPECT_EQ(typeid(*CDrvControl().iface), typeid(CWNtDrvIFace));
    EXPECT_EQ(typeid(*CDrvControl(CString()).iface), typeid(CWNtDrvIFace));
    // A name without a matching service falls back to the same variant as no name at all.
    EXPECT_EQ(typeid(*CDrvControl(CString(L"NotInstalled")).iface), typeid(CWNtDrvIFace));

    ServiceConfig own;
    own.type = kServiceOwnProcess;
    ASSERT_EQ(ServiceManager::Create("Logger", own), 0u);
    EXPECT_EQ(typeid(*CDrvControl(CString(L"Logger")).iface), typeid(CWNtSrvIFace));
    EXPECT_EQ(typeid(*CDrvControl2(CString(L"Logger"), 1).iface), typeid(CWNtSrvIFace));
    // The number 2 overrides the service lookup, but only together with a name: the empty name
    // below still gives the device variant.
    EXPECT_EQ(typeid(*CDrvControl2(CString(L"Logger"), 2).iface), typeid(COxDrvIFace));
    EXPECT_EQ(typeid(*CDrvControl2(CString(), 2).iface), typeid(CWNtDrvIFace));

    ConfigKey system;
    ASSERT_TRUE(system.Create(kSystemKey));
    ASSERT_TRUE(system.WriteDword("OxQelWin32", 1));
    EXPECT_EQ(typeid(*CDrvControl().iface), typeid(CWin32DrvIFace));
    // A stored 0 counts as off, just like a missing value.
    ASSERT_TRUE(system.WriteDword("OxQelWin32", 0));
    EXPECT_EQ(typeid(*CDrvControl().iface), typeid(CWNtDrvIFace)) << "the switch is read each time";
}

TEST_F(DrvControlTest, SplitsDriverNames) {
    CWNtDrvIFace iface;
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {{"C:\\drv\\Router.sys", "Router"},
                 {"Router", "Router"},
                 {"a.b.c", "a.b"},
                 {"x\\", ""},
                 {nullptr, ""}};
    for (const Case& k : cases) {
        CStringA name;
        iface.SplitDrvName(k.path, &name);
        EXPECT_EQ(name, k.name) << (k.path ? k.path : "null");
    }
}

TEST_F(DrvControlTest, FixedAnswersOfTheControl) {
    CDrvControl control;
    CString ext;
    EXPECT_EQ(control.GetFileExt(ext), 1);
    EXPECT_EQ(ext, L"sys");
    EXPECT_EQ(control.ShutDownDrv(), 0u) << "no router: the request fails, its output stays 0";
    // The device folder holds no router, so opening it reports the plain errno value.
    EXPECT_EQ(control.OpenRouter(0), uint32_t{ENOENT});
}

TEST_F(DrvControlTest, ServiceVariantMapsRequestsToControlCodes) {
    ServiceConfig own;
    own.type = kServiceOwnProcess;
    ASSERT_EQ(ServiceManager::Create("Svc", own), 0u);
    CWNtSrvIFace iface;
    ASSERT_EQ(iface.OpenDrv("Svc", 0), 0u);
    uint8_t in[8] = {}, out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(iface.IoControl(0x222296, in, 8, out, 4, nullptr, nullptr), kWinErrInvalidParameter);
    EXPECT_EQ(out[0], 0xFF) << "nothing written";
    EXPECT_EQ(iface.IoControl(0x222296, in, 4, out, 4, nullptr, nullptr), 0u);
    EXPECT_EQ(le::Load32(out), 0x10003u);
    EXPECT_EQ(iface.IoControl(0x222256, nullptr, 0, out, 4, nullptr, nullptr), 0u);
    EXPECT_EQ(le::Load32(out), 0u);
    EXPECT_EQ(iface.IoControl(0x123, nullptr, 0, nullptr, 0, nullptr, nullptr), 1u);
    EXPECT_EQ(iface.IoControl(0x222206, nullptr, 0, nullptr, 0, nullptr, nullptr),
              uint32_t{ENOTCONN})
        << "a control code needs a running service";
    ASSERT_EQ(ServiceManager::Start("Svc"), 0u);
    for (int code : {0x222206, 0x22220E, 0x222226, 0x222242}) {
        EXPECT_EQ(iface.IoControl(code, nullptr, 0, nullptr, 0, nullptr, nullptr), 0u) << code;
    }
    EXPECT_EQ(iface.GetOverlappedResult(nullptr, nullptr, 0), 1u);
}

TEST_F(DrvControlTest, DeviceVariantManagesItsService) {
    CWNtDrvIFace iface;
    ASSERT_EQ(iface.InstallDrv("C:\\drivers\\Motion.sys"), 0u);
    EXPECT_EQ(iface.drvName, "Motion");
    EXPECT_EQ(iface.state, kDrvInstalled);
    ServiceConfig config;
    ASSERT_EQ(ServiceManager::QueryConfig("Motion", &config), 0u);
    EXPECT_EQ(config.type, kServiceKernelDriver);
    EXPECT_EQ(config.startType, kServiceAutoStart);
    EXPECT_EQ(config.imagePath, "C:\\drivers\\Motion.sys");
    EXPECT_EQ(config.group, "file system");
    ASSERT_EQ(iface.InstallDrv("C:\\drivers\\Motion.sys"), 0u)
        << "an existing service is made anew";

    CString displayName, filePath;
    uint32_t startType = 0, serviceType = 0;
    ASSERT_EQ(
        iface.ReadServerConfig(CString(L"Motion"), displayName, filePath, startType, serviceType),
        1);
    EXPECT_EQ(displayName, L"Motion");
    EXPECT_EQ(serviceType, kServiceKernelDriver);
    EXPECT_EQ(iface.StartDrv("Motion", 0), uint32_t{ENOENT})
        << "started, but no device of that name";
    int32_t state = 0;
    ASSERT_EQ(iface.GetDrvState(state), 1);
    EXPECT_EQ(state, static_cast<int32_t>(kServiceRunning));
    EXPECT_EQ(iface.RemoveDrv("C:\\drivers\\Motion.sys"), 0u);
    EXPECT_FALSE(ServiceManager::Exists("Motion"));
    EXPECT_EQ(
        iface.ReadServerConfig(CString(L"Motion"), displayName, filePath, startType, serviceType),
        0);
}

TEST_F(DrvControlTest, RuntimeVariantWithoutItsLibrary) {
    CWin32DrvIFace iface;
    uint8_t buf[8];
    uint32_t done = 0;
    EXPECT_EQ(iface.Read(buf, 8, &done, nullptr), 0xFFFFFFFFu) << "before OpenDrv";
    ConfigKey system;
    ASSERT_TRUE(system.Create(kSystemKey));
    // Points the runtime at a folder that does not exist, so OpenDrv has no library to load.
    ASSERT_TRUE(system.WriteString("OxQelWin32Path", CStringA((temp.Path() + "/nothing").c_str())));
    EXPECT_EQ(iface.OpenDrv(nullptr, 1), kWinErrGenericFailure);
    EXPECT_EQ(iface.GetRouterName(), "OxQelW32");
}

TEST_F(DrvControlTest, RouterManagedDrivers) {
    ASSERT_EQ(OrxRegWriteLocalMachineId(RovNetId_{{10, 0, 0, 1, 1, 1}}), 1);
    RouterProcess router(temp.Path());
    ASSERT_TRUE(router.Start());
    CDrvControl2 control(CString(L"Axis"), 2);
    auto* iface = dynamic_cast<COxDrvIFace*>(control.iface);
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(control.OpenDrv("Axis", 0), 0u);
    const intptr_t id = iface->handle;
    EXPECT_NE(id, 0);
    EXPECT_NE(id, kInvalidDrvHandle);
    EXPECT_EQ(control.OpenDrv("Axis", 0), 0u);
    EXPECT_EQ(iface->handle, id) << "a held driver is not loaded again";
    uint8_t in[4] = {1, 2, 3, 4};
    EXPECT_EQ(control.IoControl(0x100, in, 4, nullptr, 0, nullptr, nullptr), uint32_t{EOPNOTSUPP});
    EXPECT_EQ(control.CloseDrv(), 0u);
    EXPECT_EQ(iface->handle, kInvalidDrvHandle);
    EXPECT_EQ(control.CloseDrv(), uint32_t{ENODEV});

    COxDrvIFace direct;
    EXPECT_EQ(direct.LoadViaRouter("Axis"), 0u) << "the router device opens on first use";
    EXPECT_NE(direct.handle, 0);

    CString displayName, filePath;
    uint32_t startType = 0, serviceType = 0;
    ASSERT_EQ(
        control.ReadServerConfig(CString(L"Axis"), displayName, filePath, startType, serviceType),
        1);
    EXPECT_EQ(displayName, L"ORlix Axis Server");
    EXPECT_EQ(startType, 3u);
    EXPECT_EQ(serviceType, 11u);
}

TEST_F(DrvControlTest, RequestsOfTheControlReachTheRouter) {
    ASSERT_EQ(OrxRegWriteLocalMachineId(RovNetId_{{10, 0, 0, 1, 1, 1}}), 1);
    RouterProcess router(temp.Path());
    ASSERT_TRUE(router.Start());
    CDrvControl control;
    ASSERT_EQ(control.OpenRouter(0), 0u);
    uint32_t value = 5;
    EXPECT_EQ(control.RegisterDrv(&value), 0u);
    EXPECT_EQ(control.regResult, 0);
    EXPECT_EQ(control.UnRegisterDrv(), 0u);
    EXPECT_EQ(control.ShutDownDrv(), 0u);
    uint8_t id[6];
    uint32_t done = 0;
    ASSERT_EQ(
        control.IoControl(static_cast<int>(wire::kIoNetId), nullptr, 0, id, 6, &done, nullptr), 0u);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(id[0], 10);
}

}  // namespace
}  // namespace oxqel::test
