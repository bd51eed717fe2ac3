// The symbol services of a watch server, seen from a client: the table's upload, a symbol's
// entry and handle by name, values by handle (one sum-up request for many), handle release.
// Every answer is checked before it is read.
#pragma once

#include "status.h"
#include "symbol_table.h"

#include <oxqel/sync.h>
#include <oxqel/watch.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::tool {

class SymbolClient {
public:
    SymbolClient(CQelSync& client, RovAddr_ target) : client_(client), target_(target) {}

    Status UploadInfo(QelSymbolUpAndDownloadHeader2* info);
    Status UploadSymbols(std::vector<SymbolInfo>* symbols);
    Status UploadDatatypes(std::vector<DatatypeInfo>* types);

    // The entry of a name as the server describes it (index group, offset, size, type).
    Status SymbolEntry(const std::string& name, SymbolInfo* symbol);
    Status Handle(const std::string& name, uint32_t* handle);
    Status Release(uint32_t handle);

    Status ReadByHandle(uint32_t handle, uint32_t size, std::vector<uint8_t>* value);
    Status WriteByHandle(uint32_t handle, const std::vector<uint8_t>& value);

    // One value to read by handle.
    struct Item {
        uint32_t handle = 0;
        uint32_t size = 0;
        bool property = false;  // computed by the server: read on its own
        uint32_t result = 0;    // filled by the reads
        std::vector<uint8_t> value;
    };
    // Reads the items in one sum-up request.
    Status SumUpRead(std::vector<Item>* items);
    // Reads properties one by one (the server computes them only when asked for one by
    // handle) and all other items in one sum-up request.
    Status ReadItems(std::vector<Item>* items);

    // Reads the whole table part of an upload: index group group, size bytes.
    Status UploadBytes(uint32_t group, uint32_t size, std::vector<uint8_t>* bytes);

private:
    CQelSync& client_;
    RovAddr_ target_;
};

// What the server says about names: each one's entry, and the table's datatypes when a type is
// not a base type. On failure *failed is the name (or "" for the datatype upload) it failed on.
Status DescribeNames(SymbolClient& symbols, const std::vector<std::string>& names,
                     std::vector<SymbolInfo>* entries, TypeTable* types, std::string* failed);

// Handles taken for a command, released when it ends, whatever happened in between.
class HandleSet {
public:
    explicit HandleSet(SymbolClient& symbols) : symbols_(symbols) {}
    ~HandleSet();
    HandleSet(const HandleSet&) = delete;
    HandleSet& operator=(const HandleSet&) = delete;
    Status Take(const std::string& name, uint32_t* handle);

private:
    SymbolClient& symbols_;
    std::vector<uint32_t> handles_;
};

}  // namespace oxqel::tool
