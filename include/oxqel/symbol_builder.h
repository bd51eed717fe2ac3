// The symbol table builder: servers declare their datatypes and symbols, and the builder produces
// the download block of the symbol and watch server (header, sorted upper-case symbol entries,
// sorted datatype entries). The reader walks such a block, or the entries an upload returns,
// after checking every record against the bytes given.
//
// Declarations never fail on their own: Build checks the whole table and refuses an inconsistent
// one with a text that names the declaration. No operation throws.
//
// Example:
//   oxqel::SymbolTableBuilder b;
//   b.Struct("ST_AXIS").Member("POS", "LREAL").Member("ON", "BOOL").Comment("drive enabled");
//   b.Array("AXES_T", "ST_AXIS", {{1, 4}});
//   b.Symbol("MAIN.AXES", "AXES_T", 0x4020, 0);
//   b.Symbol("MAIN.COUNT", "DINT", 0x4020, 64).ReadOnly();
//   oxqel::SymbolTableBuilder::Result r = b.Build();   // r.code 0: r.block is the download
//
// Layout: members without an offset follow one another, each at the next multiple of its
// alignment (the smaller of the packing limit and its own natural alignment), and a structure's
// size is rounded up to its largest member alignment; this is the layout the server computes with
// QelGetAlignedSize. Pointers and references are kQelPointerSize bytes. Names (of symbols, types
// and members) are stored in upper case; comments as given.
#pragma once

#include <oxqel/export.h>
#include <oxqel/watch.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxqel {

// Bounds of one array dimension, both included: {1, 3} is 1..3.
struct ArrayBounds {
    int32_t lower;
    int32_t upper;
};

using TypeGuid = std::array<uint8_t, kQelGuidSize>;

class OXQEL_API SymbolTableBuilder {
public:
    // A structure, array or alias being declared. The attribute setters (Comment, Guid, Tag,
    // DataType, Flags) apply to the member declared last, or to the datatype itself before its
    // first member.
    class OXQEL_API DatatypeDecl {
    public:
        // A member at the next offset its alignment allows, or at a given byte offset. A type
        // "REFERENCE TO X" makes a reference member.
        DatatypeDecl& Member(const std::string& name, const std::string& type);
        DatatypeDecl& MemberAt(const std::string& name, const std::string& type, uint32_t offs);
        // A member that is an array of elementType with its own dimensions.
        DatatypeDecl& ArrayMember(const std::string& name, const std::string& elementType,
                                  const std::vector<ArrayBounds>& dims);
        DatatypeDecl& ArrayMemberAt(const std::string& name, const std::string& elementType,
                                    const std::vector<ArrayBounds>& dims, uint32_t offs);
        // A one-bit member (BOOL) at a bit offset inside the structure.
        DatatypeDecl& Bit(const std::string& name, uint32_t bitOffset);
        // A member read and written through the server's property operations; it takes no room.
        DatatypeDecl& Property(const std::string& name, const std::string& type);

        DatatypeDecl& Comment(const std::string& text);
        DatatypeDecl& Guid(const TypeGuid& guid);
        DatatypeDecl& Tag(uint32_t typeTag);
        DatatypeDecl& DataType(uint32_t typeId);
        // Added to the flags the builder sets; the GUID flag 0x80 needs a Guid.
        DatatypeDecl& Flags(uint32_t flags);
        // The structure's size instead of the one its members give (at least their extent).
        DatatypeDecl& Size(uint32_t size);
        // The type is aligned to 1 byte (typeTag bit 0x40000000).
        DatatypeDecl& AlignTo1();

        struct Item;
        explicit DatatypeDecl(Item* item) : item_(item) {}

    private:
        Item* item_;
    };

    class OXQEL_API SymbolDecl {
    public:
        SymbolDecl& Comment(const std::string& text);
        SymbolDecl& Guid(const TypeGuid& guid);
        SymbolDecl& ReadOnly();           // flag 0x0020: writes are refused
        SymbolDecl& Size(uint32_t size);  // instead of the size of its type
        SymbolDecl& DataType(uint32_t typeId);
        // Added to the flags the builder sets; the GUID flag 0x0008 needs a Guid.
        SymbolDecl& Flags(uint16_t flags);

        struct Item;
        explicit SymbolDecl(Item* item) : item_(item) {}

    private:
        Item* item_;
    };

    SymbolTableBuilder();
    ~SymbolTableBuilder();
    SymbolTableBuilder(const SymbolTableBuilder&) = delete;
    SymbolTableBuilder& operator=(const SymbolTableBuilder&) = delete;

    // Datatypes. pack is the packing limit of members placed without an offset.
    DatatypeDecl& Struct(const std::string& name, unsigned pack = 8);
    DatatypeDecl& Array(const std::string& name, const std::string& elementType,
                        const std::vector<ArrayBounds>& dims);
    DatatypeDecl& Alias(const std::string& name, const std::string& type);

    // A variable of a base type, a declared type, "STRING(n)", "POINTER TO X" or
    // "REFERENCE TO X" (a reference symbol) at an index group and offset.
    SymbolDecl& Symbol(const std::string& name, const std::string& type, uint32_t iGroup,
                       uint32_t iOffs);
    // A one-bit variable: bit bitAddress & 7 of the byte the server maps bitAddress to.
    SymbolDecl& BitSymbol(const std::string& name, uint32_t iGroup, uint32_t bitAddress);

    // Header fields: the wanted number of dynamic entries (at most kQelMaxDynSymbols), and an
    // online change (the server keeps the handles of names that survive).
    void SetMaxDynSymbols(uint32_t count);
    void SetOnlineChange(bool onlineChange);

    struct Result {
        uint32_t code = 0;  // 0, 0x70B for an inconsistent declaration, 0x70A out of memory
        std::string error;  // what is inconsistent
        std::vector<uint8_t> block;
    };
    Result Build() const;

    struct Table;

private:
    std::unique_ptr<Table> table_;
};

// The records of a download block or of uploaded entries, checked against the bytes given.
struct SymbolTableContents {
    QelSymbolUpAndDownloadHeader2 header{};
    std::vector<const QelSymbolEntry*> symbols;
    std::vector<const QelDatatypeEntry*> datatypes;
};

// A download block: header, symbol entries, datatype entries. Returns 0, 0x706 for a block whose
// records do not lie inside its bytes or do not match its header, 0x70A out of memory.
OXQEL_API uint32_t ReadSymbolTable(const void* block, size_t size, SymbolTableContents& out);
// Entries back to back, as an upload answers them; the same codes.
OXQEL_API uint32_t ReadSymbolEntries(const void* bytes, size_t size,
                                     std::vector<const QelSymbolEntry*>& out);
OXQEL_API uint32_t ReadDatatypeEntries(const void* bytes, size_t size,
                                       std::vector<const QelDatatypeEntry*>& out);
// The same, telling for 0x706 where the first record that does not fit starts: its offset from
// bytes in *badRecordAt (left as it was for every other result).
OXQEL_API uint32_t ReadSymbolEntries(const void* bytes, size_t size,
                                     std::vector<const QelSymbolEntry*>& out, size_t* badRecordAt);
OXQEL_API uint32_t ReadDatatypeEntries(const void* bytes, size_t size,
                                       std::vector<const QelDatatypeEntry*>& out,
                                       size_t* badRecordAt);

}  // namespace oxqel
