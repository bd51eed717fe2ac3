// Driver and service control: the library's one handle on the router or on any driver or service
// a tool installs, starts, stops, opens and talks to. A CDrvControl picks one interface variant
// when it is constructed and forwards every operation to it.
//
// Operations return 0 or the system's error number (errno) unless stated otherwise. An object
// is used by one thread at a time, except that Read, Write and IoControl of the router device may
// run on different threads at once.
#pragma once

#include <oxqel/device_io.h>
#include <oxqel/export.h>
#include <oxqel/strings.h>

#include <cstdint>

class CDrvIFace;

class OXQEL_API CDrvControl {
public:
    // In runtime mode (OxQelWin32 non-zero) the in-process runtime, else the router device.
    // Without memory for the variant, iface stays null and every operation fails with ENOMEM;
    // no operation lets an allocation failure escape as an exception.
    CDrvControl();
    // An empty name: the router device. Otherwise a service of type 0x10 gets the service
    // variant; any other type, or no configuration, the device variant.
    explicit CDrvControl(CString name);
    virtual ~CDrvControl();
    CDrvControl(const CDrvControl&) = delete;
    CDrvControl& operator=(const CDrvControl&) = delete;

    uint32_t StartDrv(const char* path, int overlapped);
    uint32_t LoadDrv(const char* path, int overlapped);
    uint32_t InstallDrv(const char* path);
    uint32_t OpenDrv(const char* name, int overlapped);
    uint32_t UnloadDrv();
    uint32_t RemoveDrv(const char* path);
    uint32_t CloseDrv();
    uint32_t StopDrv();

    virtual uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov);
    virtual uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov);
    virtual uint32_t IoControl(int code, void* in, unsigned inSize, void* out, unsigned outSize,
                               uint32_t* done, OVERLAPPED* ov);
    virtual uint32_t CancelIo();
    // Sets "sys"; always 1.
    virtual int GetFileExt(CString& ext);
    // 1 on success, 0 otherwise.
    virtual int GetDrvState(int32_t& state);
    // Non-zero when the operation is complete.
    virtual uint32_t GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, int wait);
    // 1 on success; 0 leaves the outputs untouched.
    virtual int ReadServerConfig(CString name, CString& displayName, CString& filePath,
                                 uint32_t& startType, uint32_t& serviceType);

    // Opens the router: asynchronous I/O when overlapped is 1, blocking when 0.
    uint32_t OpenRouter(int overlapped);
    // Request 0x222206 with 4 bytes at in; the 2-byte answer goes to regResult.
    uint32_t RegisterDrv(void* in);
    // Request 0x222226.
    uint32_t UnRegisterDrv();
    // Request 0x222242; returns its 4-byte output (0 when the request fails).
    uint32_t ShutDownDrv();

    CStringA drvName;
    uint16_t regResult = 0;
    CDrvIFace* iface = nullptr;

protected:
    // The choice of CDrvControl2: routerManaged picks the router-managed driver variant.
    CDrvControl(const CString& name, bool routerManaged);
};

class OXQEL_API CDrvControl2 : public CDrvControl {
public:
    // An empty name: the router device. kind 2: the router-managed driver variant; any other
    // kind chooses as CDrvControl(CString) does.
    CDrvControl2(CString name, uint32_t kind);
    ~CDrvControl2() override;
};
