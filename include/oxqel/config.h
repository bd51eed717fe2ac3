// System configuration: the runtime's settings in the machine-wide configuration store, the
// path variables and environment blocks built from them, the data area shared by every process
// that loads the library, and the impersonation and boot data settings.
//
// Keys (under the one machine-wide root, names compared without regard to ASCII case):
//   product key    Software\Vandrel\Orlix3
//   versioned key  the product key, a backslash and its CurrentVersion (at most 9 characters),
//                  else the product key itself
//   system key     Software\Vandrel\Orlix3\System, else Software\Vandrel\Orlix\System
//
// Every function opens its key, reads or writes one value (a few read a short chain) and closes
// the key; nothing is cached, so a change by another process shows in the next call. Results are
// 1 (or true) when the value was read or written and 0 otherwise, without a reason: a missing key
// or value, a string of 260 characters or more (counted in the caller's string width), a refused
// write and an unreadable store all give 0. Outputs are written only on success unless a function
// says otherwise. All functions are safe to call from any thread and process at once.
//
// The data area has no lock: each slot is read and written as one aligned 32-bit unit.
#pragma once

#include <oxqel/export.h>
#include <oxqel/strings.h>
#include <oxqel/transport.h>

#include <cstdint>

// Handle of an open configuration key, as handed out by the library's internal openers.
typedef struct OrxRegKeyObject* OrxRegKey;

// ---- Keys and the library's own values ------------------------------------------------------

// The versioned key's name followed directly by suffix (no separator is inserted).
OXQEL_API CStringA OrxRegCurrentVersionKeyNameA(const CStringA& suffix);
OXQEL_API CStringW OrxRegCurrentVersionKeyNameW(const CStringW& suffix);

// The node's own net id, RovNetId (6 raw bytes) of the system key.
OXQEL_API int OrxRegReadLocalMachineId(RovNetId_& id);
// Creates Software\Vandrel\Orlix3\System when missing (never the older key) and writes RovNetId.
OXQEL_API int OrxRegWriteLocalMachineId(RovNetId_ id);

// OxDebugMode of the system key; v is preset to 0.
OXQEL_API int OrxRegReadDebugMode(uint32_t& v);
OXQEL_API int OrxRegWriteDebugMode(uint32_t v);

// InstallDir of the versioned key, with a trailing backslash when not empty.
OXQEL_API int OrxRegReadInstallPathA(CStringA& path);
OXQEL_API int OrxRegReadInstallPathW(CStringW& path);

// ---- Settings: numbers and net ids ----------------------------------------------------------

OXQEL_API int OrxRegReadSplashTimeout(uint32_t& v);  // SysSplashTimeout; 0 when missing
OXQEL_API int OrxRegReadSysMenuType(uint32_t& v);    // SysPopupMenuType; 0 when missing
OXQEL_API int OrxRegReadAutoInit(int& v);            // AutoInit of the product key; 0 when missing
OXQEL_API int OrxRegReadPlcNumberOfRunTimes(uint32_t& v);  // NumberOfRunTimeSystems; 1 when missing
OXQEL_API int OrxRegReadLockedMemSize(uint32_t& v);        // LockedMemSize
OXQEL_API int OrxRegReadUpsTimeout(uint32_t& v);           // SysUpsTimeout
OXQEL_API int OrxRegReadTargetMachineId(RovNetId_& id);    // TargetRovNetId of the product key
OXQEL_API int OrxRegReadIEC1131MachineId(RovNetId_& id);   // always 0, id unchanged

OXQEL_API int64_t OrxRegReadStartTime();    // SysStartTime (8 bytes, little-endian), 0 when missing
OXQEL_API int OrxRegOsTimeAdjustEnabled();  // 1 when AdjustOsTime exists and is not 0
OXQEL_API int OrxRegOrlixAutoStart();       // 1 when SysAutoStart exists and is not 0

OXQEL_API int OrxRegWriteLockedMemSize(uint32_t& v);
OXQEL_API int OrxRegWriteUpsTimeout(uint32_t& v);
// Writes SysAutoStart; when v is 0 the store is flushed before the key is closed.
OXQEL_API int OrxRegSetOrlixAutoStart(int v);
OXQEL_API int OrxRegWriteStartTime(int64_t v);
// Writes NumberOfRunTimeSystems of Software\Vandrel\Orlix3\Plc, creating the key.
OXQEL_API int OrxRegWritePlcNumberOfRunTimes(uint32_t v);
OXQEL_API int OrxRegWriteIEC1131MachineId(RovNetId_ id);  // always 0, writes nothing

// ---- Settings: folders and other texts ------------------------------------------------------
// Path readers return the folder with a trailing backslash: their own value of the versioned
// key, else the fallback built from InstallDir (or TargetDir, or another reader's result).

