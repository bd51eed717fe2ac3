#include "router/receive_thread.h"

#include <oxqel/driver_control.h>

#include <typeinfo>

#include "router/drv_iface.h"

namespace oxqel {

DeviceHandle* InPlaceDevice(CDrvControl* drv) {
    auto* device = dynamic_cast<CWNtDrvIFace*>(drv ? drv->iface : nullptr);
    if (!device || typeid(*device) != typeid(CWNtDrvIFace)) return nullptr;
    return device->Device();
}

void ReceiveThread::Started(CDrvControl* drv) {
    std::lock_guard<std::mutex> lock(lock_);
    state_ = State::kReading;
    reading_ = drv;
    next_ = nullptr;
}

bool ReceiveThread::Release(CDrvControl* drv) {
    std::lock_guard<std::mutex> lock(lock_);
    if (state_ == State::kHandedOver && next_ == drv) {  // never read
        state_ = State::kRetired;
        next_ = nullptr;
        return false;
    }
    if (state_ == State::kReading && reading_ == drv) {
        state_ = State::kRetired;
        return true;
    }
    return false;
}

void ReceiveThread::HandOver(CDrvControl* drv) {
    std::lock_guard<std::mutex> lock(lock_);
    state_ = State::kHandedOver;
    next_ = drv;
}

void ReceiveThread::Orphan() {
    std::lock_guard<std::mutex> lock(lock_);
    state_ = State::kOrphaned;
    next_ = nullptr;
}

bool ReceiveThread::KeepReading() const {
    std::lock_guard<std::mutex> lock(lock_);
    return state_ == State::kReading || state_ == State::kRetired;
}

CDrvControl* ReceiveThread::Next(CDrvControl** retired) {
    std::lock_guard<std::mutex> lock(lock_);
    *retired = state_ == State::kReading ? nullptr : reading_;
    if (state_ == State::kHandedOver) {
        state_ = State::kReading;
        reading_ = next_;
        next_ = nullptr;
        return reading_;
    }
    if (state_ != State::kOrphaned) state_ = State::kNone;
    reading_ = nullptr;
    return nullptr;
}

bool ReceiveThread::Running() const {
    std::lock_guard<std::mutex> lock(lock_);
    return state_ != State::kNone;
}

bool ReceiveThread::Orphaned() const {
    std::lock_guard<std::mutex> lock(lock_);
    return state_ == State::kOrphaned;
}

CDrvControl* ReceiveThread::Reading() const {
    std::lock_guard<std::mutex> lock(lock_);
    return state_ == State::kNone ? nullptr : reading_;
}

}  // namespace oxqel
