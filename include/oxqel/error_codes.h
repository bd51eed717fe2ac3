// The error codes of the routing and device-services layers, in one place. Codes are unsigned
// 32-bit numbers; 0 means success. QelGetResultText (<oxqel/texts.h>) gives each a text.
#pragma once

#include <cstdint>

namespace oxqel {

// Routing layer.
inline constexpr uint32_t kErrNoError = 0;
inline constexpr uint32_t kRovErrTargetPortNotFound = 6;
inline constexpr uint32_t kRovErrTargetMachineNotFound = 7;
inline constexpr uint32_t kRovErrCommandNotHandled = 11;
inline constexpr uint32_t kRovErrSystemError = 12;
inline constexpr uint32_t kRovErrNotConnected = 13;
inline constexpr uint32_t kRovErrInvalidLength = 14;
inline constexpr uint32_t kRovErrInvalidNetId = 15;
inline constexpr uint32_t kRovErrPortDisabled = 18;
inline constexpr uint32_t kRovErrAlreadyConnected = 19;
inline constexpr uint32_t kRovErrSyncSystem = 20;            // 0x14: an event, lock or wait failed
inline constexpr uint32_t kRovErrSyncTimeout = 21;           // 0x15: no answer in time
inline constexpr uint32_t kRovErrSyncSendFailed = 22;        // 0x16: the port did not send
inline constexpr uint32_t kRovErrSyncMapFull = 23;           // 0x17: no free invoke id
inline constexpr uint32_t kRovErrRouterNotActivated = 1290;  // 0x50A
inline constexpr uint32_t kRovErrMailboxFull = 0x502;
inline constexpr uint32_t kRovErrPortInUse = 0x506;
inline constexpr uint32_t kRovErrPortNotRegistered = 0x507;  // 1287
inline constexpr uint32_t kRovErrNoMoreQueues = 0x508;
inline constexpr uint32_t kRovErrInvalidPort = 0x509;
// The router's socket exists but this user may not connect to it (its folder's group lets users
// in); RovConnect records it where it would otherwise record 12.
inline constexpr uint32_t kRovErrRouterAccessDenied = 0x50B;
// The target node has a route, but its link is down: refused at once rather than left to time
// out.
inline constexpr uint32_t kRovErrNoLinkToNode = 0x50C;
// The connection that sent a message does not hold the port its header names as the source,
// and may not forward for another requester.
inline constexpr uint32_t kRovErrSourceNotHeld = 0x50D;

// Device-services layer.
inline constexpr uint32_t kQelErrServiceNotSupported = 0x701;
inline constexpr uint32_t kQelErrInvalidIndexGroup = 0x702;
inline constexpr uint32_t kQelErrInvalidIndexOffset = 0x703;
inline constexpr uint32_t kQelErrNotPermitted = 0x704;  // reading/writing not permitted
inline constexpr uint32_t kQelErrInvalidSize = 0x705;
inline constexpr uint32_t kQelErrInvalidData = 0x706;  // invalid parameter value(s)
inline constexpr uint32_t kQelErrDeviceBusy = 0x708;
inline constexpr uint32_t kQelErrNoMemory = 0x70A;
inline constexpr uint32_t kQelErrInvalidParamValues = 0x70B;
inline constexpr uint32_t kQelErrSymbolNotFound = 0x710;
inline constexpr uint32_t kQelErrSymbolVersionInvalid = 0x711;
inline constexpr uint32_t kQelErrNotifyHandleInvalid = 0x714;  // the server's watch handles
inline constexpr uint32_t kQelErrNoMoreHandles = 0x716;
inline constexpr uint32_t kQelErrWatchSizeTooBig = 0x717;
inline constexpr uint32_t kQelErrNotInitialized = 0x718;
inline constexpr uint32_t kQelErrInvalidArrayIndex = 0x721;
inline constexpr uint32_t kQelErrSymbolNotActive = 0x722;
inline constexpr uint32_t kQelErrAccessDenied = 0x723;
// A registration beyond what one client, or all together, may hold in a watch server.
inline constexpr uint32_t kQelErrTooManyWatches = 0x72F;
// The 32-bit form of 0x706: a property access without its property entry or root symbol.
inline constexpr uint32_t kQelErrPropertyInvalidData = 0x98110706;
inline constexpr uint32_t kQelErrInvalidParamAtServiceCall = 0x741;
inline constexpr uint32_t kQelErrTimeout = 0x745;
inline constexpr uint32_t kQelErrWaitFailed = 0x746;      // a wait ended in another way
inline constexpr uint32_t kQelErrInvalidTimeout = 0x747;  // QelSyncSetTimeout of 0 or less
inline constexpr uint32_t kQelErrNotificationTableFull = 0x751;
inline constexpr uint32_t kQelErrNotificationHandleInvalid = 0x752;

// Windows numbers that callers compare, kept as they are.
inline constexpr uint32_t kWinErrIoPending = 997;
inline constexpr uint32_t kWinErrInvalidParameter = 87;
inline constexpr uint32_t kWinErrGenericFailure = 0x80004005;

}  // namespace oxqel
