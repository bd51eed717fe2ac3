// Internal: what the index-group services and the value-access operations share about values.
#pragma once

#include <oxqel/watch.h>

#include <cstdint>

#include "oxqel/internal/router_wire.h"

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
