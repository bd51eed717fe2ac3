// The driver interface behind CDrvControl and its four variants: the router device (or any
// device of the device folder), a user-mode service, a driver managed by the router, and the
// in-process runtime library. Return values are 0 or an errno number unless stated otherwise.
#pragma once

#include <oxqel/device_io.h>
#include <oxqel/strings.h>

#include <cstdint>
#include <memory>

#include "oxqel/internal/runtime_ctrl.h"
#include "platform/dynamic_library.h"
#include "router/device_handle.h"

// Driver and service states kept in CDrvIFace::state.
inline constexpr uint32_t kDrvClosed = 0;
inline constexpr uint32_t kDrvStarted = 2;
inline constexpr uint32_t kDrvOpened = 3;
inline constexpr uint32_t kDrvInstalled = 4;
inline constexpr uint32_t kDrvStopped = 5;

inline constexpr intptr_t kInvalidDrvHandle = -1;

namespace oxqel {
// Asks the service manager for a service's configuration; 1 on success, 0 (outputs untouched)
// when the service cannot be queried.
int QueryServiceManagerConfig(const CString& name, CString& displayName, CString& filePath,
                              uint32_t& startType, uint32_t& serviceType);
}  // namespace oxqel

class CDrvIFace {
public:
    CDrvIFace() = default;
    virtual ~CDrvIFace() = default;
    CDrvIFace(const CDrvIFace&) = delete;
    CDrvIFace& operator=(const CDrvIFace&) = delete;

    virtual uint32_t StartDrv(const char* path, int overlapped);
    virtual uint32_t LoadDrv(const char* path, int overlapped) = 0;
    virtual uint32_t InstallDrv(const char* path);
    virtual uint32_t OpenDrv(const char* name, int overlapped) = 0;
    virtual uint32_t UnloadDrv() = 0;
    virtual uint32_t RemoveDrv(const char* path);
    virtual uint32_t CloseDrv() = 0;
    virtual uint32_t StopDrv();
    virtual uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) = 0;
    virtual uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) = 0;
    virtual uint32_t IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                               uint32_t* done, OVERLAPPED* ov) = 0;
    virtual uint32_t CancelIo() = 0;
    virtual int ReadServerConfig(CString name, CString& displayName, CString& filePath,
                                 uint32_t& startType, uint32_t& serviceType) = 0;
    virtual int GetFileExt(CString& ext);
    virtual int GetDrvState(int32_t& state);
    virtual CStringA GetRouterName() = 0;
    // The text after the last backslash, up to the last dot.
    virtual void SplitDrvName(const char* path, CStringA* name);
    virtual uint32_t GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) = 0;

    CStringA drvName;
    intptr_t handle = 0;
    uint32_t state = kDrvClosed;
};

// A kernel driver, managed through the service manager, opened as a device of the device folder.
class CWNtDrvIFace : public CDrvIFace {
public:
    ~CWNtDrvIFace() override;
    uint32_t StartDrv(const char* path, int overlapped) override;
    uint32_t LoadDrv(const char* path, int overlapped) override;
    uint32_t InstallDrv(const char* path) override;
    uint32_t OpenDrv(const char* name, int overlapped) override;
    uint32_t UnloadDrv() override;
    uint32_t RemoveDrv(const char* path) override;
    uint32_t CloseDrv() override;
    uint32_t StopDrv() override;
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                       uint32_t* done, OVERLAPPED* ov) override;
    uint32_t CancelIo() override;
    int ReadServerConfig(CString name, CString& displayName, CString& filePath, uint32_t& startType,
                         uint32_t& serviceType) override;
    int GetDrvState(int32_t& state) override;
    CStringA GetRouterName() override;
    uint32_t GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) override;

    // The open device, or null.
    oxqel::DeviceHandle* Device() { return device_.get(); }

protected:
    uint32_t DeviceOpen();
    void DeviceClose();
    uint32_t CreateService(const char* path);

    std::unique_ptr<oxqel::DeviceHandle> device_;
};

// A user-mode service in its own process; device requests become service control codes.
class CWNtSrvIFace : public CWNtDrvIFace {
public:
    ~CWNtSrvIFace() override;
    uint32_t StartDrv(const char* path, int overlapped) override;
    uint32_t LoadDrv(const char* path, int overlapped) override;
    uint32_t InstallDrv(const char* path) override;
    uint32_t OpenDrv(const char* name, int overlapped) override;
    uint32_t UnloadDrv() override;
    uint32_t CloseDrv() override;
    uint32_t StopDrv() override;
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                       uint32_t* done, OVERLAPPED* ov) override;
    uint32_t CancelIo() override;
    int GetDrvState(int32_t& state) override;
    uint32_t GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) override;
};

// A driver the router loads and talks to, through requests on the router device.
class COxDrvIFace : public CWNtDrvIFace {
public:
    ~COxDrvIFace() override;
    uint32_t StartDrv(const char* path, int overlapped) override;
    uint32_t LoadDrv(const char* path, int overlapped) override;
    uint32_t InstallDrv(const char* path) override;
    uint32_t OpenDrv(const char* name, int overlapped) override;
    uint32_t UnloadDrv() override;
    uint32_t CloseDrv() override;
    uint32_t StopDrv() override;
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                       uint32_t* done, OVERLAPPED* ov) override;
    uint32_t CancelIo() override;
    int ReadServerConfig(CString name, CString& displayName, CString& filePath, uint32_t& startType,
                         uint32_t& serviceType) override;
    int GetDrvState(int32_t& state) override;
    CStringA GetRouterName() override;
    uint32_t GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) override;
    virtual uint32_t OpenRouterDevice();
    virtual uint32_t LoadViaRouter(const char* path);

    std::unique_ptr<oxqel::DeviceHandle> routerHandle;

private:
    bool HoldsDriver() const { return handle != 0 && handle != kInvalidDrvHandle; }
};

// The in-process runtime library that stands in for the router device.
class CWin32DrvIFace : public CWNtSrvIFace {
public:
    ~CWin32DrvIFace() override;
    uint32_t OpenDrv(const char* name, int overlapped) override;
    uint32_t CloseDrv() override;
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override;
    uint32_t IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                       uint32_t* done, OVERLAPPED* ov) override;
    // Forgets a pending read, so the runtime no longer writes into its buffer.
    uint32_t CancelIo() override;
    CStringA GetRouterName() override;
    uint32_t GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait) override;

    std::unique_ptr<oxqel::DynamicLibrary> module;
    oxqel::IRuntimeCtrl* ctrl = nullptr;

private:
    void Release();
};
