// The declarations of the symbol table builder. Each stores what it is given; a declaration
// that cannot be stored (out of memory) makes Build answer 0x70A.
#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>

#include <new>
#include <utility>

#include "server/symbol_builder_table.h"

namespace oxqel {

namespace {

template <typename F>
bool Guarded(bool& outOfMemory, F&& f) {
    try {
        f();
        return true;
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return false;
    }
}

}  // namespace

using DatatypeDecl = SymbolTableBuilder::DatatypeDecl;
using SymbolDecl = SymbolTableBuilder::SymbolDecl;

namespace {

DatatypeDecl& AddMember(DatatypeDecl& decl, DatatypeDecl::Item* item, MemberDecl::Kind kind,
                        const std::string& name, const std::string& type,
                        const std::vector<ArrayBounds>* dims, bool hasOffs, uint32_t offs) {
    if (item == nullptr) return decl;
    Guarded(*item->outOfMemory, [&] {
        MemberDecl m;
        m.kind = kind;
        m.name = name;
        m.type = type;
        if (dims != nullptr) m.dims = *dims;
        m.hasOffs = hasOffs;
        m.offs = offs;
        item->members.push_back(std::move(m));
    });
    return decl;
}

}  // namespace

DatatypeDecl& DatatypeDecl::Member(const std::string& name, const std::string& type) {
    return AddMember(*this, item_, MemberDecl::Kind::kPlain, name, type, nullptr, false, 0);
}
DatatypeDecl& DatatypeDecl::MemberAt(const std::string& name, const std::string& type,
                                     uint32_t offs) {
    return AddMember(*this, item_, MemberDecl::Kind::kPlain, name, type, nullptr, true, offs);
}
DatatypeDecl& DatatypeDecl::ArrayMember(const std::string& name, const std::string& elementType,
                                        const std::vector<ArrayBounds>& dims) {
    return AddMember(*this, item_, MemberDecl::Kind::kArray, name, elementType, &dims, false, 0);
}
DatatypeDecl& DatatypeDecl::ArrayMemberAt(const std::string& name, const std::string& elementType,
                                          const std::vector<ArrayBounds>& dims, uint32_t offs) {
    return AddMember(*this, item_, MemberDecl::Kind::kArray, name, elementType, &dims, true, offs);
}
DatatypeDecl& DatatypeDecl::Bit(const std::string& name, uint32_t bitOffset) {
    return AddMember(*this, item_, MemberDecl::Kind::kBit, name, "BOOL", nullptr, true, bitOffset);
}
DatatypeDecl& DatatypeDecl::Property(const std::string& name, const std::string& type) {
    return AddMember(*this, item_, MemberDecl::Kind::kProperty, name, type, nullptr, false, 0);
}

DatatypeDecl& DatatypeDecl::Comment(const std::string& text) {
    if (item_ != nullptr) Guarded(*item_->outOfMemory, [&] { item_->Target().comment = text; });
    return *this;
}
DatatypeDecl& DatatypeDecl::Guid(const TypeGuid& guid) {
    if (item_ != nullptr) {
        item_->Target().hasGuid = true;
        item_->Target().guid = guid;
    }
    return *this;
}
DatatypeDecl& DatatypeDecl::Tag(uint32_t typeTag) {
    if (item_ != nullptr) item_->Target().typeTag = typeTag;
    return *this;
}
DatatypeDecl& DatatypeDecl::DataType(uint32_t typeId) {
    if (item_ != nullptr) {
        item_->Target().hasTypeId = true;
        item_->Target().typeId = typeId;
    }
    return *this;
}
DatatypeDecl& DatatypeDecl::Flags(uint32_t flags) {
    if (item_ != nullptr) item_->Target().flags |= flags;
    return *this;
}
DatatypeDecl& DatatypeDecl::Size(uint32_t size) {
    if (item_ != nullptr) {
        item_->hasSize = true;
        item_->size = size;
    }
    return *this;
}
DatatypeDecl& DatatypeDecl::AlignTo1() {
    if (item_ != nullptr) item_->align1 = true;
    return *this;
}

SymbolDecl& SymbolDecl::Comment(const std::string& text) {
    if (item_ != nullptr) Guarded(*item_->outOfMemory, [&] { item_->attributes.comment = text; });
    return *this;
}
SymbolDecl& SymbolDecl::Guid(const TypeGuid& guid) {
    if (item_ != nullptr) {
        item_->attributes.hasGuid = true;
        item_->attributes.guid = guid;
    }
    return *this;
}
SymbolDecl& SymbolDecl::ReadOnly() {
    if (item_ != nullptr) item_->readOnly = true;
    return *this;
}
SymbolDecl& SymbolDecl::Size(uint32_t size) {
    if (item_ != nullptr) {
        item_->hasSize = true;
        item_->size = size;
    }
    return *this;
}
SymbolDecl& SymbolDecl::DataType(uint32_t typeId) {
    if (item_ != nullptr) {
        item_->attributes.hasTypeId = true;
        item_->attributes.typeId = typeId;
    }
    return *this;
}
SymbolDecl& SymbolDecl::Flags(uint16_t flags) {
    if (item_ != nullptr) item_->attributes.flags |= flags;
    return *this;
}

SymbolTableBuilder::SymbolTableBuilder() : table_(new (std::nothrow) Table) {}

SymbolTableBuilder::~SymbolTableBuilder() = default;

namespace {

// Stores item and a declaration handle for it; the table's stand-in handle (whose setters do
// nothing) when it cannot be stored, or when the builder has no table at all.
template <typename Decl, typename Item>
Decl& Store(SymbolTableBuilder::Table* table, std::deque<Item> SymbolTableBuilder::Table::*items,
            std::deque<Decl> SymbolTableBuilder::Table::*decls,
            Decl SymbolTableBuilder::Table::*standIn, Item item) {
    static Decl none{nullptr};
    if (table == nullptr) return none;
    Decl* decl = &(table->*standIn);
    item.outOfMemory = &table->outOfMemory;
    Guarded(table->outOfMemory, [&] {
        (table->*items).push_back(std::move(item));
        try {
            (table->*decls).emplace_back(&(table->*items).back());
        } catch (const std::bad_alloc&) {
            (table->*items).pop_back();
            throw;
        }
        decl = &(table->*decls).back();
    });
    return *decl;
}

DatatypeDecl& AddType(SymbolTableBuilder::Table* table, DatatypeDecl::Item::Kind kind,
                      const std::string& name, const std::string& type,
                      const std::vector<ArrayBounds>* dims, unsigned pack) {
    DatatypeDecl::Item item;
    if (table != nullptr) {
        Guarded(table->outOfMemory, [&] {
            item.name = name;
            item.type = type;
            if (dims != nullptr) item.dims = *dims;
        });
    }
    item.kind = kind;
    item.pack = pack;
    return Store(table, &SymbolTableBuilder::Table::types, &SymbolTableBuilder::Table::typeDecls,
                 &SymbolTableBuilder::Table::noType, std::move(item));
}

SymbolDecl& AddSymbol(SymbolTableBuilder::Table* table, const std::string& name,
                      const std::string& type, uint32_t iGroup, uint32_t iOffs, bool bit) {
    SymbolDecl::Item item;
    if (table != nullptr) {
        Guarded(table->outOfMemory, [&] {
            item.name = name;
            item.type = type;
        });
    }
    item.iGroup = iGroup;
    item.iOffs = iOffs;
    item.bit = bit;
    return Store(table, &SymbolTableBuilder::Table::symbols,
                 &SymbolTableBuilder::Table::symbolDecls, &SymbolTableBuilder::Table::noSymbol,
                 std::move(item));
}

}  // namespace

DatatypeDecl& SymbolTableBuilder::Struct(const std::string& name, unsigned pack) {
    return AddType(table_.get(), DatatypeDecl::Item::Kind::kStruct, name, "", nullptr, pack);
}
DatatypeDecl& SymbolTableBuilder::Array(const std::string& name, const std::string& elementType,
                                        const std::vector<ArrayBounds>& dims) {
    return AddType(table_.get(), DatatypeDecl::Item::Kind::kArray, name, elementType, &dims, 8);
}
DatatypeDecl& SymbolTableBuilder::Alias(const std::string& name, const std::string& type) {
    return AddType(table_.get(), DatatypeDecl::Item::Kind::kAlias, name, type, nullptr, 8);
}

SymbolDecl& SymbolTableBuilder::Symbol(const std::string& name, const std::string& type,
                                       uint32_t iGroup, uint32_t iOffs) {
    return AddSymbol(table_.get(), name, type, iGroup, iOffs, false);
}
SymbolDecl& SymbolTableBuilder::BitSymbol(const std::string& name, uint32_t iGroup,
                                          uint32_t bitAddress) {
    return AddSymbol(table_.get(), name, "BOOL", iGroup, bitAddress, true);
}

void SymbolTableBuilder::SetMaxDynSymbols(uint32_t count) {
    if (table_) table_->maxDynSymbols = count;
}
void SymbolTableBuilder::SetOnlineChange(bool onlineChange) {
    if (table_) table_->onlineChange = onlineChange;
}

SymbolTableBuilder::Result SymbolTableBuilder::Build() const {
    Result result;
    if (!table_ || table_->outOfMemory) {
        result.code = kQelErrNoMemory;
        return result;
    }
    try {
        return BuildSymbolTable(*table_);
    } catch (const std::bad_alloc&) {
        Result failed;
        failed.code = kQelErrNoMemory;
        return failed;
    }
}

}  // namespace oxqel
