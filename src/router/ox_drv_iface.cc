// The router-managed variant: the router loads the driver and carries requests to it.
#include <oxqel/config.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "oxqel/internal/overlapped.h"
#include "oxqel/internal/router_wire.h"
#include "router/drv_iface.h"

// Carries driver requests as little-endian records over one connection to the router device, held
// in routerHandle. Opening or starting a driver sends its path to the router, which answers with a
// 32-bit number kept in handle. Later close and control requests put that number in their records
// so the router can tell which driver is meant. Loading therefore has to come before them, and
// closing the driver leaves the router connection open for the next load.
COxDrvIFace::~COxDrvIFace() = default;

uint32_t COxDrvIFace::OpenRouterDevice() {
    // An open connection is reused, so callers can ask for it before each load at no cost.
    if (routerHandle) return 0;
    auto device = std::make_unique<oxqel::DeviceHandle>();
    if (const uint32_t error = device->Open(GetRouterName().GetString())) return error;
    routerHandle = std::move(device);
    return 0;
}

// The record counts the characters of the driver's name; the text carried is the path given.
uint32_t COxDrvIFace::LoadViaRouter(const char* path) {
    if (const uint32_t error = OpenRouterDevice()) return error;
    SplitDrvName(path, &drvName);
    const size_t textLength = std::strlen(path ? path : "");
    std::vector<uint8_t> record(4 + textLength + 1, 0);
    oxqel::le::Store32(record.data(), static_cast<uint32_t>(drvName.GetLength() + 5));
    if (textLength) std::memcpy(record.data() + 4, path, textLength);
    uint8_t out[4] = {};
    uint32_t done = 0;
    const uint32_t error =
        routerHandle->IoControl(oxqel::wire::kIoLoadDriver, record.data(),
                                static_cast<uint32_t>(record.size()), out, 4, &done);
    if (error != 0) return error;
    handle = static_cast<intptr_t>(oxqel::le::Load32(out));
    return 0;
}

uint32_t COxDrvIFace::OpenDrv(const char* name, int) {
    if (const uint32_t error = OpenRouterDevice()) return error;
    // A driver already held is kept and name is not looked at; StartDrv, by contrast, sends a load
    // request on each call.
    if (HoldsDriver()) return 0;
    return LoadViaRouter(name);
}

uint32_t COxDrvIFace::LoadDrv(const char* path, int overlapped) {
    return OpenDrv(path, overlapped);
}

uint32_t COxDrvIFace::StartDrv(const char* path, int) {
    if (const uint32_t error = OpenRouterDevice()) return error;
    const uint32_t error = LoadViaRouter(path);
    // A handle of 0 counts as no driver, so state then stays as it was.
    if (error == 0 && HoldsDriver()) state = kDrvStarted;
    return error;
}

uint32_t COxDrvIFace::CloseDrv() {
    if (!routerHandle) return EBADF;
    uint8_t record[8];
    oxqel::le::Store32(record, 8);
    oxqel::le::Store32(record + 4, static_cast<uint32_t>(handle));
    uint8_t out[4] = {};
    uint32_t done = 0;
    const uint32_t error =
        routerHandle->IoControl(oxqel::wire::kIoCloseDriver, record, 8, out, 4, &done);
    if (error == 0) {
        handle = kInvalidDrvHandle;
        state = kDrvClosed;
    }
    return error;
}

uint32_t COxDrvIFace::UnloadDrv() { return CloseDrv(); }
uint32_t COxDrvIFace::StopDrv() { return CloseDrv(); }

uint32_t COxDrvIFace::IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                                uint32_t* done, OVERLAPPED* ov) {
    if (!routerHandle) return EBADF;
    const unsigned size = in ? inSize : 0;
    std::vector<uint8_t> record(12 + size);
    oxqel::le::Store32(record.data(), size + 12);
    oxqel::le::Store32(record.data() + 4, static_cast<uint32_t>(handle));
    oxqel::le::Store32(record.data() + 8, static_cast<uint32_t>(code));
    if (size) std::memcpy(record.data() + 12, in, size);
    uint32_t n = 0;
    const uint32_t error =
        routerHandle->IoControl(oxqel::wire::kIoDriverRequest, record.data(),
                                static_cast<uint32_t>(record.size()), out, out ? outSize : 0, &n);
    oxqel::CompleteAtOnce(error, n, done, ov);
    return error;
}

uint32_t COxDrvIFace::Read(void*, uint32_t, uint32_t*, OVERLAPPED*) { return 0; }
uint32_t COxDrvIFace::Write(const void*, uint32_t, uint32_t*, OVERLAPPED*) { return 0; }
uint32_t COxDrvIFace::CancelIo() { return 0; }
uint32_t COxDrvIFace::InstallDrv(const char*) { return 0; }
uint32_t COxDrvIFace::GetOverlappedResult(OVERLAPPED*, uint32_t*, int) { return 1; }
int COxDrvIFace::GetDrvState(int32_t&) { return 0; }
CStringA COxDrvIFace::GetRouterName() { return "OxRouter"; }

int COxDrvIFace::ReadServerConfig(CString name, CString& displayName, CString& filePath,
                                  uint32_t& startType, uint32_t& serviceType) {
    displayName = CString(L"ORlix ") + name + L" Server";
    CStringW install;
    if (OrxRegReadInstallPathW(install))
        filePath = install + L"Driver\\Autoload\\" + name + L".sys";
    startType = 3;
    serviceType = 11;
    return 1;
}
