// Watches and notifications of the symbol and watch server. Until they are built, registrations
// go to the CQel handling (0x701) and the list operations answer 0x701.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

using oxqel::kQelErrServiceNotSupported;

void CQelWatchServerR3::QelAddDeviceNotificationInd(RovAddr_& addr, uint32_t id,
                                                    uint32_t indexGroup, uint32_t indexOffset,
                                                    QelNotificationAttrib attrib) {
    CQel::QelAddDeviceNotificationInd(addr, id, indexGroup, indexOffset, attrib);
}

void CQelWatchServerR3::QelDelDeviceNotificationInd(RovAddr_& addr, uint32_t id,
                                                    uint32_t handle) {
    CQel::QelDelDeviceNotificationInd(addr, id, handle);
}

void CQelWatchServerR3::QelDeviceNotificationCon(RovAddr_& addr, uint32_t id, uint32_t result) {
    CQel::QelDeviceNotificationCon(addr, id, result);
}

uint32_t CQelWatchServerR3::QelAddWatch(RovAddr_&, uint32_t, uint32_t, uint32_t,
                                        QelNotificationAttrib, uint32_t& handle, uint32_t,
                                        uint32_t) {
    handle = 0;
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::QelRemoveWatch(RovAddr_&, uint32_t) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::GetTimeBase() { return timeBase; }

void CQelWatchServerR3::SetTimeBase(uint32_t value) { timeBase = value; }

uint32_t CQelWatchServerR3::QelGetWatchCycleTime() { return 0; }

uint32_t CQelWatchServerR3::InitWatchServer(uint32_t, unsigned int) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::IncreaseWatchServerLists(unsigned int) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::ShutdownWatchServer() { return kQelErrServiceNotSupported; }

uint32_t CQelWatchServerR3::QelUpdateWatches(int64_t, unsigned int) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::GetUniqueHandle() { return nextNotificationHandle++; }

uint32_t CQelWatchServerR3::ReadMinWatchSize() { return 4096; }

void CQelWatchServerR3::DeleteWatchLists() {}