OXQEL_API int OrxRegReadConfigPathA(CStringA& path);
OXQEL_API int OrxRegReadConfigPathW(CStringW& path);
OXQEL_API int OrxRegReadCustomConfigPathA(CStringA& path);
OXQEL_API int OrxRegReadCustomConfigPathW(CStringW& path);
OXQEL_API int OrxRegReadTargetPathA(CStringA& path);
OXQEL_API int OrxRegReadTargetPathW(CStringW& path);
OXQEL_API int OrxRegReadSystemPathA(CStringA& path);
OXQEL_API int OrxRegReadSystemPathW(CStringW& path);
OXQEL_API int OrxRegReadBootPrjPathA(CStringA& path);
OXQEL_API int OrxRegReadBootPrjPathW(CStringW& path);
OXQEL_API int OrxRegReadRepositoryPathA(CStringA& path);
OXQEL_API int OrxRegReadRepositoryPathW(CStringW& path);
OXQEL_API int OrxRegReadDriverPathA(CStringA& path);
OXQEL_API int OrxRegReadDriverPathW(CStringW& path);
OXQEL_API int OrxRegReadDriverAutoInstallPathA(CStringA& path);
OXQEL_API int OrxRegReadDriverAutoInstallPathW(CStringW& path);
OXQEL_API int OrxRegReadDriverAutoLoadPathA(CStringA& path);
OXQEL_API int OrxRegReadDriverAutoLoadPathW(CStringW& path);
OXQEL_API int OrxRegReadResourcePathA(CStringA& path);
OXQEL_API int OrxRegReadResourcePathW(CStringW& path);
OXQEL_API int OrxRegReadPlcBootPrjPathA(CStringA& path);
OXQEL_API int OrxRegReadPlcBootPrjPathW(CStringW& path);

// Texts as stored, without a backslash added.
OXQEL_API int OrxRegReadProjectPathA(CStringA& path);
OXQEL_API int OrxRegReadProjectPathW(CStringW& path);
// UserPath<n>: the 8-bit functions use the versioned key, the wide functions the system key.
OXQEL_API int OrxRegReadUserPathA(uint32_t n, CStringA& path);
OXQEL_API int OrxRegReadUserPathW(uint32_t n, CStringW& path);
OXQEL_API int OrxRegReadSysCtrlPathA(CStringA& path);
OXQEL_API int OrxRegReadSysCtrlPathW(CStringW& path);
OXQEL_API int OrxRegReadLogViewerPathA(CStringA& path);
OXQEL_API int OrxRegReadLogViewerPathW(CStringW& path);

// Writers of the versioned key; they do not create it. BootDir gets a trailing backslash.
OXQEL_API int OrxRegWriteBootPrjPathA(const CStringA& path);
OXQEL_API int OrxRegWriteBootPrjPathW(const CStringW& path);
OXQEL_API int OrxRegWriteProjectPathA(const CStringA& path);
OXQEL_API int OrxRegWriteProjectPathW(const CStringW& path);
OXQEL_API int OrxRegWriteResourcePathA(const CStringA& path);
OXQEL_API int OrxRegWriteResourcePathW(const CStringW& path);
OXQEL_API int OrxRegWriteUserPathA(uint32_t n, const CStringA& path);
OXQEL_API int OrxRegWriteUserPathW(uint32_t n, const CStringW& path);

// Deletes Software\Vandrel\Orlix3\<name> when it has no subkeys.
OXQEL_API int OrxRegDeleteKeyA(const char* name);
OXQEL_API int OrxRegDeleteKeyW(const wchar_t* name);

// Closes a key handle: 0, or EBADF for a null handle.
OXQEL_API uint32_t OrxRegCloseKey(OrxRegKey key);

// ---- Path variables and environment blocks --------------------------------------------------

// Replaces the path variables ("%OX_INSTALLPATH%" and its companions, exact case) with the
// folders the path readers find, then %NAME% references to the process environment (names
// without regard to case, unknown names stay) when the result has fewer than 260 characters.
OXQEL_API void OrxExpandEnvironmentStringsA(CStringA& text);
OXQEL_API void OrxExpandEnvironmentStringsW(CStringW& text);

// A block of NAME=value entries, each ended by a zero, and one more zero after the last.
// Mode 0: the path variables (and, wide only, the process environment after them); 1: the path
// variables; 2: nothing (wide: the process environment); other modes: nothing. The caller owns
// the block and gives it back with the matching free function; null when memory runs out.
OXQEL_API const char* OrxGetEnvironmentStringsA(int mode);
OXQEL_API const wchar_t* OrxGetEnvironmentStringsW(int mode);
OXQEL_API int OrxFreeEnvironmentStringsA(char* block);
OXQEL_API int OrxFreeEnvironmentStringsW(const wchar_t* block);

// ---- Shared data area -----------------------------------------------------------------------
// 200 unsigned 32-bit slots seen by every process that has the library loaded; all zeros when
// no process had them before.

// For index < 200: the address of slot index and the slots from there to the end; else 0.
OXQEL_API int ORXSysGetDataArea(uint32_t index, void*& area, uint32_t& count);
OXQEL_API uint32_t ORXSysGetULong(uint32_t index);             // 0 for index >= 200
OXQEL_API int ORXSysSetULong(uint32_t index, uint32_t value);  // 0 for index >= 200

// ---- Impersonated file access and boot data -------------------------------------------------

// The ImpersonatedFileAccess switch as result; the account (ImpersonateUserName, then
// ImpersonatePassword, then ImpersonateUserDomain, until one is missing) in the outputs, read
// whatever the switch says. The password is a credential: it is handed over, never logged.
OXQEL_API bool ImpersonatedFileAccessEnabledA(CStringA& user, CStringA& password, CStringA& domain);
OXQEL_API bool ImpersonatedFileAccessEnabledW(CStringW& user, CStringW& password, CStringW& domain);

// BootDataPath of the system key, as stored.
OXQEL_API int ReadBootDataPathA(CStringA& path);
OXQEL_API int ReadBootDataPathW(CStringW& path);
