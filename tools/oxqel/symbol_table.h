// The symbol table as a client sees it: symbol and datatype entries decoded from the bytes of an
// upload (or of one symbol-entry answer) into plain values. The bytes come from another process,
// so every length, count and string is checked against what was received before it is read; a
// table that does not add up is refused with a text that says where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxqel::tool {

struct SymbolInfo {
    std::string name;
    std::string type;
    std::string comment;
    uint32_t group = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t dataType = 0;
    uint16_t flags = 0;
};

struct ArrayDim {
    uint32_t lBound = 0;
    uint32_t elements = 0;
};

// A datatype, or a member of one. For an array the type string names the element type, for a
// member the member's type.
struct DatatypeInfo {
    std::string name;
    std::string typeString;
    std::string comment;
    uint32_t size = 0;
    uint32_t offs = 0;  // member: byte offset in the parent (a bit offset for a bit member)
    uint32_t dataType = 0;
    uint32_t flags = 0;
    uint32_t typeTag = 0;
    std::vector<ArrayDim> dims;
    std::vector<DatatypeInfo> members;
};

// count symbol entries, back to back in size bytes; nullopt with *error when they do not fit.
std::optional<std::vector<SymbolInfo>> DecodeSymbols(const uint8_t* data, size_t size,
                                                     uint32_t count, std::string* error);
// One symbol entry at the start of size bytes (the answer of a symbol entry by name).
std::optional<SymbolInfo> DecodeSymbolEntry(const uint8_t* data, size_t size, std::string* error);
// count datatype entries with their members, back to back in size bytes.
std::optional<std::vector<DatatypeInfo>> DecodeDatatypes(const uint8_t* data, size_t size,
                                                         uint32_t count, std::string* error);

// The datatypes of a table by name: exact first, then without regard to letter case (the
// server stores names in upper case, symbol entries may not).
class TypeTable {
public:
    TypeTable() = default;
    explicit TypeTable(std::vector<DatatypeInfo> types) : types_(std::move(types)) {}
    const DatatypeInfo* Find(std::string_view name) const;
    const std::vector<DatatypeInfo>& All() const { return types_; }

private:
    std::vector<DatatypeInfo> types_;
};

// The text of a symbol's flags for a listing: "bit", "reference", "read-only", joined by ", ".
std::string SymbolFlagsText(uint16_t flags);
// The readable form of a datatype's array dimensions: "ARRAY [1..3, 0..1] OF INT".
std::string ArrayTypeText(const DatatypeInfo& type);

}  // namespace oxqel::tool
