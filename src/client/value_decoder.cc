// Decoding: the bytes of a value into a Value, by its type. Every read is checked against the
// bytes given, and an array ends where they end, whatever count its type declares.
#include <oxqel/byte_order.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/codec_types.h"
#include "client/value_codec.h"
#include "oxqel/internal/base_types.h"
#include "oxqel/internal/text_forms.h"

namespace oxqel {

namespace {

Value BytesOf(const uint8_t* d, size_t n) { return Value::Bytes(std::vector<uint8_t>(d, d + n)); }

// Falls back to the raw bytes when the base type is not known or fewer bytes came than it needs,
// so a short number is not made up from what is there.
Value BaseOf(const BaseType* base, const uint8_t* d, size_t n) {
    if (!base) return BytesOf(d, n);
    const bool text = base->kind == BaseKind::kString || base->kind == BaseKind::kWString;
    // Strings are exempt: a short one is still readable up to its end.
    if (!text && n < base->width) return BytesOf(d, n);
    const auto width = static_cast<uint8_t>(base->width);
    switch (base->kind) {
        case BaseKind::kBool:
            return Value(d[0] != 0);
        case BaseKind::kSigned: {
            const uint32_t bits = base->width * 8;
            uint64_t raw = le::Load(d, base->width);
            // Extends the sign for narrow integers: the two bytes FE FF load as 0xFFFE, bit 15 is
            // set, and filling the bits from 16 up gives -2. Eight-byte values are skipped,
            // because a shift by 64 is undefined.
            if (bits < 64 && (raw >> (bits - 1)) & 1) raw |= ~uint64_t{0} << bits;
            return Value::Int(static_cast<int64_t>(raw), width);
        }
        case BaseKind::kUnsigned:
            return Value::UInt(le::Load(d, base->width), width);
        case BaseKind::kReal: {
            if (base->width == 4) {
                float f;
                // memcpy reads the number at any alignment; d may point into the middle of a
                // structure.
                std::memcpy(&f, d, 4);
                // The double of the float's shortest text, so that 1.2f reads 1.2,
                // not 1.2000000476837158.
                const double v = std::isfinite(f) ? std::strtod(RealText(f, 4).c_str(), nullptr)
                                                  : static_cast<double>(f);
                return Value::Real(v, 4);
            }
            // Relies on a real that is not 4 bytes wide being 8, since the check at the top covers
            // only base->width bytes.
            double v;
            std::memcpy(&v, d, 8);
            return Value::Real(v, 8);
        }
        case BaseKind::kString: {
            // Searches for the terminator within the capacity plus one: a STRING(80) given 200
            // bytes looks at 81. A string without a terminator ends where this room ends.
            const size_t room = std::min<size_t>(n, size_t{base->capacity} + 1);
            const auto* c = reinterpret_cast<const char*>(d);
            return Value::String(std::string(c, strnlen(c, room)));
        }
        case BaseKind::kWString: {
            // Counts whole units, so an odd last byte is ignored.
            const size_t room = std::min<size_t>(n / 2, size_t{base->capacity} + 1);
            std::u16string units;
            for (size_t i = 0; i < room; ++i) {
                const auto u = static_cast<char16_t>(le::Load(d + 2 * i, 2));
                if (u == 0) break;
                units.push_back(u);
            }
            return Value::String(Utf8FromUtf16(units), true);
        }
        case BaseKind::kPointer:
            return Value::Address(le::Load(d, base->width));
    }
    return BytesOf(d, n);
}

Value Base(std::string_view type, const uint8_t* d, size_t n) {
    const std::optional<BaseType> base = FindBaseType(type, n);
    return BaseOf(base ? &*base : nullptr, d, n);
}

// One decoding run. Node sends a type to Base or Entry; Entry picks array, structure or alias;
// Array and Struct come back to Node for their parts. The path grows along the way so that Struct
// can look up properties, and depth grows so that the recursion ends. The table and the properties
// are borrowed and must outlive the object.
class Decoder {
public:
    Decoder(const TypeTable& types, const PropertyValues* properties)
        : types_(types), properties_(properties) {}

    Value Node(const TypeNode& node, const uint8_t* d, size_t n, const std::string& path,
               int depth) {
        if (!node.entry) return Base(node.baseName, d, n);
        return Entry(*node.entry, d, n, path, depth);
    }

    Value Entry(const Datatype& t, const uint8_t* d, size_t n, const std::string& path, int depth) {
        // Ends type definitions that lead back to themselves, such as two aliases naming each
        // other: at the limit the value is its bytes.
        if (depth >= kMaxCodecDepth) return BytesOf(d, n);
        if (t.IsArray()) return Array(t, d, n, path, depth);
        if (t.IsStruct()) return Struct(t, d, n, path, depth);
        // A type that names itself is not followed as an alias but tried as a base type.
        if (!t.type.empty() && !SameNameIgnoringCase(t.type, t.name)) {
            return Node(ResolveName(types_, t.type, depth), d, n, path, depth + 1);
        }
        return Base(t.name, d, n);
    }

private:
    Value Array(const Datatype& t, const uint8_t* d, size_t n, const std::string& path, int depth) {
        const uint64_t count = ElementCount(t);
        const bool bits = IsBitArray(t);
        // The element size comes from the whole: 12 bytes for 3 elements is 4 each. A count of 0
        // gives 0 instead of dividing by it.
        const uint64_t elementSize = bits || count == 0 ? 0 : t.size / count;
        // Without this the division below would be by zero.
        if (!bits && elementSize == 0) return BytesOf(d, n);
        // Bytes for this many elements came; the rest of a cut value is left out.
        const uint64_t present = bits ? std::min<uint64_t>(count, uint64_t{n} * 8)
                                      : std::min<uint64_t>(count, n / elementSize);
        const TypeNode element = bits ? TypeNode{} : ResolveName(types_, t.type, depth);
        // One running position shared by all dimensions, which makes the last index change
        // fastest.
        uint64_t next = 0;
        std::vector<int64_t> index(t.dimensions.size());
        return Dimension(t, 0, element, bits, elementSize, present, &next, &index, d, path, depth);
    }

