// Build of a symbol table: the declarations are checked, the structures laid out and the
// download block encoded with its entries sorted by name.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "server/symbol_builder_table.h"
#include "server/symbol_table.h"

namespace oxqel {

namespace {

using TypeItem = SymbolTableBuilder::DatatypeDecl::Item;
using SymbolItem = SymbolTableBuilder::SymbolDecl::Item;
using Kind = TypeItem::Kind;

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kStructTypeId = 0x41;
constexpr char kBitElement[] = "BIT";

std::string Upper(const std::string& text) {
    std::string out = text;
    AsciiUpper(out.data(), out.size());
    return out;
}

uint32_t RoundUp(uint64_t n, uint32_t alignment) {
    const uint64_t r = alignment <= 1 ? n : (n + alignment - 1) / alignment * alignment;
    return static_cast<uint32_t>(std::min<uint64_t>(r, kU32Max));
}

// One member as laid out.
struct MemberLayout {
    uint32_t offs = 0;
    uint32_t size = 0;
};

// The layout of one declared type.
struct TypeLayout {
    enum State { kUnseen, kOnPath, kDone } state = kUnseen;
    uint32_t size = 0;
    unsigned height = 0;  // nesting below the type, counted as the server counts it
    std::vector<MemberLayout> members;
};

class TableBuild {
public:
    explicit TableBuild(const SymbolTableBuilder::Table& table) : table_(table) {}

    SymbolTableBuilder::Result Run() {
        SymbolTableBuilder::Result result;
        if (table_.maxDynSymbols > kQelMaxDynSymbols) {
            Fail("SetMaxDynSymbols(" + std::to_string(table_.maxDynSymbols) + "): at most " +
                 std::to_string(kQelMaxDynSymbols) + " dynamic entries");
        }
        if (!error_.empty() || !IndexTypes() || !LayOutAll() || !CheckSymbols()) {
            result.code = kQelErrInvalidParamValues;
            result.error = error_;
            return result;
        }
        std::vector<uint8_t> symbols = EncodeSymbols();
        std::vector<uint8_t> datatypes = EncodeDatatypes();
        if (!error_.empty()) {
            result.code = kQelErrInvalidParamValues;
            result.error = error_;
            return result;
        }
        QelSymbolUpAndDownloadHeader2 h{};
        h.nSymbols = static_cast<uint32_t>(table_.symbols.size());
        h.nSymSize = static_cast<uint32_t>(symbols.size());
        h.nDatatypes = static_cast<uint32_t>(table_.types.size());
        h.nDatatypeSize = static_cast<uint32_t>(datatypes.size());
        h.nMaxDynSymbols = table_.maxDynSymbols;
        h.nUsedDynSymbols = table_.onlineChange ? 1 : 0;
        result.block.resize(sizeof h);
        h.Write(result.block.data());
        result.block.insert(result.block.end(), symbols.begin(), symbols.end());
        result.block.insert(result.block.end(), datatypes.begin(), datatypes.end());
        return result;
    }

private:
    bool Fail(const std::string& text) {
        if (error_.empty()) error_ = text;
        return false;
    }

    static std::string Quoted(const std::string& name) { return "'" + name + "'"; }

    bool CheckName(const std::string& what, const std::string& name) {
        if (name.empty()) return Fail(what + " without a name");
        if (name.find('\0') != std::string::npos) {
            return Fail(what + " " + Quoted(name) + ": a name holds no zero byte");
        }
        if (name.size() > 0xFFFF) return Fail(what + " " + Quoted(name) + ": name too long");
        return true;
    }

    bool IndexTypes() {
        layouts_.resize(table_.types.size());
        for (size_t i = 0; i < table_.types.size(); ++i) {
            const TypeItem& t = table_.types[i];
            if (!CheckName("datatype", t.name)) return false;
            if (!index_.emplace(Upper(t.name), i).second) {
                return Fail("datatype " + Quoted(t.name) + " is declared twice");
            }
        }
        return true;
    }

    const TypeItem* Declared(const std::string& upperName, size_t* index = nullptr) const {
        auto it = index_.find(upperName);
        if (it == index_.end()) return nullptr;
        if (index != nullptr) *index = it->second;
        return &table_.types[it->second];
    }

