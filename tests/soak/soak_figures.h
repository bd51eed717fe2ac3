// What the soak measures and how it steers the router: a process's resident memory, open
// descriptors and processor time from /proc, and the router's state, stop and start through one
// control connection (the daemon's socket, or the in-process runtime in runtime mode).
#pragma once

#include <oxqel/driver_control.h>

#include <cstdint>

namespace oxqel::soak {

struct ProcessFigures {
    uint64_t residentKiB = 0;
    uint32_t descriptors = 0;
    uint64_t cpuMs = 0;  // user and system time
};
// Of process pid (0: this process).
ProcessFigures FiguresOf(int pid);

struct RouterState {
    bool started = false;
    uint32_t ports = 0;
    uint32_t refusedFull = 0;     // messages refused: mailbox full
    uint32_t answersDropped = 0;  // answers and refusals for a port gone or full
    uint32_t connectionsRefused = 0;
    uint32_t lostForMemory = 0;
};

class RouterControl {
public:
    // 0 or the errno number of the open.
    uint32_t Open();
    // 0 or the request's errno number.
    uint32_t Stop();
    uint32_t Start();
    uint32_t State(RouterState* state);

private:
    uint32_t Switch(uint32_t code);
    CDrvControl drv_;
};

}  // namespace oxqel::soak
