#include "soft_plc.h"

#include <oxqel/error_codes.h>
#include <oxqel/version.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "plc_symbols.h"

namespace softplc {

namespace {

constexpr int64_t k100nsPerMs = 10000;
constexpr uint32_t kBlinkCycles = 50;  // with a 10 ms cycle, 500 ms
constexpr int32_t kMaxSetpoint = 100000;

void Store(char (&text)[21], const char* value) {
    std::memset(text, 0, sizeof text);
    std::strncpy(text, value, sizeof text - 1);
}

}  // namespace

SoftPlc::SoftPlc(unsigned short port, uint32_t cycleMs, const std::string& name,
                 uint32_t extraValues)
    : CQelR3(port, 0, name.c_str()), cycleMs_(cycleMs), name_(name), values_(extraValues) {
    Variables& m = memory_;
    m.sint = -8;
    m.usint = 200;
    m.byte = 0xA5;
    m.int16 = -1600;
    m.uint16 = 60000;
    m.word = 0xBEEF;
    m.dint = -100000;
    m.udint = 4000000000u;
    m.dword = 0xDEADBEEF;
    m.lint = -9000000000LL;
    m.ulint = 18000000000000000000ULL;
    m.lword = 0x0123456789ABCDEFULL;
    m.real = 3.5f;
    m.axis = Axis{0.0, 25.0, {-100.0, 100.0}, 0x01, {}};
    Store(m.axis.name, "X axis");
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) m.matrix[r][c] = static_cast<int16_t>(10 * (r + 1) + c + 1);
    }
    Store(m.message, "hello");
    m.counterPointer = &m.counter;
    m.serial = 20240501;
    m.motor = Motor{1, 15000};
    state = QELSTATE_RUN;

    // The table is downloaded as a programming system would send it to index group 0xF00D.
    oxqel::SymbolTableBuilder::Result table = BuildSymbolTable(extraValues);
    if (table.code != 0) {
        startError_ = table.code;
        return;
    }
    auto* bytes = table.block.data();
    auto header = QelSymbolUpAndDownloadHeader2::Read(bytes);
    OxQelSymbolData* data =
        AllocSymbolData(&header, bytes + sizeof header, bytes + sizeof header + header.nSymSize);
    startError_ = data ? QelSymbolDownload(data) : oxqel::kQelErrNoMemory;
    if (startError_ == 0)
        startError_ = InitWatchServer(static_cast<uint32_t>(cycleMs_ * k100nsPerMs), 1);
    // A runtime serves on through a restart of the router: it registers again on its port.
    RovSetReconnect(1);
    // Connected only now that the whole object exists.
    if (startError_ == 0 && !RovConnect(0xFFFF, 4096, 80)) startError_ = RovGetLastError();
}

SoftPlc::~SoftPlc() {
    StopTask();
    RovDisconnect();
}

void SoftPlc::RovReceive(RovCmd* cmd) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    CQelR3::RovReceive(cmd);
}

void SoftPlc::StartTask() { task_ = std::thread(&SoftPlc::TaskLoop, this); }

void SoftPlc::StopTask() {
    {
        std::lock_guard<std::mutex> hold(taskLock_);
        taskStop_ = true;
    }
    taskWake_.notify_all();
    if (task_.joinable()) task_.join();
}

void SoftPlc::TaskLoop() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> wait(taskLock_);
    while (!taskStop_) {
        next += std::chrono::milliseconds(cycleMs_);
        if (taskWake_.wait_until(wait, next, [this] { return taskStop_; })) break;
        // A cycle that came too late is not made up for.
        next =
            std::max(next, std::chrono::steady_clock::now() - std::chrono::milliseconds(cycleMs_));
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (state == QELSTATE_RUN) Cycle();
    }
}

// One cycle of the PLC program, then the watches of its task.
void SoftPlc::Cycle() {
    Variables& m = memory_;
    ++m.counter;
    const double seconds = static_cast<double>(m.counter) * cycleMs_ / 1000.0;
    m.sine = std::sin(std::numbers::pi * seconds);
    std::fill(std::begin(m.lamps), std::end(m.lamps), 0);
    m.lamps[m.counter / 10 % 8] = 1;
    const uint8_t blink = (m.counter / kBlinkCycles) % 2;
    m.bits = static_cast<uint8_t>(blink | ((m.counter % 2) << 1));
    Axis& a = m.axis;
    if (a.status & 0x01) {
        a.position += a.velocity * cycleMs_ / 1000.0;
        const bool atLimit = a.position >= a.limits.high || a.position <= a.limits.low;
        if (a.position >= a.limits.high) a.velocity = -std::fabs(a.velocity);
        if (a.position <= a.limits.low) a.velocity = std::fabs(a.velocity);
        a.status = static_cast<uint8_t>((a.status & ~0x02) | (atLimit ? 0x02 : 0));
    }
    // Sines like MAIN.SINE, each a step of the period later than the one before.
    for (size_t i = 0; i < values_.size(); ++i) {
        values_[i] =
            std::sin(std::numbers::pi * (seconds + 2.0 * static_cast<double>(i) / values_.size()));
    }
    (void)QelUpdateWatches(0, 0);
}

