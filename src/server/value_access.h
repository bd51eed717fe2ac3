// Internal: a handle's value as the index-group services and the value-access operations see it.
#pragma once

#include <oxqel/watch.h>

#include <cstdint>

#include "oxqel/internal/router_wire.h"

struct CQelWatchServerR3::HandleValue {
    QelSymbolEntry* root = nullptr;           // the symbol, or the root symbol of a dynamic handle
    QelDynSymbolArrayEntry* entry = nullptr;  // the head of a dynamic handle
    uint8_t* address = nullptr;               // null when the value cannot be resolved
    uint32_t size = 0;
    uint32_t iGroup = 0;  // where a value without pointer chain lies: its index group
    uint32_t iOffs = 0;   // and offset
    bool bit = false;
    unsigned bitNumber = 0;
    bool chained = false;
};

namespace oxqel {

// The most value bytes one answer carries: its result and length, then the values, in one
// message. A block for a larger answer is not taken (0x70A): the request alone would choose it.
inline constexpr uint32_t kMaxAnswerData = static_cast<uint32_t>(wire::kMaxMessagePayload) - 8;

// The datatype of the value a dynamic head stands for (the last entry of its chain), or its
// type name when the table has no entry for it; root type names what a chain without datatypes
// points at.
struct ValueType {
    QelDatatypeEntry* type = nullptr;
    const char* name = nullptr;  // a name without a datatype entry (base, pointer, reference)
};
ValueType TypeOfValue(CQelWatchServerR3& server, const QelDynSymbolArrayEntry* head,
                      const QelSymbolEntry* root);

// True when a value of that type is itself a pointer or reference (also through aliases).
bool IsIndirection(CQelWatchServerR3& server, const char* typeName);
bool IsIndirection(CQelWatchServerR3& server, const QelDatatypeEntry* type);

}  // namespace oxqel