    // A type name a member, element, alias or symbol may carry.
    bool Known(const std::string& upperName) const {
        if (Declared(upperName) != nullptr || IsBaseTypeName(upperName)) return true;
        for (const char* prefix : {kPointerPrefix, kReferencePrefix}) {
            const size_t n = std::strlen(prefix);
            if (upperName.compare(0, n, prefix) == 0) return Known(upperName.substr(n));
        }
        return false;
    }

    static bool IsIndirection(const std::string& upperName) {
        return upperName.compare(0, kPointerPrefixLength, kPointerPrefix) == 0 ||
               upperName.compare(0, kReferencePrefixLength, kReferencePrefix) == 0;
    }

    // The size of a known type; lays a declared type out first.
    bool SizeOf(const std::string& upperName, const std::string& user, uint32_t& size,
                unsigned& height) {
        height = 0;
        size_t i = 0;
        if (Declared(upperName, &i) != nullptr) {
            if (!LayOut(i)) return false;
            size = layouts_[i].size;
            height = layouts_[i].height + 1;
            return true;
        }
        if (!Known(upperName)) {
            return Fail(user + ": unknown type " + Quoted(upperName));
        }
        size = BaseTypeSize(upperName.c_str());
        return true;
    }

    // The alignment of a type laid out before, under a packing limit.
    uint32_t AlignOf(const std::string& upperName, unsigned pack) const {
        const uint32_t limit = std::max(pack, 1u);
        size_t i = 0;
        const TypeItem* t = Declared(upperName, &i);
        if (t == nullptr) {
            if (IsIndirection(upperName)) return std::min(kQelPointerSize, limit);
            return std::max<uint32_t>(1, std::min(BaseTypeSize(upperName.c_str()), limit));
        }
        if (t->align1) return 1;
        switch (t->kind) {
            case Kind::kAlias:
                return AlignOf(Upper(t->type), pack);
            case Kind::kArray:
                return Upper(t->type) == kBitElement ? 1 : AlignOf(Upper(t->type), pack);
            case Kind::kStruct:
                break;
        }
        uint32_t largest = 1;
        for (size_t k = 0; k < t->members.size(); ++k) {
            largest = std::max(largest, MemberAlign(t->members[k], pack));
        }
        return std::min(largest, limit);
    }

    uint32_t MemberAlign(const MemberDecl& m, unsigned pack) const {
        if (m.kind == MemberDecl::Kind::kBit) return 1;
        if (m.kind == MemberDecl::Kind::kArray && Upper(m.type) == kBitElement) return 1;
        return AlignOf(Upper(m.type), pack);
    }

    // Elements of all dimensions; false when one is empty or the product exceeds 32 bits.
    bool Elements(const std::vector<ArrayBounds>& dims, const std::string& user, uint64_t& count) {
        if (dims.empty()) return Fail(user + ": an array needs at least one dimension");
        if (dims.size() > 0xFFFF) return Fail(user + ": too many dimensions");
        count = 1;
        for (const ArrayBounds& d : dims) {
            if (d.upper < d.lower) {
                return Fail(user + ": dimension " + std::to_string(d.lower) + ".." +
                            std::to_string(d.upper) + " has no elements");
            }
            count *= static_cast<uint64_t>(int64_t{d.upper} - d.lower + 1);
            if (count > kU32Max) return Fail(user + ": more elements than 32 bits can count");
        }
        return true;
    }

    // The size of count elements of a type; an array of BIT takes one bit per element.
    bool ArraySize(const std::string& elementType, const std::vector<ArrayBounds>& dims,
                   const std::string& user, uint32_t& size, unsigned& height) {
        uint64_t count = 0;
        if (!Elements(dims, user, count)) return false;
        const std::string upper = Upper(elementType);
        height = 0;
        if (upper == kBitElement) {
            size = static_cast<uint32_t>((count + 7) / 8);
            return true;
        }
        uint32_t elementSize = 0;
        if (!SizeOf(upper, user, elementSize, height)) return false;
        if (count * elementSize > kU32Max) return Fail(user + ": larger than 32 bits can count");
        size = static_cast<uint32_t>(count * elementSize);
        return true;
    }

