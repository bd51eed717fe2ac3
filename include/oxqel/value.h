// Values of a server's symbol table as the typed client reads and writes them, and what the table
// says about its symbols and datatypes.
//
// A Value holds what a symbol table can describe: BOOL, the signed and unsigned integers, REAL
// and LREAL, STRING and WSTRING (text in UTF-8), arrays of any dimensions (nested one list per
// dimension), structures with their members in declared order, pointers and references as
// addresses, and the bytes of a type without a text form. Its JSON and text forms are the ones
// every front end shows, so a value looks the same everywhere.
//
// STRING bytes are the locale's character set (UTF-8 here) and their lengths count bytes.
// Values are plain data: copy them, compare them, use them from any thread.
#pragma once

#include <oxqel/export.h>
#include <oxqel/result.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace oxqel {

class OXQEL_API Value {
public:
    enum class Kind : uint8_t {
        kNone,  // no value: a member whose bytes did not come, a property that was not read
        kBool,
        kInt,      // signed integers (SINT to LINT)
        kUInt,     // unsigned integers (USINT to ULINT, BYTE to LWORD, LTIME)
        kReal,     // REAL and LREAL
        kString,   // STRING and WSTRING, as UTF-8
        kAddress,  // the value of a POINTER TO or REFERENCE TO
        kBytes,    // a type without a text form
        kArray,    // elements in index order; a dimension after the first is an array inside
        kStruct,   // members in declared order
    };
    struct Member;

    Value() = default;
    Value(bool v);                 // NOLINT: plain values convert to values
    Value(int v);                  // NOLINT
    Value(long v);                 // NOLINT
    Value(long long v);            // NOLINT
    Value(unsigned v);             // NOLINT
    Value(unsigned long v);        // NOLINT
    Value(unsigned long long v);   // NOLINT
    Value(double v);               // NOLINT
    Value(const char* text);       // NOLINT
    Value(std::string text);       // NOLINT
    Value(std::string_view text);  // NOLINT

    // width: the bytes of the integer or real in its type (1, 2, 4, 8); it decides the text of a
    // REAL (its shortest form as a 4-byte number) and nothing else.
    static Value Int(int64_t v, uint8_t width = 8);
    static Value UInt(uint64_t v, uint8_t width = 8);
    static Value Real(double v, uint8_t width = 8);
    // wide: a WSTRING (its text form uses double quotes).
    static Value String(std::string utf8, bool wide = false);
    static Value Address(uint64_t address);
    static Value Bytes(std::vector<uint8_t> bytes);
    // lowerBound: the index of the first element, for paths ("[1]"); innerDimension: this
    // array is a dimension after the first of the array it lies in, so its paths join that
    // array's ("[1,2]").
    static Value Array(std::vector<Value> elements, int32_t lowerBound = 0,
                       bool innerDimension = false);
    static Value Struct(std::vector<Member> members);

    Kind kind() const { return kind_; }
    bool IsNone() const { return kind_ == Kind::kNone; }
    bool IsPlain() const { return kind_ != Kind::kArray && kind_ != Kind::kStruct; }

    // The value as its kind holds it; a zero, an empty text or an empty list for other kinds.
    bool AsBool() const;
    int64_t AsInt() const;
    uint64_t AsUInt() const;
    double AsReal() const;
    const std::string& AsString() const;
    uint64_t AsAddress() const;
    const std::vector<uint8_t>& AsBytes() const;
    const std::vector<Value>& Elements() const;
    const std::vector<Member>& Members() const;
    // The member of that name (ASCII letter case aside), or null.
    const Value* Find(std::string_view member) const;

    uint8_t Width() const { return width_; }
    bool IsWide() const { return wide_; }
    int32_t LowerBound() const { return lowerBound_; }
    bool IsInnerDimension() const { return innerDimension_; }

    // JSON: numbers (a real always with a point or exponent, a REAL in its shortest form),
    // true/false, strings, arrays nested per dimension, structures as objects with their
    // members in declared order, an address as "0x1234", bytes as {"bytes": "01 02"}, no value
    // and a real that is not finite as null. Text that is not UTF-8 is replaced by U+FFFD.
    std::string ToJson() const;
    // A JSON document as a value: objects become structures with their members in the order
    // given, integers Int (or UInt above the signed range), other numbers Real, null no value.
    // Fails with 0x741 and the parser's words.
    static Result<Value> FromJson(std::string_view json);

    // The text a person reads: TRUE, 42, 1.5, 'text' (a WSTRING "text", control characters
    // shown as \n, \x1b and the like), 0x1234, hex bytes, [1, 2, 3] (nested per dimension),
    // {POS: 1.5, ON: TRUE} for a structure, (no value).
    std::string ToText() const;

