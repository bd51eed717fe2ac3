// What the typed client's benchmark server serves: kValues UDINT symbols in one memory group, and
// a control group that sets its task's cycle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace oxqel::bench::client {

inline constexpr uint32_t kValues = 10000;
inline constexpr uint32_t kIgMemory = 0x4020;
// A write of 4 bytes: the task's cycle in microseconds from now on.
inline constexpr uint32_t kIgControl = 0xF0F1;
// The server's time base: 1 ms in 100-nanosecond units, so that a watch's cycle of 1 ms samples
// at every cycle of the task, however fast it runs.
inline constexpr uint32_t kTimeBase = 10000;

inline std::string ValueName(uint32_t i) {
    char name[24];
    std::snprintf(name, sizeof name, "BENCH.V%05u", i);
    return name;
}

}  // namespace oxqel::bench::client