    bool LayOut(size_t i) {
        TypeLayout& layout = layouts_[i];
        const TypeItem& t = table_.types[i];
        const std::string user = "datatype " + Quoted(t.name);
        if (layout.state == TypeLayout::kDone) return true;
        if (layout.state == TypeLayout::kOnPath) return Fail(user + " contains itself");
        layout.state = TypeLayout::kOnPath;
        bool ok = false;
        switch (t.kind) {
            case Kind::kAlias:
                ok = SizeOf(Upper(t.type), user, layout.size, layout.height);
                break;
            case Kind::kArray:
                ok = ArraySize(t.type, t.dims, user, layout.size, layout.height);
                break;
            case Kind::kStruct:
                ok = LayOutStruct(t, user, layout);
                break;
        }
        if (!ok) return false;
        if (layout.height > kQelMaxTypeNesting) {
            return Fail(user + " nests deeper than " + std::to_string(kQelMaxTypeNesting) +
                        " levels");
        }
        layout.state = TypeLayout::kDone;
        return true;
    }

    bool LayOutStruct(const TypeItem& t, const std::string& user, TypeLayout& layout) {
        if (t.members.empty()) return Fail(user + " has no members");
        if (t.members.size() > 0xFFFF) return Fail(user + " has too many members");
        std::map<std::string, bool> names;
        uint64_t end = 0;
        uint32_t largest = 1;
        layout.members.resize(t.members.size());
        for (size_t k = 0; k < t.members.size(); ++k) {
            const MemberDecl& m = t.members[k];
            const std::string memberUser = user + " member " + Quoted(m.name);
            if (!CheckName("member of " + user, m.name)) return false;
            if (!names.emplace(Upper(m.name), true).second) {
                return Fail(memberUser + " is declared twice");
            }
            MemberLayout& ml = layout.members[k];
            unsigned height = 0;
            switch (m.kind) {
                case MemberDecl::Kind::kBit:
                    ml.size = 1;
                    ml.offs = m.offs;
                    end = std::max<uint64_t>(end, m.offs / 8 + 1);
                    break;
                case MemberDecl::Kind::kProperty:
                    if (!SizeOf(Upper(m.type), memberUser, ml.size, height)) return false;
                    break;
                case MemberDecl::Kind::kPlain:
                case MemberDecl::Kind::kArray: {
                    const bool array = m.kind == MemberDecl::Kind::kArray;
                    if (array ? !ArraySize(m.type, m.dims, memberUser, ml.size, height)
                              : !SizeOf(Upper(m.type), memberUser, ml.size, height)) {
                        return false;
                    }
                    const uint32_t a = MemberAlign(m, t.pack);
                    largest = std::max(largest, a);
                    ml.offs = m.hasOffs ? m.offs : RoundUp(end, a);
                    end = std::max<uint64_t>(end, uint64_t{ml.offs} + ml.size);
                    break;
                }
            }
            layout.height = std::max(layout.height, height + 1);
        }
        if (end > kU32Max) return Fail(user + " is larger than 32 bits can count");
        if (t.hasSize) {
            if (t.size < end) {
                return Fail(user + ": size " + std::to_string(t.size) + " is smaller than its " +
                            std::to_string(end) + " bytes of members");
            }
            layout.size = t.size;
        } else {
            layout.size = RoundUp(end, t.align1 ? 1 : std::min(largest, std::max(t.pack, 1u)));
        }
        return true;
    }

    bool LayOutAll() {
        for (size_t i = 0; i < table_.types.size(); ++i) {
            if (!LayOut(i)) return false;
        }
        return true;
    }

    bool CheckSymbols() {
        std::map<std::string, bool> names;
        for (const SymbolItem& s : table_.symbols) {
            if (!CheckName("symbol", s.name)) return false;
            if (!names.emplace(Upper(s.name), true).second) {
                return Fail("symbol " + Quoted(s.name) + " is declared twice");
            }
            if (!Known(Upper(s.type))) {
                return Fail("symbol " + Quoted(s.name) + ": unknown type " + Quoted(s.type));
            }
        }
        return true;
    }

    uint32_t TypeIdOf(const std::string& upperName) const {
        const TypeItem* t = Declared(upperName);
        if (t == nullptr) return BaseTypeId(upperName.c_str());
        if (t->attributes.hasTypeId) return t->attributes.typeId;
        return t->kind == Kind::kAlias ? TypeIdOf(Upper(t->type)) : kStructTypeId;
    }

