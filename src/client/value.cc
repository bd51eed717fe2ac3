// The value type: construction, access, comparison, and the walk over its leaves and lines.
#include <oxqel/texts.h>
#include <oxqel/value.h>

#include "oxqel/internal/text_forms.h"

namespace oxqel {

std::string Status::text() const {
    return ok() ? std::string() : std::string(QelGetResultText(code_).GetString());
}

// The detail comes first with the general text in brackets after it; without a detail the text
// stands alone.
std::string Status::message() const {
    if (ok()) return {};
    return detail_.empty() ? text() : detail_ + " (" + text() + ")";
}

Value::Value(bool v) : Value(Kind::kBool, 1, v) {}
// Overloads for int, long and long long, and their unsigned forms, take any of these types without
// ambiguity, whichever of them int64_t is on the platform.
Value::Value(int v) : Value(Int(v)) {}
Value::Value(long v) : Value(Int(v)) {}
Value::Value(long long v) : Value(Int(v)) {}
Value::Value(unsigned v) : Value(UInt(v)) {}
Value::Value(unsigned long v) : Value(UInt(v)) {}
Value::Value(unsigned long long v) : Value(UInt(v)) {}
Value::Value(double v) : Value(Real(v)) {}
// Null becomes an empty string, since building a std::string from null is undefined. Without this
// overload a string literal would turn into a bool, a conversion C++ prefers to one through
// std::string.
Value::Value(const char* text) : Value(String(text ? text : "")) {}
Value::Value(std::string text) : Value(String(std::move(text))) {}
Value::Value(std::string_view text) : Value(String(std::string(text))) {}

// Nothing here checks that storage holds the alternative that belongs to kind; the factories keep
// the two in step, and the accessors rely on it.
Value::Value(Kind kind, uint8_t width, Storage storage)
    : kind_(kind), width_(width), storage_(std::move(storage)) {}

// The width is stored beside the number and does not limit it: Int(300, 1) still holds 300.
Value Value::Int(int64_t v, uint8_t width) { return Value(Kind::kInt, width, v); }
Value Value::UInt(uint64_t v, uint8_t width) { return Value(Kind::kUInt, width, v); }
Value Value::Real(double v, uint8_t width) { return Value(Kind::kReal, width, v); }
Value Value::Address(uint64_t address) { return Value(Kind::kAddress, 0, address); }
Value Value::Bytes(std::vector<uint8_t> bytes) { return Value(Kind::kBytes, 0, std::move(bytes)); }
Value Value::Struct(std::vector<Member> members) {
    return Value(Kind::kStruct, 0, std::move(members));
}

// The text is UTF-8 in both cases; wide sets the width to 2 and marks the value as a wide string.
Value Value::String(std::string utf8, bool wide) {
    Value out(Kind::kString, wide ? 2 : 1, std::move(utf8));
    out.wide_ = wide;
    return out;
}

// innerDimension marks a list that is a further dimension of the array around it, not an element
// that happens to be an array. Walk writes their indices differently.
Value Value::Array(std::vector<Value> elements, int32_t lowerBound, bool innerDimension) {
    Value out(Kind::kArray, 0, std::move(elements));
    out.lowerBound_ = lowerBound;
    out.innerDimension_ = innerDimension;
    return out;
}

namespace {

template <typename T>
const T& Held(const std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                                 std::vector<uint8_t>, std::vector<Value>,
                                 std::vector<Value::Member>>& storage) {
    // Stands in when the storage holds another type, so the accessors can return a reference and
    // need not throw as std::get would.
    static const T kEmpty{};
    const T* held = std::get_if<T>(&storage);
    return held ? *held : kEmpty;
}

}  // namespace

bool Value::AsBool() const { return kind_ == Kind::kBool && Held<bool>(storage_); }
// No conversion between kinds: a UInt holding 5 gives 0 here.
int64_t Value::AsInt() const { return kind_ == Kind::kInt ? Held<int64_t>(storage_) : 0; }
uint64_t Value::AsUInt() const { return kind_ == Kind::kUInt ? Held<uint64_t>(storage_) : 0; }
double Value::AsReal() const { return kind_ == Kind::kReal ? Held<double>(storage_) : 0.0; }
const std::string& Value::AsString() const { return Held<std::string>(storage_); }
// Addresses and unsigned integers share the uint64_t alternative, so only the kind tells them
// apart.
uint64_t Value::AsAddress() const { return kind_ == Kind::kAddress ? Held<uint64_t>(storage_) : 0; }
const std::vector<uint8_t>& Value::AsBytes() const { return Held<std::vector<uint8_t>>(storage_); }
const std::vector<Value>& Value::Elements() const { return Held<std::vector<Value>>(storage_); }
const std::vector<Value::Member>& Value::Members() const {
    return Held<std::vector<Member>>(storage_);
}

// The first member that matches wins, letter case aside. A value that is not a structure has no
// members and gives null. The pointer refers into this value.
const Value* Value::Find(std::string_view member) const {
    for (const Member& m : Members()) {
        if (SameNameIgnoringCase(m.name, member)) return &m.value;
    }
    return nullptr;
}

// width_ is left out: Int(5, 2) equals Int(5, 4), while Int(5) and UInt(5) differ by kind. A real
// NaN is unequal even to itself.
bool Value::operator==(const Value& other) const {
    return kind_ == other.kind_ && wide_ == other.wide_ && lowerBound_ == other.lowerBound_ &&
           innerDimension_ == other.innerDimension_ && storage_ == other.storage_;
}

namespace {

// Walks the plain values below v; wholeArrays stops at arrays of plain values. open holds the
// indices of the enclosing dimensions of one multi-dimensional array ("1,").
template <typename Visit>
void Walk(const Value& v, const std::string& path, const std::string& open, bool wholeArrays,
          Visit& visit);

// Looks through nested arrays at any depth; one structure inside makes it false. An empty array
// counts as plain.
bool AllPlain(const Value& v) {
    for (const Value& e : v.Elements()) {
        if (e.kind() == Value::Kind::kArray ? !AllPlain(e) : !e.IsPlain()) return false;
    }
    return true;
}

template <typename Visit>
void Walk(const Value& v, const std::string& path, const std::string& open, bool wholeArrays,
          Visit& visit) {
    switch (v.kind()) {
        case Value::Kind::kStruct:
            for (const Value::Member& m : v.Members())
                Walk(m.value, path + "." + m.name, "", wholeArrays, visit);
            return;
        case Value::Kind::kArray: {
            // An empty array takes this path too, so Lines gives it a line, while Leaves, which
            // walks the elements, gives it nothing.
            if (wholeArrays && AllPlain(v)) {
                visit(path, v);
                return;
            }
            const auto& elements = v.Elements();
            for (size_t i = 0; i < elements.size(); ++i) {
                // Added in 64 bits, so a lower bound near the int32_t limit does not overflow.
                const std::string index =
                    std::to_string(int64_t{v.LowerBound()} + static_cast<int64_t>(i));
                const Value& e = elements[i];
                // An inner dimension leaves the bracket open and passes its index down: element 0
                // of row 1 in .A reads ".A[1,0]". An array that is an element closes the bracket,
                // giving ".A[1][0]".
                if (e.kind() == Value::Kind::kArray && e.IsInnerDimension()) {
                    Walk(e, path, open + index + ",", wholeArrays, visit);
                } else {
                    Walk(e, path + "[" + open + index + "]", "", wholeArrays, visit);
                }
            }
            return;
        }
        default:
            visit(path, v);
    }
}

}  // namespace

std::vector<Value::Leaf> Value::Leaves() const {
    std::vector<Leaf> out;
    // Each leaf points into this value, so the list is good only while the value lives unchanged.
    auto visit = [&](const std::string& path, const Value& v) { out.push_back({path, &v}); };
    Walk(*this, "", "", false, visit);
    return out;
}

std::vector<Value::Line> Value::Lines() const {
    std::vector<Line> out;
    auto visit = [&](const std::string& path, const Value& v) {
        out.push_back({path, v.ToText()});
    };
    // Unlike leaves, lines hold finished text and do not depend on this value afterwards.
    Walk(*this, "", "", true, visit);
    return out;
}

}  // namespace oxqel
