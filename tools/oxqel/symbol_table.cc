#include "symbol_table.h"

#include <oxqel/watch.h>

#include <strings.h>

namespace oxqel::tool {

namespace {

// Members of members nest at most this deep in a table a client accepts.
constexpr int kMaxNesting = static_cast<int>(kQelMaxTypeNesting);

std::string At(const char* what, size_t offset) {
    return std::string(what) + " at byte " + std::to_string(offset);
}

// Reads the three strings that follow a fixed part; each is its length in characters and a
// zero. false when they reach past end or lack their zero.
bool ReadStrings(const char* p, const char* end, const uint16_t lengths[3], std::string* out[3],
                 const char** after) {
    for (int i = 0; i < 3; ++i) {
        if (end - p < static_cast<ptrdiff_t>(lengths[i]) + 1 || p[lengths[i]] != '\0') return false;
        out[i]->assign(p, lengths[i]);
        p += lengths[i] + 1;
    }
    *after = p;
    return true;
}

// One symbol entry at the start of [data, data + size); its length in *length.
std::optional<SymbolInfo> DecodeOne(const uint8_t* data, size_t size, size_t base, size_t* length,
                                    std::string* error) {
    if (size < QelSymbolEntry::kFixedSize) {
        *error = At("symbol entry cut short", base);
        return std::nullopt;
    }
    const auto* e = reinterpret_cast<const QelSymbolEntry*>(data);
    const size_t entryLength = e->EntryLength();
    if (entryLength < QelSymbolEntry::kFixedSize || entryLength > size || entryLength > 0xFFFF) {
        *error = At("symbol entry with a wrong length", base);
        return std::nullopt;
    }
    SymbolInfo s;
    const char* end = reinterpret_cast<const char*>(data) + entryLength;
    const uint16_t lengths[3] = {e->NameLength(), e->TypeLength(), e->CommentLength()};
    std::string* strings[3] = {&s.name, &s.type, &s.comment};
    const char* after = nullptr;
    if (!ReadStrings(e->Name(), end, lengths, strings, &after) ||
        ((e->Flags() & kQelSymFlagGuid) && end - after < static_cast<ptrdiff_t>(kQelGuidSize))) {
        *error = At("symbol entry whose strings do not fit it", base);
        return std::nullopt;
    }
    s.group = e->Group();
    s.offset = e->Offset();
    s.size = e->Size();
    s.dataType = e->DataType();
    s.flags = e->Flags();
    *length = entryLength;
    return s;
}

// One datatype entry with its members at the start of [data, data + size).
bool DecodeType(const uint8_t* data, size_t size, size_t base, int depth, DatatypeInfo* t,
                size_t* length, std::string* error) {
    if (depth > kMaxNesting) {
        *error = At("datatype nested too deeply", base);
        return false;
    }
    if (size < QelDatatypeEntry::kFixedSize) {
        *error = At("datatype entry cut short", base);
        return false;
    }
    const auto* e = reinterpret_cast<const QelDatatypeEntry*>(data);
    const size_t entryLength = e->EntryLength();
    if (entryLength < QelDatatypeEntry::kFixedSize || entryLength > size) {
        *error = At("datatype entry with a wrong length", base);
        return false;
    }
    const char* end = reinterpret_cast<const char*>(data) + entryLength;
    const uint16_t lengths[3] = {e->NameLength(), e->TypeLength(), e->CommentLength()};
    std::string* strings[3] = {&t->name, &t->typeString, &t->comment};
    const char* p = nullptr;
    if (!ReadStrings(e->Name(), end, lengths, strings, &p) ||
        end - p < static_cast<ptrdiff_t>(e->ArrayDim()) * 8) {
        *error = At("datatype entry whose strings do not fit it", base);
        return false;
    }
    const auto* info = reinterpret_cast<const QelDatatypeArrayInfo*>(p);
    for (uint16_t d = 0; d < e->ArrayDim(); ++d) {
        if (info[d].Elements() == 0) {
            *error = At("array dimension without elements", base);
            return false;
        }
        t->dims.push_back({info[d].LBound(), info[d].Elements()});
    }
    p += size_t{e->ArrayDim()} * 8;
    for (uint16_t m = 0; m < e->SubItems(); ++m) {
        DatatypeInfo member;
        size_t used = 0;
        const auto* at = reinterpret_cast<const uint8_t*>(p);
        if (!DecodeType(at, static_cast<size_t>(end - p), base + static_cast<size_t>(at - data),
                        depth + 1, &member, &used, error)) {
            return false;
        }
        t->members.push_back(std::move(member));
        p += used;
    }
    if ((e->Flags() & kQelTypeFlagGuid) && end - p < static_cast<ptrdiff_t>(kQelGuidSize)) {
        *error = At("datatype entry whose GUID does not fit it", base);
        return false;
    }
    t->size = e->Size();
    t->offs = e->Offs();
    t->dataType = e->DataType();
    t->flags = e->Flags();
    t->typeTag = e->TypeTag();
    *length = entryLength;
    return true;
}

}  // namespace

std::optional<std::vector<SymbolInfo>> DecodeSymbols(const uint8_t* data, size_t size,
                                                     uint32_t count, std::string* error) {
    std::vector<SymbolInfo> symbols;
    size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t used = 0;
        auto s = DecodeOne(data + offset, size - offset, offset, &used, error);
        if (!s) return std::nullopt;
        symbols.push_back(std::move(*s));
        offset += used;
    }
    if (offset != size) {
        *error = At("symbol table longer than its entries", offset);
        return std::nullopt;
    }
    return symbols;
}

std::optional<SymbolInfo> DecodeSymbolEntry(const uint8_t* data, size_t size, std::string* error) {
    size_t used = 0;
    return DecodeOne(data, size, 0, &used, error);
}

std::optional<std::vector<DatatypeInfo>> DecodeDatatypes(const uint8_t* data, size_t size,
                                                         uint32_t count, std::string* error) {
    std::vector<DatatypeInfo> types;
    size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DatatypeInfo t;
        size_t used = 0;
        if (!DecodeType(data + offset, size - offset, offset, 0, &t, &used, error)) return std::nullopt;
        types.push_back(std::move(t));
        offset += used;
    }
    if (offset != size) {
        *error = At("datatype table longer than its entries", offset);
        return std::nullopt;
    }
    return types;
}

const DatatypeInfo* TypeTable::Find(std::string_view name) const {
    for (const DatatypeInfo& t : types_) {
        if (t.name == name) return &t;
    }
    for (const DatatypeInfo& t : types_) {
        if (t.name.size() == name.size() && strncasecmp(t.name.data(), name.data(), name.size()) == 0) {
            return &t;
        }
    }
    return nullptr;
}

std::string SymbolFlagsText(uint16_t flags) {
    std::string text;
    auto add = [&](uint16_t flag, const char* name) {
        if (!(flags & flag)) return;
        if (!text.empty()) text += ", ";
        text += name;
    };
    add(kQelSymFlagBit, "bit");
    add(kQelSymFlagReference, "reference");
    add(kQelSymFlagReadOnly, "read-only");
    return text;
}

std::string ArrayTypeText(const DatatypeInfo& type) {
    std::string text = "ARRAY [";
    for (size_t d = 0; d < type.dims.size(); ++d) {
        if (d) text += ", ";
        const int64_t low = static_cast<int32_t>(type.dims[d].lBound);
        text += std::to_string(low) + ".." + std::to_string(low + type.dims[d].elements - 1);
    }
    return text + "] OF " + type.typeString;
}

}  // namespace oxqel::tool
