// The service variant: a user-mode service; device requests become its control codes.
#include <oxqel/error_codes.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "oxqel/internal/router_wire.h"
#include "router/drv_iface.h"
#include "router/service_manager.h"

namespace {

// Marks the interface as open; the service itself is addressed by drvName, so no descriptor is
// held.
constexpr intptr_t kServiceOpen = 1;
constexpr uint32_t kIoServiceNoop = 0x222256;
constexpr uint32_t kIoServiceVersion = 0x222296;
constexpr uint32_t kServiceVersion = 0x10003;

}  // namespace

CWNtSrvIFace::~CWNtSrvIFace() = default;

uint32_t CWNtSrvIFace::StartDrv(const char* path, int) {
    SplitDrvName(path, &drvName);
    const uint32_t error = oxqel::ServiceManager::Start(drvName.GetString());
    // A service that already runs counts as started, so EALREADY goes on to the wait and the check
    // below.
    if (error != 0 && error != EALREADY) return error;
    // The service is given a second to come up before it is opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A name that is unknown after the wait gives ENOENT, and handle and state keep their earlier
    // values.
    if (!oxqel::ServiceManager::Exists(drvName.GetString())) return ENOENT;
    handle = kServiceOpen;
    state = kDrvStarted;
    return 0;
}

uint32_t CWNtSrvIFace::OpenDrv(const char* name, int) {
    SplitDrvName(name, &drvName);
    if (!oxqel::ServiceManager::Exists(drvName.GetString())) return ENOENT;
    handle = kServiceOpen;
    return 0;
}

// Forgets the open on this side only; no control is sent, so the service is left as it is.
uint32_t CWNtSrvIFace::CloseDrv() {
    handle = kInvalidDrvHandle;
    state = kDrvClosed;
    return 0;
}

// The handle is dropped even when the stop control fails; the result alone tells the caller.
uint32_t CWNtSrvIFace::StopDrv() {
    const uint32_t error = oxqel::ServiceManager::Control(drvName.GetString(), oxqel::kControlStop);
    handle = kInvalidDrvHandle;
    return error;
}

uint32_t CWNtSrvIFace::LoadDrv(const char*, int) { return 0; }
uint32_t CWNtSrvIFace::InstallDrv(const char*) { return 0; }
uint32_t CWNtSrvIFace::UnloadDrv() { return 0; }
uint32_t CWNtSrvIFace::Read(void*, uint32_t, uint32_t*, OVERLAPPED*) { return 0; }
uint32_t CWNtSrvIFace::Write(const void*, uint32_t, uint32_t*, OVERLAPPED*) { return 0; }
uint32_t CWNtSrvIFace::CancelIo() { return 0; }
// Answers 1, complete, and leaves the count alone: Read and Write above return at once and leave
// nothing pending.
uint32_t CWNtSrvIFace::GetOverlappedResult(OVERLAPPED*, uint32_t*, int) { return 1; }

int CWNtSrvIFace::GetDrvState(int32_t&) { return 0; }

uint32_t CWNtSrvIFace::IoControl(int code, void*, unsigned inSize, void* out, unsigned outSize,
                                 uint32_t*, OVERLAPPED*) {
    uint32_t control = 0;
    switch (static_cast<uint32_t>(code)) {
        case oxqel::wire::kIoRegisterDriver:
            control = 128;
            break;
        case 0x22220E:
            control = 129;
            break;
        case oxqel::wire::kIoUnregisterDriver:
            control = 130;
            break;
        case oxqel::wire::kIoShutDown:
            control = 131;
            break;
        case kIoServiceNoop:
            if (outSize >= 4 && out) oxqel::le::Store32(out, 0);
            return 0;
        case kIoServiceVersion:
            if (inSize != 4 || outSize != 4) return oxqel::kWinErrInvalidParameter;
            if (out) oxqel::le::Store32(out, kServiceVersion);
            return 0;
        default:
            return 1;
    }
    return oxqel::ServiceManager::Control(drvName.GetString(), control);
}
