/*
 * Builds a table whose symbols cycle through a struct, an array and a DINT, laid end to end in one
 * group, and returns its block with the symbol names and paths into the structs and arrays.
 */
#include "mixed_table.h"

#include <oxqel/symbol_builder.h>

#include <cstdio>
#include <random>

namespace oxqel::bench {

MixedTable BuildMixedTable(uint32_t symbols, uint32_t group, uint32_t maxDynSymbols) {
    MixedTable t;
    SymbolTableBuilder b;
    b.Struct("ST_AXIS").Member("POS", "LREAL").Member("VEL", "LREAL").Member("ON", "BOOL");
    b.Array("ARR10", "INT", {{0, 9}});
    char name[32];
    uint32_t offs = 0;
    for (uint32_t i = 0; i < symbols; ++i) {
        const char kind = "SAV"[i % 3];
        std::snprintf(name, sizeof name, "MAIN.%c_%07u", kind, i);
        t.names.push_back(name);
        if (kind == 'S') {
            b.Symbol(name, "ST_AXIS", group, offs);
            t.members.push_back(std::string(name) + ".POS");
            // Three symbols take 24 + 20 + 4 = 48 bytes, so each struct starts at a multiple of 8:
            // 0, 48, 96.
            offs += 24;
        } else if (kind == 'A') {
            b.Symbol(name, "ARR10", group, offs);
            t.members.push_back(std::string(name) + "[3]");
            offs += 20;
        } else {
            b.Symbol(name, "DINT", group, offs);
            offs += 4;
        }
    }
    b.SetMaxDynSymbols(maxDynSymbols);
    SymbolTableBuilder::Result r = b.Build();
    if (r.code != 0) std::fprintf(stderr, "table: %s\n", r.error.c_str());
    t.block = std::move(r.block);
    // The fixed seed gives the same scattered lookup order in each run.
    std::mt19937 rng(7);
    std::shuffle(t.names.begin(), t.names.end(), rng);
    std::shuffle(t.members.begin(), t.members.end(), rng);
    return t;
}

}  // namespace oxqel::bench
