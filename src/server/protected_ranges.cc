// The protected ranges of a table: made from the symbols and the layouts of their types at a
// download, asked before every write a client sends and while a value is written by handle.
#include "server/protected_ranges.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "server/symbol_table.h"

namespace oxqel {

namespace {

// Types nest at most kQelMaxTypeNesting deep (a download is refused otherwise); a layout holds at
// most two levels per type (a type and its elements).
constexpr unsigned kMaxDepth = 2 * kQelMaxTypeNesting + 4;

bool IsIndirectionName(const char* name) {
    return StartsWith(name, kPointerPrefix) || StartsWith(name, kReferencePrefix);
}

}  // namespace

void ProtectedRanges::Clear() {
    server_ = nullptr;
    table_ = nullptr;
    patterns_.clear();
    groups_.clear();
    typePatterns_.clear();
    pointerPatterns_.clear();
}

bool ProtectedRanges::Build(CQelWatchServerR3& server, const OxQelSymbolData& table) {
    Clear();
    server_ = &server;
    table_ = &table;
    try {
        // Every type's layout is made now, so that a write by handle of any value finds it.
        for (uint32_t i = 0; i < table.nDatatypes; ++i) {
            (void)PatternOfType(table.pDatatypeArray[i].pDatatype, 0);
        }
        std::map<uint32_t, Pattern> groups;
        for (uint32_t i = 0; i < table.nSymbols; ++i) {
            const QelSymbolEntry* s = table.pSymbolArray[i].pSymbol;
            const uint16_t flags = s->Flags();
            const uint64_t offs = s->Offset();
            const uint64_t size = s->Size();
            const bool bit = (flags & kQelSymFlagBit) != 0;
            if ((flags & kQelSymFlagReadOnly) != 0) {
                const uint64_t length = bit ? 1 : size;
                if (length != 0) groups[s->Group()].spans.push_back({offs, offs + length});
            } else if (bit) {
                continue;
            } else if ((flags & kQelSymFlagReference) != 0) {
                if (size != 0) groups[s->Group()].spans.push_back({offs, offs + size});
            } else {
                Pattern& p = groups[s->Group()];
                AddName(p, s->TypeName(), offs, size, 0);
            }
        }
        groups_.reserve(groups.size());
        for (auto& [group, pattern] : groups) {
            if (pattern.Empty()) continue;
            Sort(pattern);
            groups_.emplace_back(group, std::move(pattern));
        }
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    return true;
}

const QelDatatypeEntry* ProtectedRanges::TypeByName(const char* name) const {
    return server_->QelGetTypeByName(name, table_->pDatatypeArray, table_->nDatatypes);
}

int64_t ProtectedRanges::PatternOfType(const QelDatatypeEntry* type, unsigned depth) {
    auto [it, fresh] = typePatterns_.try_emplace(type, kBusy);
    if (!fresh) return it->second == kBusy ? kNone : it->second;
    Pattern p;
    AddEntry(p, type, 0, depth);
    const int64_t index = Finish(p);
    typePatterns_[type] = index;
    return index;
}

int64_t ProtectedRanges::PatternOfName(const char* name, uint64_t size, unsigned depth) {
    if (IsIndirectionName(name)) {
        if (size == 0) return kNone;
        auto it = pointerPatterns_.find(size);
        if (it != pointerPatterns_.end()) return it->second;
        Pattern p;
        p.spans.push_back({0, size});
        const int64_t index = Finish(p);
        pointerPatterns_.emplace(size, index);
        return index;
    }
    const QelDatatypeEntry* type = TypeByName(name);
    return type != nullptr ? PatternOfType(type, depth) : kNone;
}

void ProtectedRanges::AddEntry(Pattern& p, const QelDatatypeEntry* e, uint64_t base,
                               unsigned depth) {
    if (depth > kMaxDepth) return;
    const uint32_t flags = e->Flags();
    const uint64_t size = e->Size();
    // A bit member is a bit of its byte, a property has no memory: neither is a pointer.
    if ((flags & (kQelTypeFlagBit | kQelTypeFlagProperty)) != 0) return;
    if ((flags & kQelTypeFlagReference) != 0) {
        if (size != 0) p.spans.push_back({base, base + size});
        return;
    }
    if (e->ArrayDim() > 0) {
        const uint64_t count = e->ElementCount();
        // Elements that do not divide the size are bits.
        if (count == 0 || size % count != 0 || size == 0) return;
        const uint64_t stride = size / count;
        const int64_t element = PatternOfName(e->TypeString(), stride, depth + 1);
        if (element >= 0) {
            p.nested.push_back({base, base + size, stride, static_cast<uint32_t>(element), 0});
        }
        return;
    }
    if (e->SubItems() > 0) {
        const QelDatatypeEntry* m = e->FirstSubItem();
        for (uint16_t i = 0; i < e->SubItems(); ++i, m = m->NextSibling()) {
            AddEntry(p, m, base + m->Offs(), depth + 1);
        }
        return;
    }
    if (e->TypeLength() > 0) AddName(p, e->TypeString(), base, size, depth + 1);
}

void ProtectedRanges::AddName(Pattern& p, const char* name, uint64_t base, uint64_t size,
                              unsigned depth) {
    if (IsIndirectionName(name)) {
        if (size != 0) p.spans.push_back({base, base + size});
        return;
    }
    const QelDatatypeEntry* type = TypeByName(name);
    if (type == nullptr || type->Size() == 0) return;
    const int64_t index = PatternOfType(type, depth);
    if (index >= 0) {
        p.nested.push_back(
            {base, base + type->Size(), type->Size(), static_cast<uint32_t>(index), 0});
    }
}

void ProtectedRanges::Sort(Pattern& p) {
    std::sort(p.spans.begin(), p.spans.end(),
              [](const Span& x, const Span& y) { return x.lo < y.lo; });
    size_t kept = 0;
    for (const Span& s : p.spans) {
        if (kept != 0 && s.lo <= p.spans[kept - 1].hi) {
            p.spans[kept - 1].hi = std::max(p.spans[kept - 1].hi, s.hi);
        } else {
            p.spans[kept++] = s;
        }
    }
    p.spans.resize(kept);
    p.spans.shrink_to_fit();
    std::sort(p.nested.begin(), p.nested.end(),
              [](const Nested& x, const Nested& y) { return x.lo < y.lo; });
    uint64_t reach = 0;
    for (Nested& n : p.nested) {
        reach = std::max(reach, n.hi);
        n.reach = reach;
    }
    p.nested.shrink_to_fit();
}

int64_t ProtectedRanges::Finish(Pattern& p) {
    if (p.Empty()) return kNone;
    Sort(p);
    patterns_.push_back(std::move(p));
    return static_cast<int64_t>(patterns_.size() - 1);
}

const ProtectedRanges::Pattern* ProtectedRanges::GroupPattern(uint32_t group) const {
    auto it = std::lower_bound(groups_.begin(), groups_.end(), group,
                               [](const auto& g, uint32_t v) { return g.first < v; });
    return it != groups_.end() && it->first == group ? &it->second : nullptr;
}

bool ProtectedRanges::TouchesPattern(const Pattern& p, uint64_t a, uint64_t b,
                                     unsigned depth) const {
    // The merged spans are ordered by their ends too: the first that ends past a decides.
    auto span = std::upper_bound(p.spans.begin(), p.spans.end(), a,
                                 [](uint64_t v, const Span& s) { return v < s.hi; });
    if (span != p.spans.end() && span->lo < b) return true;
    // Nested ranges may overlap: from the last that starts before b back, while some earlier
    // one still reaches past a.
    auto n = std::lower_bound(p.nested.begin(), p.nested.end(), b,
                              [](const Nested& x, uint64_t v) { return x.lo < v; });
    while (n != p.nested.begin()) {
        --n;
        if (n->reach <= a) break;
        if (n->hi > a && TouchesNested(*n, a, b, depth)) return true;
    }
    return false;
}

bool ProtectedRanges::TouchesNested(const Nested& n, uint64_t a, uint64_t b, unsigned depth) const {
    if (depth > kMaxDepth) return true;
    const uint64_t from = std::max(a, n.lo) - n.lo;
    const uint64_t to = std::min(b, n.hi) - n.lo;
    if (from >= to) return false;
    const uint64_t first = from / n.stride;
    const uint64_t last = (to - 1) / n.stride;
    // An element wholly inside the range: every layout protects something.
    if (last > first + 1) return true;
    const Pattern& element = patterns_[n.pattern];
    const uint64_t start = first * n.stride;
    if (TouchesPattern(element, from - start, std::min(to - start, n.stride), depth + 1)) {
        return true;
    }
    return last != first && TouchesPattern(element, 0, to - last * n.stride, depth + 1);
}

template <typename F>
void ProtectedRanges::Visit(const Pattern& p, uint64_t a, uint64_t b, uint64_t shift, F& f,
                            unsigned depth) const {
    if (depth > kMaxDepth) return;
    auto span = std::upper_bound(p.spans.begin(), p.spans.end(), a,
                                 [](uint64_t v, const Span& s) { return v < s.hi; });
    for (; span != p.spans.end() && span->lo < b; ++span) {
        f(shift + std::max(span->lo, a), shift + std::min(span->hi, b));
    }
    auto n = std::lower_bound(p.nested.begin(), p.nested.end(), b,
                              [](const Nested& x, uint64_t v) { return x.lo < v; });
    while (n != p.nested.begin()) {
        --n;
        if (n->reach <= a) break;
        if (n->hi <= a) continue;
        const uint64_t from = std::max(a, n->lo) - n->lo;
        const uint64_t to = std::min(b, n->hi) - n->lo;
        for (uint64_t e = from / n->stride; e * n->stride < to; ++e) {
            const uint64_t start = e * n->stride;
            Visit(patterns_[n->pattern], std::max(from, start) - start,
                  std::min(to - start, n->stride), shift + n->lo + start, f, depth + 1);
        }
    }
}

bool ProtectedRanges::Touches(uint32_t group, uint32_t offset, uint32_t length) const {
    if (length == 0) return false;
    const uint64_t a = offset;
    const uint64_t b = a + length;
    if (const Pattern* p = GroupPattern(group); p != nullptr && TouchesPattern(*p, a, b, 0)) {
        return true;
    }
    if (group % 2 != 0) {
        // Bit addresses: a one-byte write sets the bit's byte; a longer one is taken to reach
        // as many bytes on.
        const Pattern* bytes = GroupPattern(group - 1);
        return bytes != nullptr && TouchesPattern(*bytes, a / 8, a / 8 + length, 0);
    }
    const Pattern* bits = GroupPattern(group + 1);
    return bits != nullptr && TouchesPattern(*bits, 8 * a, 8 * b, 0);
}

void ProtectedRanges::Keep(uint32_t group, uint32_t offset, uint32_t length, const uint8_t* current,
                           uint8_t* value) const {
    if (length == 0) return;
    const uint64_t a = offset;
    const uint64_t b = a + length;
    if (const Pattern* p = GroupPattern(group)) {
        auto bytes = [&](uint64_t lo, uint64_t hi) {
            std::memcpy(value + (lo - a), current + (lo - a), hi - lo);
        };
        Visit(*p, a, b, 0, bytes, 0);
    }
    if (group % 2 != 0) return;
    if (const Pattern* p = GroupPattern(group + 1)) {
        auto bits = [&](uint64_t lo, uint64_t hi) {
            for (uint64_t x = lo; x < hi; ++x) {
                const uint64_t at = x / 8 - a;
                const auto mask = static_cast<uint8_t>(1u << (x % 8));
                value[at] = static_cast<uint8_t>((value[at] & ~mask) | (current[at] & mask));
            }
        };
        Visit(*p, 8 * a, 8 * b, 0, bits, 0);
    }
}

bool ProtectedRanges::KeepInType(const QelDatatypeEntry* type, uint32_t length,
                                 const uint8_t* current, uint8_t* value) {
    try {
        Pattern p;
        AddEntry(p, type, 0, 0);
        Sort(p);
        auto bytes = [&](uint64_t lo, uint64_t hi) {
            std::memcpy(value + lo, current + lo, hi - lo);
        };
        Visit(p, 0, length, 0, bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace oxqel
