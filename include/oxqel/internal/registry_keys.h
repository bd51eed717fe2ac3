// The keys every configuration function works in, and the library's internal readers of its
// own switches.
#pragma once

#include <oxqel/config.h>

#include "oxqel/internal/config_key.h"

namespace oxqel {

inline constexpr const char* kProductKey = "Software\\Vandrel\\Orlix3";
inline constexpr const char* kSystemKey = "Software\\Vandrel\\Orlix3\\System";
inline constexpr const char* kOlderSystemKey = "Software\\Vandrel\\Orlix\\System";
inline constexpr const char* kPlcKey = "Software\\Vandrel\\Orlix3\\Plc";

// CurrentVersion is read into a buffer of this many characters, terminator included.
inline constexpr size_t kVersionBufferChars = 10;

// The versioned key's name followed by suffix, in the caller's width.
template <typename Ch>
CStringT<Ch> VersionedKeyName(const CStringT<Ch>& suffix);

// Opens the versioned key (named in the caller's width) with the given access.
template <typename Ch>
bool OpenVersionedKey(ConfigKey* key, RegAccess access);

// Opens Software\Vandrel\Orlix3\System, or the older system key when that fails.
bool OpenSystemKey(ConfigKey* key, RegAccess access);

// 1 when OxQelWin32 exists in the system key and is not 0.
int ReadRuntimeSwitch();
// OxQelWin64Path (for64Bit) or OxQelWin32Path of the system key, read as wide text, with a
// trailing backslash when not empty; path unchanged on failure.
int ReadRuntimeFolder(bool for64Bit, CStringA& path);
int ReadRuntimeFolder(bool for64Bit, CStringW& path);

// True when DisableRovUnhandledExceptionFilter of the system key is not 0.
bool ReadDisableUnhandledExceptionFilter();
// MinQelWatchSize of Software\Vandrel\Orlix3\System only, and only when stored as a 32-bit
// number; v unchanged otherwise.
bool ReadMinQelWatchSize(uint32_t& v);

// Appends a backslash to a text that is not empty and does not end in one.
template <typename Ch>
void AppendBackslash(CStringT<Ch>& text) {
    if (!text.IsEmpty() && text.GetAt(text.GetLength() - 1) != Ch('\\')) text += Ch('\\');
}

}  // namespace oxqel

// Opens the system key (with its fallback) for the given access; 1 and a handle to close with
// OrxRegCloseKey, or 0.
int OrxRegOpenSystemKey(oxqel::RegAccess access, OrxRegKey& key);
