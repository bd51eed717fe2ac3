// The symbol table as a client holds it: symbols and datatypes read from the bytes of an upload,
// each record checked against the bytes received before it is read (the library's own record
// checks), and the datatypes found by name.
#pragma once

#include <oxqel/result.h>
#include <oxqel/value.h>
#include <oxqel/watch.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oxqel {

// count entries back to back in size bytes; 0x706 with the place when they do not fit.
Result<std::vector<SymbolInfo>> SymbolsFromUpload(const uint8_t* data, size_t size, uint32_t count);
Result<std::vector<Datatype>> DatatypesFromUpload(const uint8_t* data, size_t size, uint32_t count);
SymbolInfo SymbolFromEntry(const QelSymbolEntry& entry);
Datatype DatatypeFromEntry(const QelDatatypeEntry& entry);

// The datatypes of a table by name: the exact name first, then without regard to ASCII case
// (the server stores names in upper case, member types may be spelled otherwise).
class TypeTable {
public:
    TypeTable() = default;
    explicit TypeTable(std::vector<Datatype> types);
    TypeTable(const TypeTable& other) : TypeTable(other.types_) {}
    TypeTable& operator=(const TypeTable& other);
    TypeTable(TypeTable&&) noexcept = default;
    TypeTable& operator=(TypeTable&&) noexcept = default;

    const Datatype* Find(std::string_view name) const;
    const std::vector<Datatype>& All() const { return types_; }

private:
    void Index();

    std::vector<Datatype> types_;
    std::unordered_map<std::string, size_t> exact_;
    std::unordered_map<std::string, size_t> upper_;
};

// The table of a server without datatypes, for values of base types.
const TypeTable& EmptyTypeTable();

}  // namespace oxqel
