// Internal: the bytes of the held table that no client may change: those of read-only symbols and
// those of pointers and references, by index group. Built once per download from the symbols and
// the layouts of their types. The layout of each type is made once and shared by every symbol,
// member and element of that type, so the structure grows with the table's description, not with
// the memory it describes; a lookup costs a binary search per level of nesting.
#pragma once

#include <oxqel/watch.h>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace oxqel {

class ProtectedRanges {
public:
    // Replaces the ranges by those of table, whose types server looks up. False, leaving none,
    // when no memory.
    bool Build(CQelWatchServerR3& server, const OxQelSymbolData& table);
    void Clear();
    // The table the ranges were built from; null when none.
    const OxQelSymbolData* Table() const { return table_; }

    // True when a write of length bytes at offset of group changes a protected byte or bit. The
    // group after an even group addresses the bits of that group (bit address = 8 × byte offset
    // + bit), as the table's bit members do: a write there is checked against the bytes from the
    // bit's byte on, one per byte written; a write to the even group also against the protected
    // bits of the next.
    bool Touches(uint32_t group, uint32_t offset, uint32_t length) const;
    // Copies into value (length bytes to be written at offset of group) the protected bytes and
    // bits of that range from current (the bytes there now): the write then leaves them as they
    // are.
    void Keep(uint32_t group, uint32_t offset, uint32_t length, const uint8_t* current,
              uint8_t* value) const;
    // The same for a value laid out as type that lies in no group (behind a pointer): its pointer
    // and reference bytes are kept. False when no memory.
    bool KeepInType(const QelDatatypeEntry* type, uint32_t length, const uint8_t* current,
                    uint8_t* value);

private:
    // [lo, hi) protected.
    struct Span {
        uint64_t lo, hi;
    };
    // Elements of stride bytes from lo to hi, each laid out as pattern; reach is the largest hi
    // of this and every earlier nested range of its pattern.
    struct Nested {
        uint64_t lo, hi, stride;
        uint32_t pattern;
        uint64_t reach;
    };
    // Sorted by lo; the spans merged, so that they do not overlap.
    struct Pattern {
        std::vector<Span> spans;
        std::vector<Nested> nested;
        bool Empty() const { return spans.empty() && nested.empty(); }
    };
    static constexpr int64_t kNone = -1;  // a layout without protected bytes
    static constexpr int64_t kBusy = -2;  // a layout being made (a type that names itself)

    // Layouts: of a datatype, of a type name with the size it has where it is used, and the
    // protected ranges of an entry (type or member) placed at base of p.
    int64_t PatternOfType(const QelDatatypeEntry* type, unsigned depth);
    int64_t PatternOfName(const char* name, uint64_t size, unsigned depth);
    void AddEntry(Pattern& p, const QelDatatypeEntry* e, uint64_t base, unsigned depth);
    void AddName(Pattern& p, const char* name, uint64_t base, uint64_t size, unsigned depth);
    // Sorts and merges p; its index in patterns_, or kNone when it protects nothing.
    int64_t Finish(Pattern& p);
    static void Sort(Pattern& p);
    const QelDatatypeEntry* TypeByName(const char* name) const;
    const Pattern* GroupPattern(uint32_t group) const;

    bool TouchesPattern(const Pattern& p, uint64_t a, uint64_t b, unsigned depth) const;
    bool TouchesNested(const Nested& n, uint64_t a, uint64_t b, unsigned depth) const;
    // Calls f(lo, hi) for every protected part of [a, b) of p, moved on by shift.
    template <typename F>
    void Visit(const Pattern& p, uint64_t a, uint64_t b, uint64_t shift, F& f,
               unsigned depth) const;

    CQelWatchServerR3* server_ = nullptr;
    const OxQelSymbolData* table_ = nullptr;
    std::vector<Pattern> patterns_;
    std::vector<std::pair<uint32_t, Pattern>> groups_;  // sorted by group
    std::unordered_map<const QelDatatypeEntry*, int64_t> typePatterns_;
    std::unordered_map<uint64_t, int64_t> pointerPatterns_;  // by the pointer's size
};

}  // namespace oxqel