    Value Dimension(const Datatype& t, size_t dim, const TypeNode& element, bool bits,
                    uint64_t elementSize, uint64_t present, uint64_t* next,
                    std::vector<int64_t>* index, const uint8_t* d, const std::string& path,
                    int depth) {
        std::vector<Value> out;
        const ArrayDimension& dimension = t.dimensions[dim];
        // Stops when the elements that came are used up. For 2 by 3 elements with 4 present, the
        // first row gets 3 and the second 1; with 3 present there is no second row.
        for (uint32_t i = 0; i < dimension.elements && *next < present; ++i) {
            (*index)[dim] = int64_t{dimension.lowerBound} + i;
            if (dim + 1 < t.dimensions.size()) {
                out.push_back(Dimension(t, dim + 1, element, bits, elementSize, present, next,
                                        index, d, path, depth));
                continue;
            }
            const uint64_t k = (*next)++;
            if (bits) {
                // Bits are packed from the lowest up: element 10 is bit 2 of byte 1.
                out.emplace_back(((d[k / 8] >> (k % 8)) & 1) != 0);
            } else {
                out.push_back(Node(element, d + k * elementSize, elementSize,
                                   path + IndexText(*index), depth + 1));
            }
        }
        return Value::Array(std::move(out), dimension.lowerBound, dim > 0);
    }

    // Each member of the type gets a place in the result, in the type's order, even when it has no
    // value.
    Value Struct(const Datatype& t, const uint8_t* d, size_t n, const std::string& path,
                 int depth) {
        std::vector<Value::Member> out;
        out.reserve(t.members.size());
        for (const Datatype& m : t.members) {
            // Must be built as in CollectProperties, because it is the key into properties_.
            const std::string at = path + "." + m.name;
            Value value;
            if (m.IsProperty()) {
                if (properties_) {
                    auto p = properties_->find(at);
                    if (p != properties_->end()) value = p->second;
                }
            } else if (m.IsBit()) {
                // A bit member's offset counts bits, not bytes: offset 11 is bit 3 of byte 1.
                if (m.offset / 8 < n) value = Value(((d[m.offset / 8] >> (m.offset % 8)) & 1) != 0);
            } else if (uint64_t{m.offset} + m.size <= n) {
                // The check above adds offset and size in 64 bits, so a large offset cannot wrap
                // round and seem to fit. A member that only partly came is left without a value.
                value = Node(ResolveEntry(types_, m, depth), d + m.offset, m.size, at, depth + 1);
            }
            out.push_back({m.name, std::move(value)});
        }
        return Value::Struct(std::move(out));
    }

    const TypeTable& types_;
    const PropertyValues* properties_;
};

// Follows members the way Decoder does and builds the same paths, so values read for these members
// are found again by Struct. Properties come out in the order of the type, those of an inner
// structure at its place.
void CollectProperties(const TypeTable& types, const TypeNode& node, const std::string& path,
                       int depth, std::vector<PropertyMember>* out) {
    if (!node.entry || depth >= kMaxCodecDepth || node.entry->IsArray()) return;
    for (const Datatype& m : node.entry->members) {
        const std::string at = path + "." + m.name;
        if (m.IsProperty()) {
            out->push_back({at, m.type, m.size});
        } else if (!m.IsBit()) {
            const TypeNode inner = ResolveEntry(types, m, depth);
            // A member that resolves to the structure it sits in would repeat the same properties
            // level after level; longer circles end at kMaxCodecDepth.
            if (inner.entry != node.entry) CollectProperties(types, inner, at, depth + 1, out);
        }
    }
}

}  // namespace

Value DecodeValue(const TypeTable& types, std::string_view type, bool bit, const uint8_t* data,
                  size_t size, const PropertyValues* properties) {
    // Takes the lowest bit only, unlike a BOOL, where any nonzero byte is true. No bytes give
    // empty Bytes, not false.
    if (bit) return size ? Value((data[0] & 1) != 0) : Value::Bytes({});
    return Decoder(types, properties).Node(ResolveName(types, type, 0), data, size, "", 0);
}

std::vector<PropertyMember> PropertyMembers(const TypeTable& types, std::string_view type) {
    std::vector<PropertyMember> out;
    CollectProperties(types, ResolveName(types, type, 0), "", 0, &out);
    return out;
}

bool IsComposite(const TypeTable& types, std::string_view type) {
    const TypeNode node = ResolveName(types, type, 0);
    // Types without an entry in the table are base types, so they are not composite.
    return node.entry && (node.entry->IsArray() || node.entry->IsStruct());
}

Value DecodeBase(const BaseType& type, const uint8_t* data, size_t size) {
    return BaseOf(&type, data, size);
}

// Works without a type table, so a type that FindBaseType does not know comes back as its bytes.
Value DecodeBaseValue(std::string_view type, const void* data, size_t size) {
    return Base(type, static_cast<const uint8_t*>(data), size);
}

}  // namespace oxqel