    uint32_t SymbolSize(const SymbolItem& s) {
        if (s.hasSize) return s.size;
        if (s.bit) return 1;
        uint32_t size = 0;
        unsigned height = 0;
        (void)SizeOf(Upper(s.type), "symbol " + Quoted(s.name), size, height);
        return size;
    }

    // Appends one string with its zero.
    static void PutString(std::vector<uint8_t>& out, const std::string& text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }

    static void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
        le::Store16(out.data() + at, v);
    }
    static void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
        le::Store32(out.data() + at, v);
    }

    std::vector<uint8_t> EncodeSymbols() {
        std::vector<const SymbolItem*> order;
        for (const SymbolItem& s : table_.symbols) order.push_back(&s);
        std::sort(order.begin(), order.end(), [](const SymbolItem* a, const SymbolItem* b) {
            return Upper(a->name) < Upper(b->name);
        });
        std::vector<uint8_t> out;
        for (const SymbolItem* s : order) {
            const std::string name = Upper(s->name);
            const std::string type = Upper(s->type);
            const DeclAttributes& a = s->attributes;
            uint16_t flags = static_cast<uint16_t>(a.flags);
            if ((flags & kQelSymFlagGuid) != 0 && !a.hasGuid) {
                Fail("symbol " + Quoted(s->name) + ": GUID flag without a GUID");
                return {};
            }
            if (s->bit) flags |= kQelSymFlagBit;
            if (type.compare(0, kReferencePrefixLength, kReferencePrefix) == 0) {
                flags |= kQelSymFlagReference;
            }
            if (a.hasGuid) flags |= kQelSymFlagGuid;
            if (s->readOnly) flags |= kQelSymFlagReadOnly;
            const size_t start = out.size();
            out.resize(start + QelSymbolEntry::kFixedSize);
            Put32(out, start + 4, s->iGroup);
            Put32(out, start + 8, s->iOffs);
            Put32(out, start + 12, SymbolSize(*s));
            Put32(out, start + 16, a.hasTypeId ? a.typeId : TypeIdOf(type));
            Put16(out, start + 20, flags);
            if (type.size() > 0xFFFF || a.comment.size() > 0xFFFF) {
                Fail("symbol " + Quoted(s->name) + ": type or comment too long");
                return {};
            }
            Put16(out, start + 24, static_cast<uint16_t>(name.size()));
            Put16(out, start + 26, static_cast<uint16_t>(type.size()));
            Put16(out, start + 28, static_cast<uint16_t>(a.comment.size()));
            PutString(out, name);
            PutString(out, type);
            PutString(out, a.comment);
            if (a.hasGuid) out.insert(out.end(), a.guid.begin(), a.guid.end());
            const size_t length = out.size() - start;
            if (length > 0xFFFF) {
                Fail("symbol " + Quoted(s->name) + ": entry of 65536 bytes or more");
                return {};
            }
            Put32(out, start, static_cast<uint32_t>(length));
        }
        return out;
    }

    struct EntryFields {
        std::string name;
        std::string typeString;
        const DeclAttributes* attributes = nullptr;
        uint32_t typeTag = 0;
        uint32_t size = 0;
        uint32_t offs = 0;
        uint32_t typeId = 0;
        uint32_t flags = 0;
        const std::vector<ArrayBounds>* dims = nullptr;
    };

