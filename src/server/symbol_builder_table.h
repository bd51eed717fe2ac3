// The declarations a SymbolTableBuilder collects, as Build reads them.
#pragma once

#include <oxqel/symbol_builder.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace oxqel {

// Attributes a declaration may carry beside what the builder derives.
struct DeclAttributes {
    std::string comment;
    bool hasGuid = false;
    TypeGuid guid{};
    uint32_t typeTag = 0;
    bool hasTypeId = false;
    uint32_t typeId = 0;
    uint32_t flags = 0;
};

struct MemberDecl {
    enum class Kind { kPlain, kArray, kBit, kProperty };
    Kind kind = Kind::kPlain;
    std::string name;
    std::string type;  // element type of an array member
    std::vector<ArrayBounds> dims;
    bool hasOffs = false;
    uint32_t offs = 0;  // bit offset of a bit member
    DeclAttributes attributes;
};

struct SymbolTableBuilder::DatatypeDecl::Item {
    enum class Kind { kStruct, kArray, kAlias };
    Kind kind = Kind::kStruct;
    std::string name;
    std::string type;  // element type of an array, underlying type of an alias
    std::vector<ArrayBounds> dims;
    unsigned pack = 8;
    std::vector<MemberDecl> members;
    DeclAttributes attributes;
    bool hasSize = false;
    uint32_t size = 0;
    bool align1 = false;
    bool* outOfMemory = nullptr;  // the table's flag, set when a declaration could not be stored

    // Where the attribute setters write: the last member, or the type before its first member.
    DeclAttributes& Target() { return members.empty() ? attributes : members.back().attributes; }
};

struct SymbolTableBuilder::SymbolDecl::Item {
    std::string name;
    std::string type;
    uint32_t iGroup = 0;
    uint32_t iOffs = 0;
    bool bit = false;
    bool readOnly = false;
    bool hasSize = false;
    uint32_t size = 0;
    DeclAttributes attributes;
    bool* outOfMemory = nullptr;
};

struct SymbolTableBuilder::Table {
    std::deque<DatatypeDecl::Item> types;
    std::deque<DatatypeDecl> typeDecls;
    std::deque<SymbolDecl::Item> symbols;
    std::deque<SymbolDecl> symbolDecls;
    uint32_t maxDynSymbols = 0;
    bool onlineChange = false;
    // A declaration that could not be stored (out of memory): Build answers 0x70A.
    bool outOfMemory = false;
    // Handed out when a declaration could not be stored; its setters do nothing.
    DatatypeDecl noType{nullptr};
    SymbolDecl noSymbol{nullptr};
};

// Checks the declarations, lays out the datatypes and encodes the download block.
SymbolTableBuilder::Result BuildSymbolTable(const SymbolTableBuilder::Table& table);

}  // namespace oxqel
