// The test device's control protocol, shared by the device program and the tests that drive it.
// The device serves plain memory at kIgMemory and listens for commands at kIgControl: a write to
// an offset of it is a command, a read of an offset a counter. Commands are answered normally
// whatever the answer mode says; the mode applies to every other request.
#pragma once

#include <cstdint>

namespace oxqel::test::device {

inline constexpr uint32_t kIgMemory = 0x4020;
inline constexpr uint32_t kMemorySize = 0x10000;
inline constexpr uint32_t kIgControl = 0xF0F0;

// Result for a read or write outside the memory.
inline constexpr uint32_t kErrOutOfRange = 0x703;

inline constexpr char kDeviceName[] = "TestDevice";
inline constexpr uint8_t kVersion = 3, kRevision = 1;
inline constexpr uint16_t kBuild = 1234;

// Commands: the index offset of a write to kIgControl.
enum Command : uint32_t {
    // {mode, value, count}: how the next count requests are answered (0xFFFFFFFF: all).
    kSetAnswerMode = 1,
    // Sends the held answers now, in the order the requests came: all of them, or as many as
    // the 4-byte count the command may carry.
    kReleaseHeld = 2,
    // {blocks, timeStampBase (8 bytes), itemCount, handles...}: sends the requester one device
    // notification with blocks blocks of the given handles; block b carries the time stamp
    // timeStampBase + b, item i of it the 4 data bytes b * 100 + i. Sent before the command is
    // answered.
    kSendNotifications = 3,
};

enum AnswerMode : uint32_t {
    kAnswerNormally = 0,
    kAnswerWithError = 1,  // value: the result
    kNeverAnswer = 2,
    kHoldAnswer = 3,  // answered when kReleaseHeld comes
    kReadLength = 4,  // reads answer value bytes (from the memory), whatever was asked
};

// Counters: the index offset of a 4-byte read of kIgControl.
enum Counter : uint32_t {
    kRefusalsReceived = 1,  // answers with error 11 the router or a port sent back
    kHeldAnswers = 2,       // answers waiting for kReleaseHeld
    kRequestsReceived = 3,  // requests other than commands and counter reads
    kRegistrations = 4,     // notifications registered and not deleted
    kLastInvokeId = 5,      // of the last request counted in kRequestsReceived
};

}  // namespace oxqel::test::device