    // One datatype entry; encodeMembers appends the member entries and returns their count.
    template <typename Members>
    void EncodeEntry(std::vector<uint8_t>& out, const EntryFields& f, Members encodeMembers) {
        const DeclAttributes& a = *f.attributes;
        if ((a.flags & kQelTypeFlagGuid) != 0 && !a.hasGuid) {
            Fail("datatype entry " + Quoted(f.name) + ": GUID flag without a GUID");
            return;
        }
        if (f.typeString.size() > 0xFFFF || a.comment.size() > 0xFFFF || f.name.size() > 0xFFFF) {
            Fail("datatype entry " + Quoted(f.name) + ": a string is too long");
            return;
        }
        const size_t start = out.size();
        out.resize(start + QelDatatypeEntry::kFixedSize);
        uint32_t flags = f.flags | a.flags;
        if (a.hasGuid) flags |= kQelTypeFlagGuid;
        Put32(out, start + 8, f.typeTag | a.typeTag);
        Put32(out, start + 16, f.size);
        Put32(out, start + 20, f.offs);
        Put32(out, start + 24, a.hasTypeId ? a.typeId : f.typeId);
        Put32(out, start + 28, flags);
        Put16(out, start + 32, static_cast<uint16_t>(f.name.size()));
        Put16(out, start + 34, static_cast<uint16_t>(f.typeString.size()));
        Put16(out, start + 36, static_cast<uint16_t>(a.comment.size()));
        PutString(out, f.name);
        PutString(out, f.typeString);
        PutString(out, a.comment);
        if (f.dims != nullptr) {
            Put16(out, start + 38, static_cast<uint16_t>(f.dims->size()));
            for (const ArrayBounds& d : *f.dims) {
                uint8_t info[8];
                le::Store32(info, static_cast<uint32_t>(d.lower));
                le::Store32(info + 4, static_cast<uint32_t>(int64_t{d.upper} - d.lower + 1));
                out.insert(out.end(), info, info + sizeof info);
            }
        }
        const uint16_t members = encodeMembers(out);
        Put16(out, start + 40, members);
        if (a.hasGuid) out.insert(out.end(), a.guid.begin(), a.guid.end());
        if (out.size() - start > kU32Max) {
            Fail("datatype entry " + Quoted(f.name) + " is larger than 32 bits can count");
            return;
        }
        Put32(out, start, static_cast<uint32_t>(out.size() - start));
    }

    uint16_t EncodeMembers(std::vector<uint8_t>& out, const TypeItem& t, const TypeLayout& l) {
        for (size_t k = 0; k < t.members.size(); ++k) {
            const MemberDecl& m = t.members[k];
            EntryFields f;
            f.name = Upper(m.name);
            f.typeString = Upper(m.type);
            f.attributes = &m.attributes;
            f.size = l.members[k].size;
            f.offs = l.members[k].offs;
            f.typeId = TypeIdOf(f.typeString);
            switch (m.kind) {
                case MemberDecl::Kind::kPlain:
                    f.flags = kQelTypeFlagTypeString;
                    if (f.typeString.compare(0, kReferencePrefixLength, kReferencePrefix) == 0) {
                        f.flags |= kQelTypeFlagReference;
                    }
                    break;
                case MemberDecl::Kind::kArray:
                    f.dims = &m.dims;
                    f.typeId = kStructTypeId;
                    break;
                case MemberDecl::Kind::kBit:
                    f.flags = kQelTypeFlagTypeString | kQelTypeFlagBit;
                    break;
                case MemberDecl::Kind::kProperty:
                    f.flags = kQelTypeFlagTypeString | kQelTypeFlagProperty;
                    break;
            }
            EncodeEntry(out, f, [](std::vector<uint8_t>&) -> uint16_t { return 0; });
        }
        return static_cast<uint16_t>(t.members.size());
    }

    std::vector<uint8_t> EncodeDatatypes() {
        std::vector<size_t> order(table_.types.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return Upper(table_.types[a].name) < Upper(table_.types[b].name);
        });
        std::vector<uint8_t> out;
        for (size_t i : order) {
            const TypeItem& t = table_.types[i];
            EntryFields f;
            f.name = Upper(t.name);
            f.attributes = &t.attributes;
            f.typeTag = t.align1 ? kQelTypeTagAlign1 : 0;
            f.size = layouts_[i].size;
            f.typeId = TypeIdOf(f.name);
            switch (t.kind) {
                case Kind::kAlias:
                    f.typeString = Upper(t.type);
                    f.flags = kQelTypeFlagAlias;
                    break;
                case Kind::kArray:
                    f.typeString = Upper(t.type);
                    f.dims = &t.dims;
                    break;
                case Kind::kStruct:
                    break;
            }
            EncodeEntry(out, f,
                        [&](std::vector<uint8_t>& o) { return EncodeMembers(o, t, layouts_[i]); });
        }
        return out;
    }

    const SymbolTableBuilder::Table& table_;
    std::map<std::string, size_t> index_;
    std::vector<TypeLayout> layouts_;
    std::string error_;
};

}  // namespace

SymbolTableBuilder::Result BuildSymbolTable(const SymbolTableBuilder::Table& table) {
    return TableBuild(table).Run();
}

}  // namespace oxqel
