// Texts for users and logs: the texts of error codes, device-services states and transmission
// modes, the library's own string table and the runtime's system code table.
//
// Every function is a pure lookup: no state, no lock; any thread may call them. Except
// ORXSysGetErrorString, which copies into the caller's buffer, and QelGetResultText, which
// returns a string of its own, they return pointers to constant texts that live as long as the
// library. Callers must expect the null results.
//
// To show a user what failed, use QelGetResultText: it has a text for every code. Tools print
// failures as "<what failed>: <QelGetResultText(code)>", e.g. "read failed: target port not
// found (0x6)".
#pragma once

#include <oxqel/export.h>
#include <oxqel/services.h>
#include <oxqel/strings.h>

#include <cstdint>

// The English text of a device-services code: "" for 0, otherwise QelGetHResultText of the
// code's result-code form (0x98110000 + code for every code below 0x10000). Never null.
OXQEL_API const char* QelGetErrorText(int32_t code);

// The English text of a result code: a few general system results and the device-services
// codes in their result-code form; "" for every other value, 0 included. Never null.
OXQEL_API const char* QelGetHResultText(int32_t hr);

// The name of a state, 0 to 19 by slot (null for 17 to 19); "INVALID" for every other value.
OXQEL_API const char* QelGetStateTextA(nQelState state);
OXQEL_API const wchar_t* QelGetStateTextW(nQelState state);

// The name of a transmission mode, 0 to 31 by slot ("" for 5 to 9, null for 11 to 31);
// "NOTRANS" for every other value.
OXQEL_API const char* QelGetTransmodeTextA(nQelTransMode mode);
OXQEL_API const wchar_t* QelGetTransmodeTextW(nQelTransMode mode);

// Copies the library's string-table text of id, in the edition of the user's language (German
// when LC_ALL, else LC_MESSAGES, else LANG names German; English otherwise), into buffer: at
// most size - 1 characters and a terminating zero. Returns buffer, or null when the table has no
// text for id, or when buffer is null or size is 0 (then buffer is not touched).
OXQEL_API char* ORXSysGetErrorString(uint32_t id, char* buffer, uint32_t size);

// The text of a code from the runtime's system code table, codes compared with bit 31 cleared;
// null when the table has none. The text is constant: never write through the pointer.
OXQEL_API char* GetErrorString(uint32_t code);

// A text for any code that the library, its ports, its driver control or the router returns,
// followed by the code in hex: "target port not found (0x6)". The text is the first of
//   - a result code's text (QelGetHResultText: E_FAIL and the other system results, and the
//     device-services codes in their result-code form 0x98110000 + code);
//   - for 0x700 to 0x7FF, the device-services text (QelGetErrorText);
//   - the runtime's system code table (GetErrorString), for the routing codes among others;
//   - the library's string table (ORXSysGetErrorString, in the user's language);
//   - a text of its own for the numbers the library returns that no table names (19 already
//     connected, 87 invalid parameter, 997 pending);
//   - for 28 and above, the system's description of that errno number (the driver-control
//     operations return errno numbers; those below 28 read as the routing code they share their
//     number with);
//   - "unknown result code", so that no code is left without a readable text.
// The category prefixes "GLOBAL: " and "QEL ERROR: " and trailing blanks are left out; other
// prefixes ("ROUTER: ", "RTIME: ") stay, because they name who refused. 0 reads "no error (0x0)".
// Never empty, except when no memory is left for the string, which then is empty.
OXQEL_API CStringA QelGetResultText(uint32_t code);
