/*
 * Passes driver calls on to one variant object, iface, which the constructor picks and the
 * destructor deletes. The choice rests on the runtime switch when no name is passed, otherwise on
 * the router-managed flag or the configured service type. Router requests such as registering and
 * shutting down are built here and sent through IoControl, so they end in the same variant.
 */
#include <oxqel/driver_control.h>

#include <cerrno>

#include "config/registry_keys.h"
#include "platform/service_manager.h"
#include "router/drv_iface.h"
#include "router/router_wire.h"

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

}  // namespace

CDrvControl::CDrvControl() {
    if (oxqel::ReadRuntimeSwitch() == 1) {
        iface = new CWin32DrvIFace;
    } else {
        iface = new CWNtDrvIFace;
    }
}

CDrvControl::CDrvControl(CString name) : drvName(name) { iface = ChooseByService(*this, name); }

CDrvControl::CDrvControl(CString name, bool routerManaged) : drvName(name) {
    // An empty name overrides the flag, and ChooseByService then gives the device variant. With a
    // name and the flag set, the service configuration is not read.
    if (!name.IsEmpty() && routerManaged) {
        iface = new COxDrvIFace;
    } else {
        iface = ChooseByService(*this, name);
    }
}

CDrvControl::~CDrvControl() {
    delete iface;
    iface = nullptr;
}

uint32_t CDrvControl::StartDrv(const char* path, int overlapped) { return iface->StartDrv(path, overlapped); }
uint32_t CDrvControl::LoadDrv(const char* path, int overlapped) { return iface->LoadDrv(path, overlapped); }
uint32_t CDrvControl::InstallDrv(const char* path) { return iface->InstallDrv(path); }
uint32_t CDrvControl::OpenDrv(const char* name, int overlapped) { return iface->OpenDrv(name, overlapped); }
uint32_t CDrvControl::UnloadDrv() { return iface->UnloadDrv(); }
uint32_t CDrvControl::RemoveDrv(const char* path) { return iface->RemoveDrv(path); }
uint32_t CDrvControl::CloseDrv() { return iface->CloseDrv(); }
uint32_t CDrvControl::StopDrv() { return iface->StopDrv(); }

uint32_t CDrvControl::Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    return iface->Read(buf, size, done, ov);
}
uint32_t CDrvControl::Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    return iface->Write(buf, size, done, ov);
}
uint32_t CDrvControl::IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                                uint32_t* done, OVERLAPPED* ov) {
    return iface->IoControl(code, in, inSize, out, outSize, done, ov);
}
uint32_t CDrvControl::CancelIo() { return iface->CancelIo(); }

// The result is 1 whatever the variant returns.
int CDrvControl::GetFileExt(CString& ext) {
    (void)iface->GetFileExt(ext);
    return 1;
}

int CDrvControl::GetDrvState(int32_t& state) { return iface->GetDrvState(state) ? 1 : 0; }

uint32_t CDrvControl::GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) {
    return iface->GetOverlappedResult(ov, done, wait);
}

// During construction there is no variant yet: the service manager is asked directly.
int CDrvControl::ReadServerConfig(CString name, CString& displayName, CString& filePath,
                                  uint32_t& startType, uint32_t& serviceType) {
    if (iface) return iface->ReadServerConfig(name, displayName, filePath, startType, serviceType);
    return oxqel::QueryServiceManagerConfig(name, displayName, filePath, startType, serviceType);
}

uint32_t CDrvControl::OpenRouter(int overlapped) {
    // The name is used within one expression, so even a temporary string outlives the OpenDrv
    // call.
    return iface->OpenDrv(iface->GetRouterName().GetString(), overlapped);
}

// Natively 64-bit processes send the 4-byte form.
uint32_t CDrvControl::RegisterDrv(void* in) {
    // The caller's buffer must hold at least 4 readable bytes, as that size is passed on unchecked
    // by this method.
    uint8_t out[2] = {};
    uint32_t done = 0;
    const uint32_t error = IoControl(static_cast<int>(oxqel::wire::kIoRegisterDriver), in, 4, out, 2, &done, nullptr);
    // Only a successful request changes regResult; after a failure it keeps its earlier value and
    // the caller gets the error.
    if (error == 0) regResult = oxqel::le::Load16(out);
    return error;
}

uint32_t CDrvControl::UnRegisterDrv() {
    uint32_t done = 0;
    return IoControl(static_cast<int>(oxqel::wire::kIoUnregisterDriver), nullptr, 0, nullptr, 0, &done, nullptr);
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