    // Every plain value inside, in order, with its path below this value ("" for a plain value
    // itself, ".POS", "[2,3]", "[1].LIMITS.LOW"): one per member and per array element.
    struct Leaf {
        std::string path;
        const Value* value;
    };
    std::vector<Leaf> Leaves() const;
    // The lines a value is printed as: like Leaves, except that an array of plain values (of any
    // dimensions) is one line, its text as ToText gives it.
    struct Line {
        std::string path;
        std::string text;
    };
    std::vector<Line> Lines() const;

    bool operator==(const Value& other) const;

private:
    using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                                 std::vector<uint8_t>, std::vector<Value>, std::vector<Member>>;
    Value(Kind kind, uint8_t width, Storage storage);

    Kind kind_ = Kind::kNone;
    uint8_t width_ = 0;
    bool wide_ = false;
    bool innerDimension_ = false;
    int32_t lowerBound_ = 0;
    Storage storage_;
};

struct Value::Member {
    std::string name;
    Value value;
    bool operator==(const Member& other) const = default;
};

// Control characters made visible, so that a text from another process is one line and moves
// no cursor: \n, \r, \t, \xHH for other bytes below 0x20, DEL and bytes that are not UTF-8,
// and \u{HHHH} for C1 controls, the marks, embeddings, overrides and isolates that turn the
// direction of text, and the line and paragraph separators (the logger's lines escape the same).
OXQEL_API std::string EscapeText(std::string_view text);

// One dimension of an array type.
struct ArrayDimension {
    int32_t lowerBound = 0;
    uint32_t elements = 0;
    bool operator==(const ArrayDimension& other) const = default;
};

// A datatype of a server's table, or one member of a structure.
struct Datatype {
    std::string name;  // the type's name; of a member, the member's name
    std::string type;  // an array's element type, a member's type, the type an alias names
    std::string comment;
    uint32_t size = 0;    // bytes
    uint32_t offset = 0;  // a member's byte offset in its parent, a bit offset for a bit member
    uint32_t dataType = 0;
    uint32_t flags = 0;  // kQelTypeFlag… of <oxqel/watch.h>
    uint32_t typeTag = 0;
    std::vector<ArrayDimension> dimensions;
    std::vector<Datatype> members;  // in declared order

    bool IsArray() const { return !dimensions.empty(); }
    bool IsStruct() const { return !members.empty(); }
    bool IsBit() const { return (flags & 0x20) != 0; }
    bool IsProperty() const { return (flags & 0x40) != 0; }
    bool operator==(const Datatype& other) const = default;
};

// A symbol of a server's table.
struct SymbolInfo {
    std::string name;
    std::string type;
    std::string comment;
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;  // a bit address for a bit symbol
    uint32_t size = 0;
    uint32_t dataType = 0;
    uint16_t flags = 0;  // kQelSymFlag… of <oxqel/watch.h>

    bool IsBit() const { return (flags & 0x0002) != 0; }
    bool IsReference() const { return (flags & 0x0004) != 0; }
    bool IsReadOnly() const { return (flags & 0x0020) != 0; }
    bool operator==(const SymbolInfo& other) const = default;
};

// Values of a base type alone (BOOL, DINT, LREAL, STRING(20), WSTRING(10), ...), for bytes read
// or written by index group. Decoding reads no byte past size; bytes of a name that is not a
// base type, or too few for it, come back as Bytes. Encoding fails with 0x741 when the value does
// not fit the type (the detail says why) or the name is not a base type; it gives the type's
// size in bytes.
OXQEL_API Value DecodeBaseValue(std::string_view type, const void* data, size_t size);
OXQEL_API Result<std::vector<uint8_t>> EncodeBaseValue(std::string_view type, const Value& value);

// Whether a name matches a listing pattern: a glob (*, ?, [...]) over the whole name, or, without
// any of these, a part of the name; letter case aside. The empty pattern matches every name.
OXQEL_API bool NameMatches(std::string_view pattern, std::string_view name);
// Whether a name matches a shell-style pattern over the whole name, letter case aside: * any
// characters (dots and brackets too), ? one, [...] one of a set, \ before a character that
// stands for itself; a pattern without these must be the name. For names a user may write
// (oxweb --write-pattern, oxbridge): the name as given, indices and ^ included, so a row of an
// array reads MAIN.MATRIX\[1,*\]. False when the name or the pattern holds a zero byte.
OXQEL_API bool NameMatchesWhole(std::string_view pattern, std::string_view name);

}  // namespace oxqel
