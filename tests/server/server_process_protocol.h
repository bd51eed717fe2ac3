// What the test server process serves and how the end-to-end tests steer it.
//
//   qel_server_process r3|wnd [--port N]
// The task runs every 10 ms unless told otherwise (kSetCycle); --port asks for that port, else
// the router gives any free one. r3 runs the server on CQelR3, wnd on CQelWnd on the main
// thread, which drains its loop through the loop's descriptor beside a signal descriptor. Prints
// "ready <port>" once the table is downloaded and the port registered; SIGUSR1 makes the main
// thread send a log report (also after it stopped draining); SIGTERM ends it.
#pragma once

#include <cstdint>

namespace oxqel::test::serverproc {

// Memory of the server, the index group of the table's symbols.
inline constexpr uint32_t kIgMemory = 0x4020;
inline constexpr uint32_t kMemorySize = 1024;
// The table the server downloads into itself, all in kIgMemory:
//   MAIN.COUNTER  DINT at 0, incremented by the task at every cycle
//   MAIN.VALUE    DINT at 4, changed only by clients
//   MAIN.POINT    ST_POINT (X, Y: DINT) at 8
//   MAIN.ARR      ARRAY [1..4] OF INT at 16
//   MAIN.LOCKED   DINT at 24, read-only
//   MAIN.V000 ... MAIN.V099  DINT at 32 + 4 i, value 1000 + i
inline constexpr uint32_t kCounterOffset = 0;
inline constexpr uint32_t kValueOffset = 4;
inline constexpr uint32_t kPointOffset = 8;
inline constexpr uint32_t kArrayOffset = 16;
inline constexpr uint32_t kLockedOffset = 24;
inline constexpr uint32_t kValuesOffset = 32;
inline constexpr uint32_t kValues = 100;
inline constexpr uint32_t kMaxDynSymbols = 100;

// The task's cycle, and the server's time base: 10 ms in 100-nanosecond units.
inline constexpr uint32_t kCycle = 100000;

// Commands: writes (read-writes) to kIgControl at these offsets.
inline constexpr uint32_t kIgControl = 0xF0F0;
enum Command : uint32_t {
    kLog = 1,           // write: sends a log report whose text is the written data
    kStopDraining = 2,  // write (wnd): the main thread stops draining its loop after answering
    kSetCycle = 3,      // write of 4 bytes: the task's period in microseconds from now on
};
// Text of the report SIGUSR1 makes.
inline constexpr char kSignalledText[] = "signalled";

}  // namespace oxqel::test::serverproc
