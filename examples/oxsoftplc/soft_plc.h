// A small PLC runtime on the public API: a CQelR3 server that holds the symbol table of
// plc_symbols.cc, maps its index groups to its own memory (plc_memory.h), and runs a task every
// cycle that changes the values and samples the watches. RUN starts the task, STOP halts it.
//
// Threading: indications arrive on the port's receive thread, the task runs on a thread of its
// own. Both hold lock_ while they touch the memory or the watch lists, so an answer never copies
// a value the task is half-way through changing, and registrations never meet an update.
#pragma once

#include <oxqel/server.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plc_memory.h"

namespace softplc {

class SoftPlc : public CQelR3 {
public:
    // Builds and downloads the table, with extraValues more values (MAIN.VALUE_1 to _N) that
    // change every cycle, and sets up the watch lists; connects to the router on port.
    SoftPlc(unsigned short port, uint32_t cycleMs, const std::string& name,
            uint32_t extraValues = 0);
    ~SoftPlc() override;

    // 0 when the table was built and downloaded and the port is connected; else the code.
    uint32_t StartError() const { return startError_; }
    // Starts the task thread (running when the state is RUN); StopTask ends it.
    void StartTask();
    void StopTask();

    // Device services.
    void QelReadDeviceInfoInd(RovAddr_& addr, uint32_t id) override;
    void QelReadStateInd(RovAddr_& addr, uint32_t id) override;
    void QelWriteControlInd(RovAddr_& addr, uint32_t id, uint16_t qelState, uint16_t deviceState,
                            uint32_t len, void* data) override;
    // Raw access to the memory groups; every other group goes to the watch server.
    void QelReadInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                    uint32_t len) override;
    void QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t len, void* data) override;

    // The watch server's view of the memory.
    void* QelInterpretGroupOffsetLength(uint32_t iGroup, uint32_t iOffs, uint32_t& length) override;
    uint32_t QelGetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t& length,
                              void* data) override;
    uint32_t QelGetWatchPropValue(uint32_t objectOffs, uint32_t propertyTag, uint32_t& length,
                                  void* data) override;
    uint32_t QelSetWatchPropValue(uint32_t objectOffs, uint32_t propertyTag, uint32_t length,
                                  void* data) override;
    uint32_t QelGetWatchCycleTime() override;
    CQelLog* GetQelLog() override { return this; }
    const char* QelGetDeviceName() override { return name_.c_str(); }

protected:
    // Every message is handled under lock_ (see the threading note above).
    void RovReceive(RovCmd* cmd) override;

private:
    void Cycle();
    void TaskLoop();
    // True for the index groups of the memory, its bits and the extra values.
    static bool Served(uint32_t iGroup) {
        return iGroup == kIgMemory || iGroup == kIgBits || iGroup == kIgValues;
    }

    const uint32_t cycleMs_;
    const std::string name_;
    uint32_t startError_ = 0;
    Variables memory_{};
    std::vector<double> values_;  // the extra values, index group 0x4022
    std::recursive_mutex lock_;   // memory_, the watch lists, state
    std::thread task_;
    std::mutex taskLock_;
    std::condition_variable taskWake_;
    bool taskStop_ = false;
};

}  // namespace softplc
