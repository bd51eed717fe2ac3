// The interface's defaults and the device variant: a device of the device folder, managed as a
// kernel-driver service.
#include "router/drv_iface.h"

#include <cerrno>

#include "oxqel/internal/overlapped.h"
#include "router/service_manager.h"

namespace {

// A device path holds at most 63 characters: "\\.\" and 59 of the name.
constexpr int kMaxDeviceName = 59;

}  // namespace

// Manages a kernel driver as a service and talks to it through an open device. The base class
// supplies fallbacks, where 1 is a failure for the service calls but a success for GetFileExt and
// GetDrvState. In the device variant the calls that take a path or name first store the bare name
// in drvName, and UnloadDrv, StopDrv and GetDrvState later act on that stored name. Loading runs
// in a fixed order: create the service, start it, open the device. Transfers then go through
// device_, which is null while nothing is open.
uint32_t CDrvIFace::StartDrv(const char*, int) { return 1; }
uint32_t CDrvIFace::InstallDrv(const char*) { return 1; }
uint32_t CDrvIFace::RemoveDrv(const char*) { return 1; }
uint32_t CDrvIFace::StopDrv() { return 1; }

int CDrvIFace::GetFileExt(CString& ext) {
    ext = L"sys";
    return 1;
}

int CDrvIFace::GetDrvState(int32_t& state) {
    state = 0;
    return 1;
}

// Cuts the folder first, so a dot in a folder name cannot shorten the result: "C:\a.b\ox.v2.sys"
// becomes "ox.v2.sys" and then "ox.v2". Only backslashes separate, and a null path gives an empty
// name.
void CDrvIFace::SplitDrvName(const char* path, CStringA* name) {
    CStringA text(path ? path : "");
    const int slash = text.ReverseFind('\\');
    if (slash >= 0) text = text.Mid(slash + 1);
    const int dot = text.ReverseFind('.');
    if (dot >= 0) text = text.Left(dot);
    *name = text;
}

CWNtDrvIFace::~CWNtDrvIFace() {
    // In other states device_ may still hold a device, and the unique_ptr then destroys it with
    // the object.
    if (state == kDrvOpened) DeviceClose();
}

uint32_t CWNtDrvIFace::DeviceOpen() {
    // A name of 59 characters fills the 63 of a device path; one of 60 is refused before anything
    // is opened.
    if (drvName.GetLength() > kMaxDeviceName) return ENAMETOOLONG;
    // Opened in a local first, so a failed open leaves an earlier device and its handle in place.
    auto device = std::make_unique<oxqel::DeviceHandle>();
    if (const uint32_t error = device->Open(drvName.GetString())) return error;
    device_ = std::move(device);
    // The handle is the address of the object device_ owns, so it is valid only until DeviceClose
    // or the next successful open.
    handle = reinterpret_cast<intptr_t>(device_.get());
    return 0;
}

void CWNtDrvIFace::DeviceClose() {
    device_.reset();
    handle = kInvalidDrvHandle;
}

// An existing service of the name is asked, removed and made anew.
uint32_t CWNtDrvIFace::CreateService(const char* path) {
    const std::string name = drvName.GetString();
    if (oxqel::ServiceManager::Exists(name)) {
        (void)oxqel::ServiceManager::Control(name, oxqel::kControlInterrogate);
        // A service that cannot be deleted ends the call here, since its old configuration would
        // otherwise stay in force.
        if (const uint32_t error = oxqel::ServiceManager::Delete(name)) return error;
    }
    oxqel::ServiceConfig config;
    config.type = oxqel::kServiceKernelDriver;
    config.startType = oxqel::kServiceAutoStart;
    config.imagePath = path ? path : "";
    config.displayName = name;
    config.group = "file system";
    const uint32_t error = oxqel::ServiceManager::Create(name, config);
    // The name may have been taken between the removal and this call; that counts as success.
    return error == EEXIST ? 0 : error;
}

static uint32_t StartService(const CStringA& name) {
    const uint32_t error = oxqel::ServiceManager::Start(name.GetString());
    // A service that already runs counts as started, so the caller goes on to open its device.
    return error == EALREADY ? 0 : error;
}

uint32_t CWNtDrvIFace::StartDrv(const char* path, int) {
    SplitDrvName(path, &drvName);
    // The service must run before its device is opened. On an error state keeps its old value, but
    // drvName already holds the new name.
    if (const uint32_t error = StartService(drvName)) return error;
    if (const uint32_t error = DeviceOpen()) return error;
    state = kDrvStarted;
    return 0;
}

