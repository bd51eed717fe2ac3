// The runtime variant: the router engine of libOxQelW32.so, in this process.
#include <oxqel/error_codes.h>

#include <atomic>

#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "router/drv_iface.h"

namespace {

constexpr uint32_t kNoCtrl = 0xFFFFFFFF;

// The runtime folder as the store holds it ends in a backslash; on this system it is a folder
// path that takes a slash.
std::string RuntimeFolder() {
    CStringA folder;
    if (!oxqel::ReadRuntimeFolder(false, folder) || folder.IsEmpty()) return {};
    std::string path = folder.GetString();
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path + "/";
}

}  // namespace

CWin32DrvIFace::~CWin32DrvIFace() { Release(); }

uint32_t CWin32DrvIFace::OpenDrv(const char*, int) {
    uint32_t result = oxqel::kWinErrGenericFailure;
    Release();
    const std::string file = oxqel::DynamicLibrary::FileName(GetRouterName().GetString());
    module = std::make_unique<oxqel::DynamicLibrary>();
    if (!module->Load(RuntimeFolder() + file)) {
        module.reset();
        return result;
    }
    auto entry =
        reinterpret_cast<oxqel::DllGetOxCtrlFn>(module->EntryPoint(oxqel::kRuntimeEntryPoint));
    if (!entry) return result;
    oxqel::IComponent* object = nullptr;
    const int32_t got = entry(&object);
    result = static_cast<uint32_t>(got);
    if (got < 0 || !object) return result;
    void* wanted = nullptr;
    const int32_t asked = object->QueryInterface(oxqel::kRuntimeCtrlId, &wanted);
    object->Release();
    result = static_cast<uint32_t>(asked);
    if (asked < 0 || !wanted) return result;
    ctrl = static_cast<oxqel::IRuntimeCtrl*>(wanted);
    return ctrl->Open();
}

void CWin32DrvIFace::Release() {
    if (ctrl) {
        ctrl->Close();
        ctrl->Release();
        ctrl = nullptr;
    }
    module.reset();
}

uint32_t CWin32DrvIFace::CloseDrv() {
    Release();
    return 0;
}

uint32_t CWin32DrvIFace::Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    return ctrl ? ctrl->Read(buf, size, done, ov) : kNoCtrl;
}

uint32_t CWin32DrvIFace::Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
    return ctrl ? ctrl->Write(buf, size, done, ov) : kNoCtrl;
}

uint32_t CWin32DrvIFace::IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                                   uint32_t* done, OVERLAPPED* ov) {
    return ctrl ? ctrl->IoControl(static_cast<uint32_t>(code), in, in ? inSize : 0, out,
                                  out ? outSize : 0, done, ov)
                : kNoCtrl;
}

uint32_t CWin32DrvIFace::CancelIo() {
    if (!ctrl) return kNoCtrl;
    uint32_t done = 0;
    return ctrl->IoControl(oxqel::wire::kIoCancelRead, nullptr, 0, nullptr, 0, &done, nullptr);
}

CStringA CWin32DrvIFace::GetRouterName() { return "OxQelW32"; }

// A read of the runtime may wait for a message; it completes by filling the record, which
// tells whether it is complete and its byte count.
uint32_t CWin32DrvIFace::GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int) {
    if (!ov) return 1;
    if (std::atomic_ref<uintptr_t>(ov->Internal).load(std::memory_order_acquire) ==
        oxqel::kWinErrIoPending)
        return 0;
    if (done) *done = static_cast<uint32_t>(ov->InternalHigh);
    return 1;
}
