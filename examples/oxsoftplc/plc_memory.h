// The soft PLC's variables: one block of memory, served as index group 0x4020 by byte offset and
// as 0x4021 by bit address (byte offset * 8 + bit); the extra values of --values N are a block
// of their own, index group 0x4022. The symbol table (plc_symbols.cc) names every
// field at its offsetof, so the table and the memory cannot disagree.
#pragma once

#include <cstdint>

namespace softplc {

inline constexpr uint32_t kIgMemory = 0x4020;  // bytes
inline constexpr uint32_t kIgBits = 0x4021;    // bit addresses
inline constexpr uint32_t kIgValues = 0x4022;  // the extra values of --values N, an LREAL each

struct Limits {  // ST_LIMITS
    double low;
    double high;
};

struct Axis {  // ST_AXIS
    double position;
    double velocity;
    Limits limits;
    uint8_t status;  // bit 0 ENABLED, bit 1 AT_LIMIT
    char name[21];   // STRING(20)
};

struct Motor {  // FB_MOTOR; its SPEED property shows the setpoint in rpm
    uint8_t on;
    int32_t setpoint;  // 0.1 rpm
};

struct Variables {
    // One of each integer base type, and a REAL.
    int8_t sint;
    uint8_t usint;
    uint8_t byte;
    int16_t int16;
    uint16_t uint16;
    uint16_t word;
    int32_t dint;
    uint32_t udint;
    uint32_t dword;
    int64_t lint;
    uint64_t ulint;
    uint64_t lword;
    float real;
    // Changed by the task every cycle.
    double sine;       // one period every 2 s
    uint32_t counter;  // +1 per cycle
    uint8_t lamps[8];  // a running light, one lamp on at a time
    uint8_t bits;      // bit 0 BLINK (every 500 ms), bit 1 TOGGLE (every cycle)
    Axis axis;         // moves between its limits
    // Changed only by writes.
    int16_t matrix[3][4];
    char message[21];
    uint32_t* counterPointer;  // points at counter
    uint32_t serial;           // read-only
    Motor motor;
};

}  // namespace softplc