uint32_t CWNtDrvIFace::LoadDrv(const char* path, int) {
    SplitDrvName(path, &drvName);
    if (const uint32_t error = CreateService(path)) return error;
    if (const uint32_t error = StartService(drvName)) return error;
    if (const uint32_t error = DeviceOpen()) return error;
    state = kDrvStarted;
    return 0;
}

uint32_t CWNtDrvIFace::InstallDrv(const char* path) {
    SplitDrvName(path, &drvName);
    if (const uint32_t error = CreateService(path)) return error;
    state = kDrvInstalled;
    return 0;
}

// Asks nothing of the service manager: the driver must already be running for its device to open.
uint32_t CWNtDrvIFace::OpenDrv(const char* name, int) {
    SplitDrvName(name, &drvName);
    if (const uint32_t error = DeviceOpen()) return error;
    state = kDrvOpened;
    return 0;
}

uint32_t CWNtDrvIFace::UnloadDrv() {
    // The device is closed before the stop request, so this object no longer holds it open when
    // the driver is asked to stop.
    DeviceClose();
    const std::string name = drvName.GetString();
    (void)oxqel::ServiceManager::Control(name, oxqel::kControlStop);
    const uint32_t error = oxqel::ServiceManager::Delete(name);
    state = kDrvClosed;
    return error;
}

uint32_t CWNtDrvIFace::RemoveDrv(const char* path) {
    // Replaces drvName, so a later StopDrv or GetDrvState addresses the service named here.
    SplitDrvName(path, &drvName);
    return oxqel::ServiceManager::Delete(drvName.GetString());
}

// Closes the device only; the service is neither stopped nor deleted.
uint32_t CWNtDrvIFace::CloseDrv() {
    DeviceClose();
    state = kDrvClosed;
    return 0;
}

uint32_t CWNtDrvIFace::StopDrv() {
    const uint32_t error = oxqel::ServiceManager::Control(drvName.GetString(), oxqel::kControlStop);
    // The device is closed and state set even when the stop request fails; the caller learns of
    // the failure from the return value.
    DeviceClose();
    state = kDrvStopped;
    return error;
}

uint32_t CWNtDrvIFace::Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    // Unlike Write and IoControl, the read gets the caller's ov directly, so it can stay pending
    // and be collected with GetOverlappedResult.
    return device_ ? device_->Read(buf, size, done, ov) : EBADF;
}

uint32_t CWNtDrvIFace::Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    if (!device_) return EBADF;
    uint32_t n = 0;
    const uint32_t error = device_->Write(buf, size, &n);
    oxqel::CompleteAtOnce(error, n, done, ov);  // the write is complete when Write returns
    return error;
}

uint32_t CWNtDrvIFace::IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                                 uint32_t* done, OVERLAPPED* ov) {
    if (!device_) return EBADF;
    uint32_t n = 0;
    const uint32_t error = device_->IoControl(static_cast<uint32_t>(code), in, in ? inSize : 0, out,
                                              out ? outSize : 0, &n);
    oxqel::CompleteAtOnce(error, n, done, ov);
    return error;
}

uint32_t CWNtDrvIFace::CancelIo() {
    if (device_) device_->CancelIo();
    return 0;
}

int oxqel::QueryServiceManagerConfig(const CString& name, CString& displayName, CString& filePath,
                                     uint32_t& startType, uint32_t& serviceType) {
    ServiceConfig config;
    if (ServiceManager::QueryConfig(CStringA(name).GetString(), &config) != 0) return 0;
    displayName = CStringA(config.displayName.c_str());
    filePath = CStringA(config.imagePath.c_str());
    startType = config.startType;
    serviceType = config.type;
    return 1;
}

int CWNtDrvIFace::ReadServerConfig(CString name, CString& displayName, CString& filePath,
                                   uint32_t& startType, uint32_t& serviceType) {
    return oxqel::QueryServiceManagerConfig(name, displayName, filePath, startType, serviceType);
}

int CWNtDrvIFace::GetDrvState(int32_t& out) {
    uint32_t current = 0;
    // Returns 1 with the service manager's current state, not the state field; on failure it
    // returns 0 and leaves out untouched.
    if (oxqel::ServiceManager::QueryState(drvName.GetString(), &current) != 0) return 0;
    out = static_cast<int32_t>(current);
    return 1;
}

CStringA CWNtDrvIFace::GetRouterName() { return "OxRouter"; }

uint32_t CWNtDrvIFace::GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) {
    // The result is a truth value, not an errno number: 0 means not complete, or no device or
    // record to ask about.
    if (!device_ || !ov) return 0;
    return device_->GetOverlappedResult(ov, done, wait != 0) ? 1 : 0;
}
