// The runtime's system settings: numbers, switches, start time and net ids.
#include <oxqel/byte_order.h>

#include "oxqel/internal/registry_keys.h"

using oxqel::ConfigKey;
using oxqel::RegAccess;

namespace {

// Reads a 32-bit value of the system key; v unchanged when it is missing.
bool ReadSystemDword(const char* name, uint32_t& v) {
    ConfigKey key;
    // The read runs only after the open succeeded. The key may be the older system key when the
    // current one does not open.
    return oxqel::OpenSystemKey(&key, RegAccess::kRead) && key.ReadDword(name, &v);
}

int WriteSystemDword(const char* name, uint32_t v) {
    ConfigKey key;
    // Nothing is created here: when neither system key opens for writing, the value is not stored
    // and the result is 0.
    return oxqel::OpenSystemKey(&key, RegAccess::kWrite) && key.WriteDword(name, v) ? 1 : 0;
}

// Reads a 32-bit value of the system key into v, or sets v to fallback when it is missing.
int ReadSystemDwordOr(const char* name, uint32_t fallback, uint32_t& v) {
    uint32_t value = 0;
    bool read = ReadSystemDword(name, value);
    // v is set on both paths. Only the return value tells a stored number equal to the fallback
    // from a missing one.
    v = read ? value : fallback;
    return read ? 1 : 0;
}

}  // namespace

int OrxRegReadSplashTimeout(uint32_t& v) { return ReadSystemDwordOr("SysSplashTimeout", 0, v); }
int OrxRegReadSysMenuType(uint32_t& v) { return ReadSystemDwordOr("SysPopupMenuType", 0, v); }

int OrxRegReadAutoInit(int& v) {
    ConfigKey key;
    uint32_t value = 0;
    // AutoInit is read from the product key itself, so the fallback to the older system key does
    // not apply.
    bool read = key.Open(oxqel::kProductKey, RegAccess::kRead) && key.ReadDword("AutoInit", &value);
    // The cast keeps the bit pattern, so a stored 0xFFFFFFFF arrives as -1.
    v = read ? static_cast<int>(value) : 0;
    return read ? 1 : 0;
}

int OrxRegReadPlcNumberOfRunTimes(uint32_t& v) {
    ConfigKey key;
    uint32_t value = 0;
    bool read = key.Open(oxqel::kPlcKey, RegAccess::kRead) &&
                key.ReadDword("NumberOfRunTimeSystems", &value);
    v = read ? value : 1;
    return read ? 1 : 0;
}

// No default is set here. v keeps the caller's value when the read fails, so a caller can put its
// own default there first.
int OrxRegReadLockedMemSize(uint32_t& v) { return ReadSystemDword("LockedMemSize", v) ? 1 : 0; }
int OrxRegReadUpsTimeout(uint32_t& v) { return ReadSystemDword("SysUpsTimeout", v) ? 1 : 0; }

int OrxRegReadTargetMachineId(RovNetId_& id) {
    ConfigKey key;
    RovNetId_ read;
    if (!key.Open(oxqel::kProductKey, RegAccess::kRead) ||
        !key.ReadFixedBytes("TargetRovNetId", read.octets, sizeof read.octets)) {
        return 0;
    }
    id = read;
    return 1;
}

int OrxRegReadIEC1131MachineId(RovNetId_&) { return 0; }
int OrxRegWriteIEC1131MachineId(RovNetId_) { return 0; }

int64_t OrxRegReadStartTime() {
    ConfigKey key;
    uint64_t v = 0;
    if (!oxqel::OpenSystemKey(&key, RegAccess::kRead) || !key.ReadQword("SysStartTime", &v))
        return 0;
    return static_cast<int64_t>(v);
}

int OrxRegOsTimeAdjustEnabled() {
    uint32_t v = 0;
    // A missing value counts as off, and any number other than 0 counts as on.
    return ReadSystemDword("AdjustOsTime", v) && v != 0 ? 1 : 0;
}

int OrxRegOrlixAutoStart() {
    uint32_t v = 0;
    return ReadSystemDword("SysAutoStart", v) && v != 0 ? 1 : 0;
}

int OrxRegWriteLockedMemSize(uint32_t& v) { return WriteSystemDword("LockedMemSize", v); }
int OrxRegWriteUpsTimeout(uint32_t& v) { return WriteSystemDword("SysUpsTimeout", v); }

int OrxRegSetOrlixAutoStart(int v) {
    ConfigKey key;
    if (!oxqel::OpenSystemKey(&key, RegAccess::kWrite) ||
        !key.WriteDword("SysAutoStart", static_cast<uint32_t>(v))) {
        return 0;
    }
    if (v == 0) (void)key.Flush();  // switching auto start off is made durable at once
    return 1;
}

int OrxRegWriteStartTime(int64_t v) {
    ConfigKey key;
    uint8_t bytes[8];
    oxqel::le::Store64(bytes, static_cast<uint64_t>(v));
    return oxqel::OpenSystemKey(&key, RegAccess::kWrite) &&
                   key.WriteBytes("SysStartTime", bytes, sizeof bytes)
               ? 1
               : 0;
}

int OrxRegWritePlcNumberOfRunTimes(uint32_t v) {
    ConfigKey key;
    // Create is used instead of Open, so the setting can be written before the PLC key exists.
    return key.Create(oxqel::kPlcKey) && key.WriteDword("NumberOfRunTimeSystems", v) ? 1 : 0;
}
