// Texts for users and logs: the texts of error codes, device-services states and transmission
// modes, the library's own string table and the runtime's system code table.
//
// Every function is a pure lookup: no state, no allocation, no lock; any thread may call them.
// Except ORXSysGetErrorString, which copies into the caller's buffer, they return pointers to
// constant texts that live as long as the library. Callers must expect the null results.
#pragma once

#include <oxqel/export.h>
#include <oxqel/services.h>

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