void SoftPlc::QelReadDeviceInfoInd(RovAddr_& addr, uint32_t id) {
    const QelVersion version{OXQEL_VERSION_MAJOR, OXQEL_VERSION_MINOR, OXQEL_VERSION_PATCH};
    (void)QelReadDeviceInfoRes(addr, id, 0, name_.c_str(), version);
}

void SoftPlc::QelReadStateInd(RovAddr_& addr, uint32_t id) {
    (void)QelReadStateRes(addr, id, 0, static_cast<uint16_t>(state), 0);
}

void SoftPlc::QelWriteControlInd(RovAddr_& addr, uint32_t id, uint16_t qelState, uint16_t, uint32_t,
                                 void*) {
    if (qelState != QELSTATE_RUN && qelState != QELSTATE_STOP) {
        (void)QelWriteControlRes(addr, id, oxqel::kQelErrServiceNotSupported);
        return;
    }
    state = qelState;
    (void)QelReportLog(0x11, "state %s", qelState == QELSTATE_RUN ? "RUN" : "STOP");
    (void)QelWriteControlRes(addr, id, 0);
}

void SoftPlc::QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t len) {
    if (!Served(indexGroup)) {
        CQelR3::QelReadInd(addr, id, indexGroup, indexOffset, len);
        return;
    }
    uint8_t value[4096];
    uint32_t length = std::min<uint32_t>(len, sizeof value);
    const uint32_t r = QelGetWatchValue(indexGroup, indexOffset, length, value);
    (void)QelReadRes(addr, id, r, r == 0 ? length : 0, value);
}

void SoftPlc::QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                          uint32_t len, void* data) {
    if (!Served(indexGroup)) {
        CQelR3::QelWriteInd(addr, id, indexGroup, indexOffset, len, data);
        return;
    }
    uint32_t room = len;
    auto* at = static_cast<uint8_t*>(QelInterpretGroupOffsetLength(indexGroup, indexOffset, room));
    if (!at || room < len || (indexGroup == kIgBits && len != 1)) {
        (void)QelWriteRes(addr, id,
                          at ? oxqel::kQelErrInvalidSize : oxqel::kQelErrInvalidIndexOffset);
        return;
    }
    if (indexGroup == kIgBits) {
        const uint8_t bit = 1u << (indexOffset % 8);
        *at = static_cast<uint8_t>(*static_cast<uint8_t*>(data) ? *at | bit : *at & ~bit);
    } else {
        std::memcpy(at, data, len);
    }
    (void)QelWriteRes(addr, id, 0);
}

void* SoftPlc::QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs, uint32_t& length) {
    if (iGroup == kIgValues) {
        const size_t bytes = values_.size() * sizeof(double);
        if (iOffs >= bytes) return nullptr;
        length = static_cast<uint32_t>(std::min<size_t>(length, bytes - iOffs));
        return reinterpret_cast<uint8_t*>(values_.data()) + iOffs;
    }
    const uint32_t byte = iGroup == kIgBits ? iOffs / 8 : iOffs;
    if ((iGroup != kIgMemory && iGroup != kIgBits) || byte >= sizeof memory_) return nullptr;
    length = std::min<uint32_t>(length, sizeof memory_ - byte);
    return reinterpret_cast<uint8_t*>(&memory_) + byte;
}

uint32_t SoftPlc::QelGetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t& length, void* data) {
    if (!Served(iGroup)) return CQelR3::QelGetWatchValue(iGroup, iOffs, length, data);
    uint32_t room = length;
    const auto* at =
        static_cast<const uint8_t*>(QelInterpretGroupOffsetLength(iGroup, iOffs, room));
    if (!at) return oxqel::kQelErrInvalidIndexOffset;
    if (iGroup == kIgBits) {
        if (length == 0) return oxqel::kQelErrInvalidSize;
        *static_cast<uint8_t*>(data) = (*at >> (iOffs % 8)) & 1;
        length = 1;
        return 0;
    }
    std::memcpy(data, at, room);
    length = room;
    return 0;
}

uint32_t SoftPlc::QelGetWatchPropValue(uint32_t objectOffs, uint32_t propertyTag, uint32_t& length,
                                       void* data) {
    if (objectOffs != offsetof(Variables, motor) || propertyTag != kSpeedProperty) {
        return oxqel::kQelErrInvalidIndexOffset;
    }
    const double rpm = memory_.motor.setpoint / 10.0;
    if (length < sizeof rpm) return oxqel::kQelErrInvalidSize;
    std::memcpy(data, &rpm, sizeof rpm);
    length = sizeof rpm;
    return 0;
}

uint32_t SoftPlc::QelSetWatchPropValue(uint32_t objectOffs, uint32_t propertyTag, uint32_t length,
                                       void* data) {
    if (objectOffs != offsetof(Variables, motor) || propertyTag != kSpeedProperty) {
        return oxqel::kQelErrInvalidIndexOffset;
    }
    double rpm = 0;
    if (length != sizeof rpm) return oxqel::kQelErrInvalidSize;
    std::memcpy(&rpm, data, sizeof rpm);
    if (!(std::fabs(rpm) * 10 <= kMaxSetpoint)) return oxqel::kQelErrInvalidParamValues;
    memory_.motor.setpoint = static_cast<int32_t>(std::lround(rpm * 10));
    return 0;
}

uint32_t SoftPlc::QelGetWatchCycleTime() { return static_cast<uint32_t>(cycleMs_ * k100nsPerMs); }

}  // namespace softplc
