// What the test server process serves and how the end-to-end tests steer it.
//
//   qel_server_process r3|wnd [--cycle-us N]
// The task runs every N microseconds (10 000 unless given). r3 runs the server on CQelR3, wnd on CQelWnd on the main thread, which drains its loop through
// the loop's descriptor beside a signal descriptor. Prints "ready <port>" once the table is
// downloaded and the port registered; SIGUSR1 makes the main thread send a log report (also
// after it stopped draining); SIGTERM ends it.
#pragma once

#include <cstdint>

namespace oxqel::test::serverproc {

// Memory of the server: the table's symbols lie here, and watches may name it directly.
inline constexpr uint32_t kIgMemory = 0x4020;
inline constexpr uint32_t kMemorySize = 256;
// Incremented by the task at every cycle (4 bytes at offset 0).
inline constexpr uint32_t kCounterOffset = 0;
// Changed only by clients (4 bytes at offset 4).
inline constexpr uint32_t kValueOffset = 4;

// The task's cycle, and the server's time base: 10 ms in 100-nanosecond units.
inline constexpr uint32_t kCycle = 100000;

// Commands: writes (read-writes) to kIgControl at these offsets.
inline constexpr uint32_t kIgControl = 0xF0F0;
enum Command : uint32_t {
    kLog = 1,           // write: sends a log report whose text is the written data
    kStopDraining = 2,  // write (wnd): the main thread stops draining its loop after answering
    kClientRegistered = 3,  // read-write of a RovAddr_: 4 bytes, 1 while it has watches
};
// Text of the report SIGUSR1 makes.
inline constexpr char kSignalledText[] = "signalled";

}  // namespace oxqel::test::serverproc
