// Texts of the result-code table: a few general system results and the device-services codes in
// their result-code form.
#include "services/texts_tables.h"

namespace oxqel {
namespace {

// Constant texts keyed by full 32-bit result code, handed to callers as a read-only view by the
// accessor below the table. The general codes stand first because they are numerically smaller;
// the rest are written as base plus device-services code, so 0x710 is stored as 0x98110000 + 0x710
// = 0x98110710. Entries have to stay in ascending order of the unsigned code, and a code may
// appear once, although two codes may share a text, as 0x706 and 0x70B do. A new entry therefore
// goes to its numeric place, not to the end of the group it resembles.
constexpr CodeText kResultCodeTexts[] = {
    {0x80004001, "E_NOTIMPL: Not implemented"},
    {0x80004002, "E_NOINTERFACE: No such interface supported"},
    {0x80004003, "E_POINTER: Invalid pointer"},
    {0x80004004, "E_ABORT: Operation aborted"},
    {0x80004005, "E_FAIL: Unspecified error"},
    {0x8000FFFF, "E_UNEXPECTED: Catastrophic failure"},
    {0x80070005, "E_ACCESSDENIED: General access denied error"},
    {0x80070006, "E_HANDLE: Invalid handle"},
    {0x8007000E, "E_OUTOFMEMORY: Ran out of memory"},
    {0x80070057, "E_INVALIDARG: One or more arguments are invalid"},
    {kQelResultCodeBase + 0x700, "generic error"},
    {kQelResultCodeBase + 0x701, "service is not supported by server"},
    {kQelResultCodeBase + 0x702, "invalid indexGroup"},
    {kQelResultCodeBase + 0x703, "invalid indexOffset"},
    {kQelResultCodeBase + 0x704, "reading/writing not permitted"},
    {kQelResultCodeBase + 0x705, "parameter size not correct"},
    {kQelResultCodeBase + 0x706, "invalid parameter value(s)"},
    {kQelResultCodeBase + 0x707, "device is not in a ready state"},
    {kQelResultCodeBase + 0x708, "device is busy"},
    {kQelResultCodeBase + 0x709, "invalid context (must be InWindows)"},
    {kQelResultCodeBase + 0x70A, "out of memory"},
    {kQelResultCodeBase + 0x70B, "invalid parameter value(s)"},
    {kQelResultCodeBase + 0x70C, "not found (files, ...)"},
    {kQelResultCodeBase + 0x70D, "syntax error in comand or file"},
    {kQelResultCodeBase + 0x70E, "objects do not match"},
    {kQelResultCodeBase + 0x70F, "object already exists"},
    {kQelResultCodeBase + 0x710, "symbol not found"},
    {kQelResultCodeBase + 0x711, "symbol version invalid"},
    {kQelResultCodeBase + 0x712, "server is in invalid state"},
    {kQelResultCodeBase + 0x713, "QelTransMode not supported"},
    {kQelResultCodeBase + 0x714, "Notification handle is invalid"},
    {kQelResultCodeBase + 0x715, "Notification client not registered"},
    {kQelResultCodeBase + 0x716, "no more notification handles"},
    {kQelResultCodeBase + 0x717, "size for watch to big"},
    {kQelResultCodeBase + 0x718, "device not initialized"},
    {kQelResultCodeBase + 0x719, "device has a timeout"},
    {kQelResultCodeBase + 0x71A, "query interface failed"},
    {kQelResultCodeBase + 0x71B, "wrong interface required"},
    {kQelResultCodeBase + 0x71C, "class ID is invalid"},
    {kQelResultCodeBase + 0x71D, "object ID is invalid"},
    {kQelResultCodeBase + 0x71E, "request is pending"},
    {kQelResultCodeBase + 0x71F, "request is aborted"},
    {kQelResultCodeBase + 0x720, "signal warning"},
    {kQelResultCodeBase + 0x721, "invalid array index"},
    {kQelResultCodeBase + 0x722, "symbol not active -> release handle and try again"},
    {kQelResultCodeBase + 0x723, "access denied"},
    {kQelResultCodeBase + 0x724, "device is locked by another client"},
    {kQelResultCodeBase + 0x725, "license missing or expired"},
    {kQelResultCodeBase + 0x726, "configuration not loaded"},
    {kQelResultCodeBase + 0x727, "configuration does not match the device"},
    {kQelResultCodeBase + 0x728, "checksum error in data"},
    {kQelResultCodeBase + 0x729, "data too large for the target"},
    {kQelResultCodeBase + 0x72A, "operation cancelled by the user"},
    {kQelResultCodeBase + 0x72B, "resource temporarily unavailable"},
    {kQelResultCodeBase + 0x72C, "exception in device specific code"},
    {kQelResultCodeBase + 0x72D, "unexpected answer from device"},
    {kQelResultCodeBase + 0x72E, "protocol version not supported"},
    {kQelResultCodeBase + 0x72F, "too many watches for this client"},
    {kQelResultCodeBase + 0x730, "symbol table changed, reload symbols"},
    {kQelResultCodeBase + 0x731, "invalid data type"},
    {kQelResultCodeBase + 0x732, "operation not allowed in current state"},
    {kQelResultCodeBase + 0x733, "function ID is invalid"},
    {kQelResultCodeBase + 0x734, "out of range"},
    {kQelResultCodeBase + 0x735, "invalid alignment"},
    {kQelResultCodeBase + 0x736, "wrong platform level"},
};
// Checked while compiling, so a misplaced entry stops the build instead of surfacing as a failed
// lookup. The comparison is strict: equal neighbours are rejected as well, which rules out
// duplicates. If 0x8000FFFF were moved behind 0x80070005, the pair (0x80070005, 0x8000FFFF) would
// satisfy the >= test and the assertion would fail.
static_assert(IsSortedByCode(kResultCodeTexts));

}  // namespace

// The view takes its length from the array, so adding a row needs no change here. Nothing is
// copied, and the storage is static, so the span and the text pointers in it stay valid for the
// life of the program. Unlike the system code table, this one has no terminating entry: walk it by
// the size of the span, not up to an end marker.
std::span<const CodeText> ResultCodeTexts() { return kResultCodeTexts; }

}  // namespace oxqel
