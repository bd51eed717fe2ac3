// What the symbol benchmarks share: a table of many symbols of three kinds (a structure, an
// array, a DINT, in turn), as a runtime's process image holds them, built by the table builder;
// and a server that counts the memory its symbol data blocks take.
#pragma once

#include <oxqel/watch.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oxqel::bench {

struct MixedTable {
    std::vector<uint8_t> block;      // the table as the builder makes it
    std::vector<std::string> names;  // every symbol, shuffled
    std::vector<std::string>
        members;  // a member or element name of every structure and array, shuffled
};

// symbols symbols in index group group, room for maxDynSymbols dynamic handles; the names are
// MAIN.S_0000000, MAIN.A_0000001, MAIN.V_0000002 and so on.
MixedTable BuildMixedTable(uint32_t symbols, uint32_t group, uint32_t maxDynSymbols);

// Server (a CQelWatchServerR3) counting the bytes of the symbol data blocks it holds.
template <class Server>
class CountingSymbols : public Server {
public:
    using Server::Server;
    void* QelAllocSymbols(uint32_t size) override {
        last = size;
        live += size;
        peak = std::max(peak, live);
        void* block = Server::QelAllocSymbols(size + 8);
        if (block == nullptr) {
            live -= size;
            return nullptr;
        }
        std::memcpy(block, &size, 4);
        return static_cast<uint8_t*>(block) + 8;
    }
    void QelFreeSymbols(void* block) override {
        uint8_t* start = static_cast<uint8_t*>(block) - 8;
        uint32_t size = 0;
        std::memcpy(&size, start, 4);
        live -= size;
        Server::QelFreeSymbols(start);
    }

    uint64_t last = 0;  // bytes of the latest symbol data block
    uint64_t live = 0;  // of the blocks held now
    uint64_t peak = 0;  // of all blocks held at once: the old table lives until the new is in
};

}  // namespace oxqel::bench
