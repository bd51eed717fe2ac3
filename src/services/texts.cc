// The free text functions over the text tables.
#include <oxqel/error_codes.h>
#include <oxqel/texts.h>

#include <algorithm>
#include <cstring>

#include "services/texts_tables.h"

namespace oxqel {
namespace {

// Slots of the state and mode tables; the 8-bit and the wide table are made from one list, so
// they cannot drift apart.
// clang-format off
#define OXQEL_STATE_SLOTS(TEXT, NONE)                                                          \
    TEXT("INVALID") TEXT("IDLE") TEXT("RESET") TEXT("INIT") TEXT("START") TEXT("RUN")          \
    TEXT("STOP") TEXT("SAVECFG") TEXT("LOADCFG") TEXT("POWERFAILURE") TEXT("POWERGOOD")        \
    TEXT("ERROR") TEXT("SHUTDOWN") TEXT("SUSPEND") TEXT("RESUME") TEXT("CONFIG")               \
    TEXT("RECONFIG") NONE NONE NONE
// Slots 5 to 9 hold empty texts and slot 10 the last name; the 21 slots after it are null.
#define OXQEL_TRANSMODE_SLOTS(TEXT, NONE)                                                      \
    TEXT("NOTRANS") TEXT("CLIENTCYCLE") TEXT("CLIENTONCHANGE") TEXT("SERVERCYCLE")             \
    TEXT("SERVERONCHANGE") TEXT("") TEXT("") TEXT("") TEXT("") TEXT("") TEXT("CLIENT1REQ")     \
    NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE  \
    NONE NONE NONE
// clang-format on
#define OXQEL_NARROW(text) text,
// Joining a wide empty literal to a narrow one makes the whole literal wide.
#define OXQEL_WIDE(text) L"" text,
#define OXQEL_NONE nullptr,

constexpr const char* kStateTextsA[] = {OXQEL_STATE_SLOTS(OXQEL_NARROW, OXQEL_NONE)};
constexpr const wchar_t* kStateTextsW[] = {OXQEL_STATE_SLOTS(OXQEL_WIDE, OXQEL_NONE)};
constexpr const char* kTransmodeTextsA[] = {OXQEL_TRANSMODE_SLOTS(OXQEL_NARROW, OXQEL_NONE)};
constexpr const wchar_t* kTransmodeTextsW[] = {OXQEL_TRANSMODE_SLOTS(OXQEL_WIDE, OXQEL_NONE)};

#undef OXQEL_STATE_SLOTS
#undef OXQEL_TRANSMODE_SLOTS
#undef OXQEL_NARROW
#undef OXQEL_WIDE
#undef OXQEL_NONE

// A slot added to or lost from a list stops the build here.
static_assert(std::size(kStateTextsA) == 20 && std::size(kStateTextsW) == 20);
static_assert(std::size(kTransmodeTextsA) == 32 && std::size(kTransmodeTextsW) == 32);

// A value outside the table reads slot 0.
template <typename Ch, size_t N>
const Ch* Slot(const Ch* const (&slots)[N], int32_t value) {
    // Slots inside the table may be null and are returned as such. For the states, 16 gives
    // "RECONFIG", 17 to 19 give null, and 20 or -1 gives "INVALID".
    return value >= 0 && static_cast<size_t>(value) < N ? slots[value] : slots[0];
}

// Device-services codes to result codes: bits 16, 20, 27 and 28 set, then bit 31 inverted.
constexpr uint32_t kResultCodeSetBits = 0x18110000;
constexpr uint32_t kResultCodeFlipBit = 0x80000000;
// Checks both constants at compile time against one code whose result code is known.
static_assert(((kQelErrServiceNotSupported | kResultCodeSetBits) ^ kResultCodeFlipBit) ==
              kQelResultCodeBase + kQelErrServiceNotSupported);

constexpr uint32_t kCodeMask = 0x7FFFFFFF;  // system codes compare without bit 31

}  // namespace
}  // namespace oxqel

using namespace oxqel;

// Maps 0x745 to 0x18110745 by setting the bits and then to 0x98110745 by flipping bit 31, and
// looks that up. Zero is passed on unchanged, since the same steps would turn it into 0x98110000.
const char* QelGetErrorText(int32_t code) {
    if (code == 0) return QelGetHResultText(0);
    uint32_t hr = (static_cast<uint32_t>(code) | kResultCodeSetBits) ^ kResultCodeFlipBit;
    return QelGetHResultText(static_cast<int32_t>(hr));
}

// A binary search, so the table must be sorted by code in ascending unsigned order; negative
// values of hr therefore sort after the positive ones. An unknown code gives an empty string, not
// null.
const char* QelGetHResultText(int32_t hr) {
    auto table = ResultCodeTexts();
    uint32_t key = static_cast<uint32_t>(hr);
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const CodeText& e, uint32_t k) { return e.code < k; });
    return it != table.end() && it->code == key ? it->text : "";
}

// These four can return null for an unnamed slot, so check before printing.
const char* QelGetStateTextA(nQelState state) { return Slot(kStateTextsA, state); }
const wchar_t* QelGetStateTextW(nQelState state) { return Slot(kStateTextsW, state); }
const char* QelGetTransmodeTextA(nQelTransMode mode) { return Slot(kTransmodeTextsA, mode); }
const wchar_t* QelGetTransmodeTextW(nQelTransMode mode) { return Slot(kTransmodeTextsW, mode); }

// Returns buffer, or null when there is no room or no text for id; in those cases nothing is
// written.
char* ORXSysGetErrorString(uint32_t id, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return nullptr;
    const char* text = LibraryStringTable().Find(id, UserUiLanguage());
    if (!text) return nullptr;
    // Leaves one byte for the terminator: with size 4, a text of 9 characters is cut to 3.
    size_t n = strnlen(text, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
}

// Returns the first match in table order, or null when there is none. The text belongs to the
// table and must not be changed or freed, although the return type would allow it.
char* GetErrorString(uint32_t code) {
    for (const CodeText& entry : SystemCodeTable()) {
        // Tested before the comparison, so the end marker itself cannot match.
        if (entry.code == kSystemCodeTableEnd) break;
        // Bit 31 is ignored on both sides, so 0x80000005 finds an entry stored as 5.
        if ((entry.code & kCodeMask) == (code & kCodeMask)) return const_cast<char*>(entry.text);
    }
    return nullptr;
}
