// Tables the symbol-table tests build, and small helpers to read the records back.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/symbol_builder.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/symbol_table.h"
#include "server/test_watch_server.h"

namespace oxqel::test {

inline constexpr uint32_t kGroup = 0x4020;
inline constexpr uint32_t kBitGroup = 0x4021;

// The block of a builder that must build.
inline Bytes Built(const SymbolTableBuilder& b) {
    SymbolTableBuilder::Result r = b.Build();
    EXPECT_EQ(r.code, 0u) << r.error;
    return r.block;
}

// A table of plain symbols of type INT at offsets 0, 2, 4, ... in name order.
inline Bytes PlainTable(const std::vector<std::string>& names, uint32_t maxDyn = 0,
                        bool online = false) {
    SymbolTableBuilder b;
    uint32_t offs = 0;
    for (const std::string& n : names) {
        b.Symbol(n, "INT", kGroup, offs);
        offs += 2;
    }
    b.SetMaxDynSymbols(maxDyn);
    b.SetOnlineChange(online);
    return Built(b);
}

inline std::string NameOf(const QelSymbolEntry* e) {
    return std::string(e->Name(), e->NameLength());
}

// The handle of a name, or 0; error keeps the preset 0x710 unless the search set another.
inline uint32_t HandleOf(CQelWatchServerR3& server, const std::string& name,
                         uint32_t* error = nullptr) {
    uint32_t e = kQelErrSymbolNotFound;
    const uint32_t h = server.QelSearchSymbol(name.data(), static_cast<unsigned>(name.size()), e);
    if (error != nullptr) *error = e;
    return h;
}

}  // namespace oxqel::test
