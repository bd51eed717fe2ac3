/*
 * Turns the records of an uploaded table into symbols and datatypes that own their strings, and
 * finds datatypes by name. The upload functions first have the library's reader check the bytes
 * and list the entries, then compare their number with the header's count, and only then convert.
 * A TypeTable keeps the datatypes in a vector with two maps from name to position, so the maps
 * must be rebuilt whenever the vector is replaced.
 */
#include "client/type_table.h"

#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>

namespace oxqel {

namespace {

std::string Upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

}  // namespace

SymbolInfo SymbolFromEntry(const QelSymbolEntry& e) {
    SymbolInfo s;
    // Strings are copied by their stated lengths, so the result does not need the entry's bytes
    // afterwards.
    s.name.assign(e.Name(), e.NameLength());
    s.type.assign(e.TypeName(), e.TypeLength());
    s.comment.assign(e.Comment(), e.CommentLength());
    s.indexGroup = e.Group();
    s.indexOffset = e.Offset();
    s.size = e.Size();
    s.dataType = e.DataType();
    s.flags = e.Flags();
    return s;
}

// The entry has passed the library's checks: its strings, array information and members lie
// inside it, and members nest at most kQelMaxTypeNesting deep.
Datatype DatatypeFromEntry(const QelDatatypeEntry& e) {
    Datatype t;
    t.name.assign(e.Name(), e.NameLength());
    t.type.assign(e.TypeString(), e.TypeLength());
    t.comment.assign(e.Comment(), e.CommentLength());
    t.size = e.Size();
    t.offset = e.Offs();
    t.dataType = e.DataType();
    t.flags = e.Flags();
    t.typeTag = e.TypeTag();
    const QelDatatypeArrayInfo* info = e.ArrayInfo();
    for (uint16_t d = 0; d < e.ArrayDim(); ++d) {
        t.dimensions.push_back({static_cast<int32_t>(info[d].LBound()), info[d].Elements()});
    }
    const QelDatatypeEntry* member = e.FirstSubItem();
    // SubItems() bounds the walk, not a null pointer. The step after the last member still
    // happens, but its result is not read.
    for (uint16_t m = 0; m < e.SubItems(); ++m, member = member->NextSibling()) {
        t.members.push_back(DatatypeFromEntry(*member));
    }
    return t;
}

Result<std::vector<SymbolInfo>> SymbolsFromUpload(const uint8_t* data, size_t size,
                                                  uint32_t count) {
    std::vector<const QelSymbolEntry*> entries;
    size_t bad = 0;
    if (const uint32_t r = ReadSymbolEntries(data, size, entries, &bad)) {
        // Running out of memory is not the data's fault, so no byte position is given and the
        // detail stays empty.
        return Status(r, r == kQelErrNoMemory ? ""
                                              : "the uploaded symbol table is malformed at byte " +
                                                    std::to_string(bad));
    }
    // A table cut exactly between two records passes the reader's checks; comparing with the
    // header's count catches it.
    if (entries.size() != count) {
        return Status(kQelErrInvalidData, "the uploaded symbol table holds " +
                                              std::to_string(entries.size()) +
                                              " entries, its header says " + std::to_string(count));
    }
    std::vector<SymbolInfo> out;
    out.reserve(entries.size());
    for (const QelSymbolEntry* e : entries) out.push_back(SymbolFromEntry(*e));
    return out;
}

Result<std::vector<Datatype>> DatatypesFromUpload(const uint8_t* data, size_t size,
                                                  uint32_t count) {
    std::vector<const QelDatatypeEntry*> entries;
    size_t bad = 0;
    if (const uint32_t r = ReadDatatypeEntries(data, size, entries, &bad)) {
        return Status(
            r, r == kQelErrNoMemory
                   ? ""
                   : "the uploaded datatype table is malformed at byte " + std::to_string(bad));
    }
    if (entries.size() != count) {
        return Status(kQelErrInvalidData, "the uploaded datatype table holds " +
                                              std::to_string(entries.size()) +
                                              " entries, its header says " + std::to_string(count));
    }
    std::vector<Datatype> out;
    out.reserve(entries.size());
    // Members come along inside their type, so out holds one Datatype for each listed entry.
    for (const QelDatatypeEntry* e : entries) out.push_back(DatatypeFromEntry(*e));
    return out;
}

const TypeTable& EmptyTypeTable() {
    static const TypeTable* empty = new TypeTable;  // outlives every static destructor
    return *empty;
}

TypeTable::TypeTable(std::vector<Datatype> types) : types_(std::move(types)) { Index(); }

// Pointers that Find gave out earlier point into the old types_ and must not be used after this.
TypeTable& TypeTable::operator=(const TypeTable& other) {
    if (this != &other) {
        types_ = other.types_;
        Index();
    }
    return *this;
}

// emplace leaves an existing key alone, so among types of the same name the first one wins.
// Clearing first matters on assignment, where old positions would otherwise stay.
void TypeTable::Index() {
    exact_.clear();
    upper_.clear();
    for (size_t i = 0; i < types_.size(); ++i) {
        exact_.emplace(types_[i].name, i);
        upper_.emplace(Upper(types_[i].name), i);
    }
}

// With both "Foo" and "FOO" in the table, each is found by its exact spelling, while "foo" finds
// whichever stands first. The pointer refers into types_ and holds only while the table lives and
// is not assigned to. Null means no such type.
const Datatype* TypeTable::Find(std::string_view name) const {
    if (types_.empty()) return nullptr;
    if (auto it = exact_.find(std::string(name)); it != exact_.end()) return &types_[it->second];
    if (auto it = upper_.find(Upper(name)); it != upper_.end()) return &types_[it->second];
    return nullptr;
}

}  // namespace oxqel
