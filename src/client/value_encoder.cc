// Encoding: a Value into the bytes of its type. A value that gives all of its type is written
// whole; one given in part becomes the parts it gives, each written on its own, so that nothing
// the writer did not give is written back over what the server's task may have changed.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/codec_types.h"
#include "client/value_codec.h"
#include "oxqel/internal/base_types.h"
#include "oxqel/internal/text_forms.h"

namespace oxqel {

namespace {

// Why a value does not fit its type, in words for the user; default-made, that it fits.
// `if (Refusal r = Encode(...))` reads "if the encoding was refused".
class Refusal {
public:
    Refusal() = default;
    // The conversion from a text is implicit on purpose: it lets a function that returns Refusal
    // return a built message directly, as in return Where(path) + "...".
    Refusal(std::string why) : refused_(true), why_(std::move(why)) {}  // words are a refusal
    explicit operator bool() const { return refused_; }
    const std::string& Why() const { return why_; }

private:
    // Kept apart from the text, so that a refusal with empty words still counts as a refusal.
    bool refused_ = false;
    std::string why_;
};

Refusal Fits() { return {}; }
using Parts = std::vector<EncodedWrite::Part>;

// At the root the path is empty and the message starts with its own words; below it, a path such
// as .A[2] gives the prefix ".A[2]: ".
std::string Where(const std::string& path) { return path.empty() ? "" : path + ": "; }

// The text a plain value stands for, as a person would type it.
std::string InputText(const Value& v) {
    // A string comes back bare, because ToText would put quotes round it and these would end up in
    // the bytes of a text type. Kinds that nobody types as a plain word, such as lists and
    // structures, fall back to their JSON form, which here serves error messages.
    switch (v.kind()) {
        case Value::Kind::kString:
            return v.AsString();
        case Value::Kind::kBool:
            return v.AsBool() ? "TRUE" : "FALSE";
        case Value::Kind::kInt:
        case Value::Kind::kUInt:
        case Value::Kind::kReal:
            return v.ToText();
        default:
            return v.ToJson();
    }
}

// The number must fill the whole text. from_chars stops at the first character it cannot use, so
// "12a" yields 12 with ptr short of end and is refused. It skips no leading blanks and takes no
// plus sign, and a number too large for T is reported through ec.
template <typename T>
bool ParseWhole(std::string_view text, T* value, int base = 10) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Follows the same rule as ParseWhole. from_chars reads "1e3" and also "inf" and "nan" here, so a
// caller that cares about finite numbers has to check for them itself.
bool ParseReal(std::string_view text, double* value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Only values that plainly mean on or off are taken: 0, 1 and the words TRUE and FALSE in either
// case. The number 2 is refused instead of counting as true, and a real such as 1.0 falls to the
// default and is refused too.
std::optional<bool> BoolOf(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::kBool:
            return v.AsBool();
        case Value::Kind::kInt:
            return v.AsInt() == 0 || v.AsInt() == 1 ? std::optional<bool>(v.AsInt() == 1)
                                                    : std::nullopt;
        case Value::Kind::kUInt:
            return v.AsUInt() <= 1 ? std::optional<bool>(v.AsUInt() == 1) : std::nullopt;
        case Value::Kind::kString: {
            const std::string& t = v.AsString();
            if (SameNameIgnoringCase(t, "TRUE") || t == "1") return true;
            if (SameNameIgnoringCase(t, "FALSE") || t == "0") return false;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Builds the one sentence shared by refusals of a value that was understood but does not suit the
// type. The value is escaped because it came from the user and may hold control characters.
std::string Refused(const std::string& path, const Value& v, std::string_view type,
                    const std::string& want) {
    return Where(path) + "'" + EscapeText(InputText(v)) + "' does not parse as " +
           std::string(type) + " (" + want + ")";
}

// A plain value of a base type (or of a name without a text form) into n bytes at d.
Refusal EncodeBase(std::string_view type, const Value& v, uint8_t* d, size_t n,
                   const std::string& path) {
    // Lists, structures and a value with no content stop here, so the cases below need not
    // consider them. In those cases v is of a plain kind.
    if (!v.IsPlain() || v.IsNone())
        return Where(path) + std::string(type) + " is a plain value, not " + v.ToJson();
    const std::optional<BaseType> base = FindBaseType(type, n);
    if (!base) {
        // A type without a text form takes its bytes, in hex as a text.
        std::optional<std::vector<uint8_t>> bytes;
        // The bytes may come ready as a byte value or as hex text. Their number must be exactly n:
        // with n = 4, three bytes are refused rather than padded.
        if (v.kind() == Value::Kind::kBytes) bytes = v.AsBytes();
        if (v.kind() == Value::Kind::kString) bytes = ParseHexBytes(v.AsString());
        if (!bytes || bytes->size() != n) {
            return Where(path) + std::string(type) + " has no text form; give its " +
                   std::to_string(n) + " bytes in hex";
        }
        // With n = 0 the vector is empty and its data() may be null, which memcpy must not be
        // given even for a length of zero.
        if (n) std::memcpy(d, bytes->data(), n);
        return Fits();
    }
    // Text types skip the width check because they work out their own limit from capacity and n
    // further down. For the others the check keeps the stores below within the n bytes at d.
    const bool text = base->kind == BaseKind::kString || base->kind == BaseKind::kWString;
    if (!text && n < base->width) {
        return Where(path) + std::string(type) + " needs " + std::to_string(base->width) +
               " bytes, the value has " + std::to_string(n);
    }
    switch (base->kind) {
        case BaseKind::kBool: {
            const std::optional<bool> on = BoolOf(v);
            if (!on) return Refused(path, v, type, "TRUE, FALSE, 1 or 0");
            d[0] = *on ? 1 : 0;
            return Fits();
        }
        case BaseKind::kSigned: {
            const uint32_t bits = base->width * 8;
            // Two bytes give 16 bits, so high is 32767 and low is -32768. 64 bits are a case of
            // their own since the shift would reach the sign bit and the subtraction would
            // overflow. Taking low from -high - 1 stays in range at any width.
            const int64_t high =
                bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
            const int64_t low = -high - 1;
            int64_t x = 0;
            bool ok = false;
            if (v.kind() == Value::Kind::kInt) {
                x = v.AsInt();
                ok = true;
            } else if (v.kind() == Value::Kind::kUInt) {
                // The comparison is made before the cast, while the number is still unsigned.
                // Above the largest int64_t the cast gives a negative number that could slip past
                // the range check, so ok has to carry the refusal.
                ok = v.AsUInt() <= static_cast<uint64_t>(high);
                x = static_cast<int64_t>(v.AsUInt());
            } else if (v.kind() == Value::Kind::kString) {
                ok = ParseWhole(v.AsString(), &x);
            }
            if (!ok || x < low || x > high) {
                return Refused(
                    path, v, type,
                    "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            }
            // The cast keeps the two's complement pattern, so the low bytes are the number at its
            // own width: -2 in two bytes is 0xFFFE.
            le::Store(d, base->width, static_cast<uint64_t>(x));
            return Fits();
        }
        case BaseKind::kUnsigned: {
            const uint32_t bits = base->width * 8;
            // One byte gives 255. A shift by 64 is undefined for a 64-bit type, hence the separate
            // case.
            const uint64_t high = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
            uint64_t x = 0;
            bool ok = false;
            if (v.kind() == Value::Kind::kUInt) {
                x = v.AsUInt();
                ok = true;
            } else if (v.kind() == Value::Kind::kInt) {
                // A negative number would wrap to a huge one in the cast, and for a 64-bit type
                // that would pass the check against high. ok is what refuses it.
                ok = v.AsInt() >= 0;
                x = static_cast<uint64_t>(v.AsInt());
            } else if (v.kind() == Value::Kind::kString) {
                const std::string& t = v.AsString();
                // from_chars does not know the 0x prefix, so it is cut off before parsing in base
                // 16: "0x1F" becomes 31. A bare "0x" is too short to count as hex, goes to the
                // decimal parse and is refused at the x.
                const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
                ok = hex ? ParseWhole(std::string_view(t).substr(2), &x, 16) : ParseWhole(t, &x);
            }
            if (!ok || x > high)
                return Refused(path, v, type, "a whole number from 0 to " + std::to_string(high));
            le::Store(d, base->width, x);
            return Fits();
        }
        case BaseKind::kReal: {
            double x = 0;
            bool ok = true;
            if (v.kind() == Value::Kind::kReal) {
                x = v.AsReal();
            } else if (v.kind() == Value::Kind::kInt) {
                x = static_cast<double>(v.AsInt());
            } else if (v.kind() == Value::Kind::kUInt) {
                x = static_cast<double>(v.AsUInt());
            } else {
                // A string is parsed; the kinds left over, such as a bool, are refused because ok
                // turns false.
                ok = v.kind() == Value::Kind::kString && ParseReal(v.AsString(), &x);
            }
            // A finite number beyond the float range, such as 1e39, is refused because it has no
            // float to become. Infinity and NaN pass, since a float can hold both.
            if (!ok || (base->width == 4 && std::isfinite(x) && std::fabs(x) > FLT_MAX)) {
                return Refused(path, v, type,
                               base->width == 4 ? "a number within +-3.4e38" : "a number");
            }
            if (base->width == 4) {
                const auto f = static_cast<float>(x);
                std::memcpy(d, &f, 4);
            } else {
                std::memcpy(d, &x, 8);
            }
            return Fits();
        }
        case BaseKind::kString: {
            // Numbers and bools are welcome in a text type and are written as they would be typed,
            // so 25 is stored as the text 25. Raw bytes have no such reading and are refused.
            if (v.kind() == Value::Kind::kBytes) return Refused(path, v, type, "a text");
            const std::string t = InputText(v);
            // One byte is held back for the closing zero. A capacity of 20 in 21 bytes leaves room
            // for 20, in 11 bytes for 10, and n = 0 leaves none instead of wrapping round.
            const size_t room = std::min<size_t>(base->capacity, n ? n - 1 : 0);
            // A zero inside the text would end it early for a reader, so it is refused like a text
            // that is too long.
            if (t.size() > room || t.find('\0') != std::string::npos) {
                return Refused(path, v, type,
                               "a text of at most " + std::to_string(room) + " bytes");
            }
            // Clearing the field first supplies the closing zero and leaves no remains of a longer
            // text behind it. "ABC" with capacity 5 in 6 bytes becomes the three letters and three
            // zeros.
            std::memset(d, 0, std::min<size_t>(n, size_t{base->capacity} + 1));
            std::memcpy(d, t.data(), t.size());
            return Fits();
        }
        case BaseKind::kWString: {
            if (v.kind() == Value::Kind::kBytes) return Refused(path, v, type, "a text");
            // Counted in 16-bit units with one kept for the closing zero: 22 bytes hold 11 units,
            // so at most 10 of text. A character outside the basic plane takes two of them.
            const size_t room = std::min<size_t>(base->capacity, n / 2 ? n / 2 - 1 : 0);
            const std::optional<std::u16string> units = Utf16FromUtf8(InputText(v));
            // No units means that the text was not valid UTF-8. This is tested first, as the other
            // two conditions look inside the result.
            if (!units || units->size() > room || units->find(u'\0') != std::u16string::npos) {
                return Refused(path, v, type,
                               "a UTF-8 text of at most " + std::to_string(room) + " characters");
            }
            std::memset(d, 0, std::min<size_t>(n, (size_t{base->capacity} + 1) * 2));
            for (size_t i = 0; i < units->size(); ++i) le::Store(d + 2 * i, 2, (*units)[i]);
            return Fits();
        }
        case BaseKind::kPointer:
            return Where(path) + std::string(type) +
                   " is set by the program, not written as a value";
    }
    return Where(path) + std::string(type) + " cannot be written";
}

// Turns a value into bytes by walking the type and the value together. Covers decides whether the
// value fills its type; Into then writes it into one buffer, while PartsOf splits a value with
// gaps into separate writes and goes back to Into for each piece that is complete. Both also build
// a mirror of what was written. The walk over elements and members is shared through EachElement
// and EachMember, which take the actual work as a visitor. Depth is passed down by hand and ends
// the walk on types that nest too far.
class Encoder {
public:
    explicit Encoder(const TypeTable& types) : types_(types) {}

    // Writes what v gives into the n bytes at d, which hold the bytes to keep elsewhere;
    // property members go to properties, each a part of its own. written: what was written.
    Refusal Into(const TypeNode& node, const Value& v, uint8_t* d, size_t n,
                 const std::string& path, int depth, Parts* properties, Value* written) {
        // This bound is what ends the recursion, as a type table could describe types that contain
        // each other without end.
        if (depth >= kMaxCodecDepth)
            return Where(path) + "its type is nested too deeply to be written";
        // A node without a table entry is known by its name alone. An entry that is neither array
        // nor structure ends in the same Plain call below, with the name from the table.
        if (!node.entry) return Plain(node.baseName, v, d, n, path, written);
        const Datatype& t = *node.entry;
        if (t.IsArray()) return Array(t, v, d, n, path, depth, properties, written);
        if (t.IsStruct()) return Struct(t, v, d, n, path, depth, properties, written);
        return Plain(t.name, v, d, n, path, written);
    }

    // Whether v gives every byte of the node, so that it can be written whole.
    bool Covers(const TypeNode& node, const Value& v, int depth) const {
        // Too deep counts as not covered, not as an error. PartsOf then descends by the same steps
        // and reports the depth when it reaches the limit.
        if (depth >= kMaxCodecDepth) return false;
        // Only the presence of a plain value matters here. Whether it fits the type is found out
        // by EncodeBase, so a wrong number still leads to a whole write that is then refused with
        // a reason.
        if (!node.entry || (!node.entry->IsArray() && !node.entry->IsStruct()))
            return v.IsPlain() && !v.IsNone();
        const Datatype& t = *node.entry;
        if (t.IsArray()) {
            // A bit has no type to look up. The empty node has no entry, so Covers treats each bit
            // as a plain value.
            const TypeNode element =
                IsBitArray(t) ? TypeNode{} : ResolveName(types_, t.type, depth);
            return CoversDimension(t, 0, element, v, depth);
        }
        if (v.kind() != Value::Kind::kStruct) return false;
        for (const Datatype& m : t.members) {
            // Properties do not count, because they travel as parts of their own and leave no gap
            // in the bytes of the structure when absent.
            if (m.IsProperty()) continue;
            const Value* given = v.Find(m.name);
            if (!given) return false;
            // For a bit it is enough to be given; SetBit judges its value later. A name unknown to
            // the type is not noticed in this loop, but EachMember refuses it during the write.
            if (!m.IsBit() && !Covers(ResolveEntry(types_, m, depth), *given, depth + 1))
                return false;
        }
        return true;
    }

    // The parts of a value given in part: each member or element given whole, each plain one,
    // and each property, on its own.
    Refusal PartsOf(const TypeNode& node, const Value& v, size_t n, const std::string& path,
                    int depth, Parts* parts, Value* written) {
        if (depth >= kMaxCodecDepth)
            return Where(path) + "its type is nested too deeply to be written";
        // Testing at each level keeps the parts as large as they can be. If a structure has A and
        // B and only A is given, but given in full, the result is a single part for .A and not one
        // for each member of A.
        if (Covers(node, v, depth)) {
            std::vector<uint8_t> bytes(n, 0);
            Parts properties;
            if (Refusal f = Into(node, v, bytes.data(), n, path, depth, &properties, written))
                return f;
            parts->push_back({path, std::move(bytes)});
            // Properties come after the bytes of the value they belong to, in the order in which
            // Into met them.
            for (auto& p : properties) parts->push_back(std::move(p));
            return Fits();
        }
        if (!node.entry || (!node.entry->IsArray() && !node.entry->IsStruct())) {
            // Covers was false for a plain type, so the value is a list, a structure or nothing.
            // Into is called for the refusal it produces, and the buffer is never used.
            std::vector<uint8_t> bytes(n, 0);
            return Into(node, v, bytes.data(), n, path, depth, parts, written);  // says why not
        }
        const Datatype& t = *node.entry;
        if (t.IsArray()) return ArrayParts(t, v, n, path, depth, parts, written);
        return StructParts(t, v, n, path, depth, parts, written);
    }

private:
    // The mirror is decoded from the bytes just stored and not copied from v, so it reflects what
    // the type took in rather than what the user typed.
    Refusal Plain(std::string_view type, const Value& v, uint8_t* d, size_t n,
                  const std::string& path, Value* written) {
        if (Refusal f = EncodeBase(type, v, d, n, path)) return f;
        *written = DecodeBaseValue(type, d, n);
        return Fits();
    }

    // Every list of one dimension must have the same length: a ragged value says nothing clear
    // about which elements it means.
    static Refusal CheckShape(const Datatype& t, size_t dim, const Value& v,
                              const std::string& path) {
        if (v.kind() != Value::Kind::kArray)
            return Where(path) + "give an array as [a, b, ...], not " + v.ToJson();
        const auto& elements = v.Elements();
        // Fewer elements than declared are allowed, and these stand for the first ones of the
        // dimension. More would run past the end of the array.
        if (elements.size() > t.dimensions[dim].elements) {
            return Where(path) + "has " + std::to_string(t.dimensions[dim].elements) +
                   " elements, " + std::to_string(elements.size()) + " were given";
        }
        // In the last dimension the items are the elements themselves, which may be structures or
        // arrays again. They are checked when they are encoded.
        if (dim + 1 >= t.dimensions.size()) return Fits();
        for (size_t i = 0; i < elements.size(); ++i) {
            if (elements[i].kind() != Value::Kind::kArray) {
                return Where(path) +
                       "give the array as a list per dimension: [[a, b], [c, d]], not " +
                       v.ToJson();
            }
            if (elements[i].Elements().size() != elements[0].Elements().size()) {
                return Where(path) + "is ragged: its lists have " +
                       std::to_string(elements[0].Elements().size()) + " and " +
                       std::to_string(elements[i].Elements().size()) +
                       " elements; give every list of a dimension with the same number";
            }
            if (Refusal f = CheckShape(t, dim + 1, elements[i], path)) return f;
        }
        return Fits();
    }

    // Here the number of elements must match exactly in each dimension, where CheckShape accepts
    // fewer. Going to the next dimension leaves depth alone, as it is still the same type; only
    // the step into an element adds one.
    bool CoversDimension(const Datatype& t, size_t dim, const TypeNode& element, const Value& v,
                         int depth) const {
        if (v.kind() != Value::Kind::kArray || v.Elements().size() != t.dimensions[dim].elements)
            return false;
        for (const Value& e : v.Elements()) {
            const bool covered = dim + 1 < t.dimensions.size()
                                     ? CoversDimension(t, dim + 1, element, e, depth)
                                     : Covers(element, e, depth + 1);
            if (!covered) return false;
        }
        return true;
    }

    // The geometry of an array for the walks below.
    struct Geometry {
        // Left empty for an array of bits, whose elements are never resolved as a type.
        TypeNode element;
        bool bits = false;
        // In bytes, and 0 for an array of bits, because a bit has no byte size of its own.
        uint64_t elementSize = 0;
        uint64_t count = 0;
    };
    Refusal GeometryOf(const Datatype& t, size_t n, const std::string& path, int depth,
                       Geometry* g) const {
        g->count = ElementCount(t);
        g->bits = IsBitArray(t);
        // The size of an element is derived from the whole: 24 bytes for 12 elements are 2 each. A
        // count of 0 must not reach the division and is refused a few lines below.
        g->elementSize = g->bits || g->count == 0 ? 0 : t.size / g->count;
        if (!g->bits) g->element = ResolveName(types_, t.type, depth);
        // Bits are packed eight to a byte and rounded up, so 10 bits need 2 bytes. Comparing this
        // with n is what keeps the element offsets in Array inside the buffer.
        const uint64_t need = g->bits ? (g->count + 7) / 8 : g->count * g->elementSize;
        if (g->count == 0 || (!g->bits && g->elementSize == 0) || need > n) {
            return Where(path) + "its array layout does not fit its size";
        }
        return Fits();
    }

    // Calls visit(flat element number, element value, its path, what it wrote) for every element
    // v gives, in order; *mirror becomes the lists of what was written, as far as given.
    template <typename Visit>
    static Refusal EachElement(const Datatype& t, size_t dim, uint64_t first, const Value& v,
                               std::vector<int64_t>* index, const std::string& path, Visit& visit,
                               Value* mirror) {
        // The stride is the number of elements that one step in this dimension passes over, with
        // the last index running fastest. In a 2 by 3 array the strides are 3 and 1, so the
        // element at positions 1 and 2 has the flat number 1 * 3 + 2 = 5.
        uint64_t stride = 1;
        for (size_t k = dim + 1; k < t.dimensions.size(); ++k) stride *= t.dimensions[k].elements;
        const auto& elements = v.Elements();
        std::vector<Value> written(elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            // The deeper dimensions of the previous round leave their entries in the shared index,
            // and this cuts them off. The index holds declared numbers for the path, so with a
            // lower bound of 1 the first element reads 1 while its flat number is 0.
            index->resize(dim + 1);
            (*index)[dim] = int64_t{t.dimensions[dim].lowerBound} + static_cast<int64_t>(i);
            const uint64_t flat = first + i * stride;
            Refusal f =
                dim + 1 < t.dimensions.size()
                    ? EachElement(t, dim + 1, flat, elements[i], index, path, visit, &written[i])
                    : visit(flat, elements[i], path + IndexText(*index), &written[i]);
            if (f) return f;
        }
        *mirror = Value::Array(std::move(written), t.dimensions[dim].lowerBound, dim > 0);
        return Fits();
    }

    // Bits share a byte with their neighbours, so the one bit is set or cleared and the other
    // seven stay: bit 3 switched on in 0x01 gives 0x09. On a refusal the byte is unchanged.
    static Refusal SetBit(uint8_t* byte, unsigned bit, const Value& given, const std::string& at,
                          std::string_view type, Value* out) {
        const std::optional<bool> on = BoolOf(given);
        if (!on) return Refused(at, given, type, "TRUE, FALSE, 1 or 0");
        *byte = static_cast<uint8_t>(*on ? *byte | 1u << bit : *byte & ~(1u << bit));
        *out = Value(*on);
        return Fits();
    }

    // A bit written on its own becomes one byte holding 0 or 1, whatever its position in the array
    // or structure. Its neighbours were not given, so they must not be part of the write.
    static Refusal BitPart(const Value& given, const std::string& at, std::string_view type,
                           Parts* parts, Value* out) {
        uint8_t byte = 0;
        if (Refusal f = SetBit(&byte, 0, given, at, type, out)) return f;
        parts->push_back({at, {byte}});
        return Fits();
    }

    Refusal Array(const Datatype& t, const Value& v, uint8_t* d, size_t n, const std::string& path,
                  int depth, Parts* properties, Value* written) {
        // The shape has to be checked before the walk, because EachElement reads the nested lists
        // without looking at their kind or length. The geometry check then does the same for the
        // buffer.
        if (Refusal f = CheckShape(t, 0, v, path)) return f;
        Geometry g;
        if (Refusal f = GeometryOf(t, n, path, depth, &g)) return f;
        std::vector<int64_t> index;
        auto visit = [&](uint64_t flat, const Value& e, const std::string& here,
                         Value* out) -> Refusal {
            // The flat number is split into byte and bit: element 10 is bit 2 of byte 1.
            if (g.bits)
                return SetBit(&d[flat / 8], static_cast<unsigned>(flat % 8), e, here, "BIT", out);
            return Into(g.element, e, d + flat * g.elementSize, g.elementSize, here, depth + 1,
                        properties, out);
        };
        return EachElement(t, 0, 0, v, &index, path, visit, written);
    }

    Refusal ArrayParts(const Datatype& t, const Value& v, size_t n, const std::string& path,
                       int depth, Parts* parts, Value* written) {
        if (Refusal f = CheckShape(t, 0, v, path)) return f;
        Geometry g;
        if (Refusal f = GeometryOf(t, n, path, depth, &g)) return f;
        std::vector<int64_t> index;
        // The flat number is not needed, since each part is found by its path and not by an offset
        // into a buffer.
        auto visit = [&](uint64_t, const Value& e, const std::string& here, Value* out) -> Refusal {
            if (g.bits) return BitPart(e, here, "BIT", parts, out);
            return PartsOf(g.element, e, g.elementSize, here, depth + 1, parts, out);
        };
        return EachElement(t, 0, 0, v, &index, path, visit, written);
    }

    // The members given, checked against the type; visit(member, value, path) for each.
    template <typename Visit>
    static Refusal EachMember(const Datatype& t, const Value& v, const std::string& path,
                              Visit& visit) {
        if (v.kind() != Value::Kind::kStruct) {
            return Where(path) + "give a structure as {\"MEMBER\": value, ...}, not " + v.ToJson();
        }
        // The given names are checked before the first visit, so a misspelt member refuses the
        // value instead of being dropped silently.
        for (const Value::Member& given : v.Members()) {
            bool found = false;
            for (const Datatype& m : t.members)
                found = found || SameNameIgnoringCase(m.name, given.name);
            if (!found) return Where(path) + "has no member " + EscapeText(given.name);
        }
        // In declared order, so that what is written reads as the type is declared.
        for (const Datatype& m : t.members) {
            const Value* given = v.Find(m.name);
            if (!given) continue;
            // At the root the path is empty, so a member's path begins with the dot, as in .A or
            // .A.B.
            if (Refusal f = visit(m, *given, path + "." + m.name)) return f;
        }
        return Fits();
    }

    // A property has its own buffer and its own part, so nothing of it goes into the bytes of the
    // structure around it.
    Refusal Property(const Datatype& m, const Value& given, const std::string& at, int depth,
                     Parts* parts, Value* out) {
        std::vector<uint8_t> bytes(m.size, 0);
        Parts inner;
        if (Refusal f = Into(ResolveEntry(types_, m, depth), given, bytes.data(), bytes.size(), at,
                             depth + 1, &inner, out)) {
            return f;
        }
        parts->push_back({at, std::move(bytes)});
        return Fits();
    }

    Refusal Struct(const Datatype& t, const Value& v, uint8_t* d, size_t n, const std::string& path,
                   int depth, Parts* properties, Value* written) {
        std::vector<Value::Member> members;
        auto visit = [&](const Datatype& m, const Value& given, const std::string& at) -> Refusal {
            Value out;
            // Properties are sorted out first, before offset is used: they are not placed in the
            // buffer, and the bounds checks below do not apply to them.
            if (m.IsProperty()) {
                if (Refusal f = Property(m, given, at, depth, properties, &out)) return f;
            } else if (m.IsBit()) {
                // For a bit member the offset counts bits, not bytes: 13 means bit 5 of byte 1.
                // The byte must lie within n before SetBit touches it.
                if (m.offset / 8 >= n) return Where(at) + "lies outside the value";
                if (Refusal f = SetBit(&d[m.offset / 8], m.offset % 8, given, at, "BOOL", &out))
                    return f;
            } else if (uint64_t{m.offset} + m.size > n) {
                return Where(at) + "lies outside the value";
            } else if (Refusal f = Into(ResolveEntry(types_, m, depth), given, d + m.offset, m.size,
                                        at, depth + 1, properties, &out)) {
                return f;
            }
            // Reached only when the member was written, so the mirror lists the members in
            // declared order and leaves out those not given.
            members.push_back({m.name, std::move(out)});
            return Fits();
        };
        if (Refusal f = EachMember(t, v, path, visit)) return f;
        *written = Value::Struct(std::move(members));
        return Fits();
    }

    // The counterpart of Struct without a buffer: bits and properties become single parts, and
    // other members go back through PartsOf, which keeps them in one piece if they are complete.
    Refusal StructParts(const Datatype& t, const Value& v, size_t n, const std::string& path,
                        int depth, Parts* parts, Value* written) {
        std::vector<Value::Member> members;
        auto visit = [&](const Datatype& m, const Value& given, const std::string& at) -> Refusal {
            Value out;
            if (m.IsProperty()) {
                if (Refusal f = Property(m, given, at, depth, parts, &out)) return f;
            } else if (m.IsBit()) {
                if (Refusal f = BitPart(given, at, "BOOL", parts, &out)) return f;
            } else if (uint64_t{m.offset} + m.size > n) {
                return Where(at) + "lies outside the value";
            } else if (Refusal f = PartsOf(ResolveEntry(types_, m, depth), given, m.size, at,
                                           depth + 1, parts, &out)) {
                return f;
            }
            members.push_back({m.name, std::move(out)});
            return Fits();
        };
        if (Refusal f = EachMember(t, v, path, visit)) return f;
        *written = Value::Struct(std::move(members));
        return Fits();
    }

    // Held by reference, so the table must outlive the encoder.
    const TypeTable& types_;
};

}  // namespace

Status EncodeValue(const TypeTable& types, std::string_view type, bool bit, uint32_t size,
                   const Value& value, EncodedWrite* out) {
    *out = EncodedWrite{};
    // A single bit is settled here without the type table; type and size play no role for it.
    if (bit) {
        const std::optional<bool> on = BoolOf(value);
        if (!on)
            return Status(kQelErrInvalidParamAtServiceCall,
                          Refused("", value, "BOOL", "TRUE, FALSE, 1 or 0"));
        out->whole = std::vector<uint8_t>{static_cast<uint8_t>(*on ? 1 : 0)};
        out->written = Value(*on);
        return {};
    }
    Encoder encoder(types);
    const TypeNode node = ResolveName(types, type, 0);
    Refusal fault;
    // A covered value fills whole, and parts then holds just its properties. Otherwise whole stays
    // unset and parts carries the lot. An empty list or structure for a type that has elements or
    // members is accepted and yields no part.
    if (encoder.Covers(node, value, 0)) {
        std::vector<uint8_t> bytes(size, 0);
        fault = encoder.Into(node, value, bytes.data(), bytes.size(), "", 0, &out->parts,
                             &out->written);
        out->whole = std::move(bytes);
    } else {
        fault = encoder.PartsOf(node, value, size, "", 0, &out->parts, &out->written);
    }
    // The walk may have added parts before it met the fault. Clearing out makes sure that a caller
    // who overlooks the status finds nothing half done to send.
    if (fault) {
        *out = EncodedWrite{};
        return Status(kQelErrInvalidParamAtServiceCall, fault.Why());
    }
    return {};
}

// Needs no type table: the name alone must describe the type, and the length of the buffer follows
// from it.
Result<std::vector<uint8_t>> EncodeBaseValue(std::string_view type, const Value& value) {
    const std::optional<BaseType> base = FindBaseType(type);
    if (!base) {
        return Status(
            kQelErrInvalidParamAtServiceCall,
            std::string(type) + " is not a base type (BOOL, DINT, LREAL, STRING(20), ...)");
    }
    std::vector<uint8_t> bytes(BaseTypeBytes(*base), 0);
    if (Refusal f = EncodeBase(type, value, bytes.data(), bytes.size(), ""))
        return Status(kQelErrInvalidParamAtServiceCall, f.Why());
    return bytes;
}

}  // namespace oxqel
