#include <oxqel/driver_control.h>

#include <cerrno>
#include <new>

#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "router/drv_iface.h"
#include "router/service_manager.h"

namespace {

// The variant for a named driver or service: the service variant for a service of its own
// process, else the device variant.
CDrvIFace* ChooseByService(CDrvControl& control, const CString& name) {
    // Without a name there is nothing to look up, so the service manager is not asked.
    if (name.IsEmpty()) return new CWNtDrvIFace;
    CString displayName, filePath;
    uint32_t startType = 0, serviceType = 0;
    // The control is still being constructed and its iface must be null here, which sends the
    // query to the service manager. A failed query ends in the device variant, as does any other
    // service type.
    if (control.ReadServerConfig(name, displayName, filePath, startType, serviceType) &&
        serviceType == oxqel::kServiceOwnProcess) {
        return new CWNtSrvIFace;
    }
    return new CWNtDrvIFace;
}

// A constructor does not fail: without memory for the variant, iface stays null and every
// operation answers ENOMEM.
template <typename F>
CDrvIFace* Made(F&& choose) {
    try {
        return choose();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Runs an operation on the variant; allocation failures come back as ENOMEM, never as an
// exception out of the library.
template <typename F>
uint32_t Forward(CDrvIFace* iface, F&& op) {
    if (!iface) return ENOMEM;
    try {
        return op(*iface);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// The same for the operations that answer 1 for success and 0 otherwise.
template <typename F>
int ForwardFlag(CDrvIFace* iface, F&& op) {
    if (!iface) return 0;
    try {
        return op(*iface);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

CDrvControl::CDrvControl() {
    iface = Made([]() -> CDrvIFace* {
        if (oxqel::ReadRuntimeSwitch() == 1) return new CWin32DrvIFace;
        return new CWNtDrvIFace;
    });
}

CDrvControl::CDrvControl(CString name) {
    iface = Made([&] {
        drvName = name;
        return ChooseByService(*this, name);
    });
}

CDrvControl::CDrvControl(const CString& name, bool routerManaged) {
    iface = Made([&]() -> CDrvIFace* {
        drvName = name;
        if (!name.IsEmpty() && routerManaged) return new COxDrvIFace;
        return ChooseByService(*this, name);
    });
}

CDrvControl::~CDrvControl() {
    delete iface;
    iface = nullptr;
}

uint32_t CDrvControl::StartDrv(const char* path, int overlapped) {
    return Forward(iface, [&](CDrvIFace& i) { return i.StartDrv(path, overlapped); });
}
uint32_t CDrvControl::LoadDrv(const char* path, int overlapped) {
    return Forward(iface, [&](CDrvIFace& i) { return i.LoadDrv(path, overlapped); });
}
uint32_t CDrvControl::InstallDrv(const char* path) {
    return Forward(iface, [&](CDrvIFace& i) { return i.InstallDrv(path); });
}
uint32_t CDrvControl::OpenDrv(const char* name, int overlapped) {
    return Forward(iface, [&](CDrvIFace& i) { return i.OpenDrv(name, overlapped); });
}
uint32_t CDrvControl::UnloadDrv() {
    return Forward(iface, [](CDrvIFace& i) { return i.UnloadDrv(); });
}
uint32_t CDrvControl::RemoveDrv(const char* path) {
    return Forward(iface, [&](CDrvIFace& i) { return i.RemoveDrv(path); });
}
uint32_t CDrvControl::CloseDrv() {
    return Forward(iface, [](CDrvIFace& i) { return i.CloseDrv(); });
}
uint32_t CDrvControl::StopDrv() {
    return Forward(iface, [](CDrvIFace& i) { return i.StopDrv(); });
}

uint32_t CDrvControl::Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    return Forward(iface, [&](CDrvIFace& i) { return i.Read(buf, size, done, ov); });
}
uint32_t CDrvControl::Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    return Forward(iface, [&](CDrvIFace& i) { return i.Write(buf, size, done, ov); });
}
uint32_t CDrvControl::IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                                uint32_t* done, OVERLAPPED* ov) {
    return Forward(
        iface, [&](CDrvIFace& i) { return i.IoControl(code, in, inSize, out, outSize, done, ov); });
}
uint32_t CDrvControl::CancelIo() {
    return Forward(iface, [](CDrvIFace& i) { return i.CancelIo(); });
}

// 1, unless there is no memory for the text.
int CDrvControl::GetFileExt(CString& ext) {
    return ForwardFlag(iface, [&](CDrvIFace& i) {
        (void)i.GetFileExt(ext);
        return 1;
    });
}

int CDrvControl::GetDrvState(int32_t& state) {
    return ForwardFlag(iface, [&](CDrvIFace& i) { return i.GetDrvState(state) ? 1 : 0; });
}

// Without a variant the operation is not complete: 0.
uint32_t CDrvControl::GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) {
    return static_cast<uint32_t>(ForwardFlag(iface, [&](CDrvIFace& i) {
        return static_cast<int>(i.GetOverlappedResult(ov, done, wait));
    }));
}

// During construction there is no variant yet: the service manager is asked directly.
int CDrvControl::ReadServerConfig(CString name, CString& displayName, CString& filePath,
                                  uint32_t& startType, uint32_t& serviceType) {
    try {
        if (iface)
            return iface->ReadServerConfig(name, displayName, filePath, startType, serviceType);
        return oxqel::QueryServiceManagerConfig(name, displayName, filePath, startType,
                                                serviceType);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

uint32_t CDrvControl::OpenRouter(int overlapped) {
    return Forward(
        iface, [&](CDrvIFace& i) { return i.OpenDrv(i.GetRouterName().GetString(), overlapped); });
}

// Natively 64-bit processes send the 4-byte form.
uint32_t CDrvControl::RegisterDrv(void* in) {
    uint8_t out[2] = {};
    uint32_t done = 0;
    const uint32_t error =
        IoControl(static_cast<int>(oxqel::wire::kIoRegisterDriver), in, 4, out, 2, &done, nullptr);
    if (error == 0) regResult = oxqel::le::Load16(out);
    return error;
}

uint32_t CDrvControl::UnRegisterDrv() {
    uint32_t done = 0;
    return IoControl(static_cast<int>(oxqel::wire::kIoUnregisterDriver), nullptr, 0, nullptr, 0,
                     &done, nullptr);
}

uint32_t CDrvControl::ShutDownDrv() {
    // Zeroed because the return value comes from this reply and not from IoControl's error: a
    // request that fails without writing a reply is decoded from four zero bytes.
    uint8_t out[4] = {};
    uint32_t done = 0;
    (void)IoControl(static_cast<int>(oxqel::wire::kIoShutDown), nullptr, 0, out, 4, &done, nullptr);
    return oxqel::le::Load32(out);
}

// Only kind 2 sets the router-managed flag, which together with a name selects COxDrvIFace; other
// kinds go through ChooseByService.
CDrvControl2::CDrvControl2(CString name, uint32_t kind) : CDrvControl(name, kind == 2) {}

CDrvControl2::~CDrvControl2() = default;
