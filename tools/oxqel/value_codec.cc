#include "value_codec.h"

#include "text_forms.h"

#include <strings.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace oxqel::tool {

namespace {

using nlohmann::json;

// Types nest at most this deep; deeper (or cyclic) descriptions show their bytes.
constexpr int kMaxDepth = 64;
// A size at which a POINTER TO type counts as a base type.
constexpr size_t kPointerProbe = 8;

enum class Kind { kBool, kSigned, kUnsigned, kReal, kString, kWString, kPointer };

struct BaseType {
    Kind kind;
    uint32_t width;     // bytes of the value; for strings the bytes of one character
    uint32_t capacity;  // strings: characters without the terminating zero
};

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// STRING(n) and WSTRING(n): n; plain STRING and WSTRING: 80.
std::optional<uint32_t> StringCapacity(std::string_view name, std::string_view keyword) {
    if (SameName(name, keyword)) return 80;
    if (!StartsWith(name, keyword) || name.size() < keyword.size() + 3 ||
        name[keyword.size()] != '(' || name.back() != ')') {
        return std::nullopt;
    }
    std::string_view digits = name.substr(keyword.size() + 1, name.size() - keyword.size() - 2);
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::optional<BaseType> BaseOf(std::string_view name, size_t size) {
    static const struct {
        const char* name;
        Kind kind;
        uint32_t width;
    } kPlain[] = {
        {"BOOL", Kind::kBool, 1},      {"BIT", Kind::kBool, 1},       {"BYTE", Kind::kUnsigned, 1},
        {"USINT", Kind::kUnsigned, 1}, {"SINT", Kind::kSigned, 1},    {"WORD", Kind::kUnsigned, 2},
        {"UINT", Kind::kUnsigned, 2},  {"INT", Kind::kSigned, 2},     {"DWORD", Kind::kUnsigned, 4},
        {"UDINT", Kind::kUnsigned, 4}, {"DINT", Kind::kSigned, 4},    {"REAL", Kind::kReal, 4},
        {"LWORD", Kind::kUnsigned, 8}, {"ULINT", Kind::kUnsigned, 8}, {"LINT", Kind::kSigned, 8},
        {"LREAL", Kind::kReal, 8},     {"LTIME", Kind::kUnsigned, 8},
    };
    for (const auto& p : kPlain) {
        if (SameName(name, p.name)) return BaseType{p.kind, p.width, 0};
    }
    if (auto n = StringCapacity(name, "STRING")) return BaseType{Kind::kString, 1, *n};
    if (auto n = StringCapacity(name, "WSTRING")) return BaseType{Kind::kWString, 2, *n};
    if ((StartsWith(name, "POINTER TO ") || StartsWith(name, "REFERENCE TO ")) &&
        (size == 4 || size == 8)) {
        return BaseType{Kind::kPointer, static_cast<uint32_t>(size), 0};
    }
    return std::nullopt;
}

uint64_t LoadLe(const uint8_t* d, uint32_t width) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint64_t{d[i]} << (8 * i);
    return v;
}

void StoreLe(uint8_t* d, uint32_t width, uint64_t v) {
    for (uint32_t i = 0; i < width; ++i) d[i] = static_cast<uint8_t>(v >> (8 * i));
}

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const std::vector<uint16_t>& units) {
    std::string out;
    auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else if (u >= 0xD800 && u < 0xE000) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

// UTF-8 to UTF-16 code units; nullopt for bytes that are not UTF-8.
std::optional<std::vector<uint16_t>> Utf16FromUtf8(std::string_view text) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) return std::nullopt;
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<uint8_t>(text[i + k]);
            if ((n & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (n & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
        if (c >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(c));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return units;
}

// The shortest text that reads back as the same number.
template <typename Real>
std::string RealText(Real v) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return std::string(text, ec == std::errc() ? end : text);
}

std::string IndexText(const std::vector<int64_t>& index) {
    std::string text = "[";
    for (size_t i = 0; i < index.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(index[i]);
    }
    return text + "]";
}

uint64_t ElementCount(const DatatypeInfo& t) {
    uint64_t count = 1;
    for (const ArrayDim& d : t.dims) count *= d.elements;
    return count;
}

const DatatypeInfo* FindMember(const DatatypeInfo& t, std::string_view name) {
    for (const DatatypeInfo& m : t.members) {
        if (SameName(m.name, name)) return &m;
    }
    return nullptr;
}

// The entry a type name stands for, through the table; null for a base type.
const DatatypeInfo* Resolve(const TypeTable& types, const DatatypeInfo* t, int depth) {
    while (t && t->dims.empty() && t->members.empty() && !t->typeString.empty() &&
           !SameName(t->typeString, t->name) && depth++ < kMaxDepth) {
        const DatatypeInfo* next = types.Find(t->typeString);
        if (!next) return t;
        t = next;
    }
    return t;
}

class Decoder {
public:
    Decoder(const TypeTable& types, const PropertyValues& properties, std::vector<ValueLeaf>* leaves)
        : types_(types), properties_(properties), leaves_(leaves) {}

    // Decodes a value; a plain one returns its text in *plain and adds no leaf, a composite one
    // adds its own leaves.
    json Named(const std::string& type, const uint8_t* d, size_t n, const std::string& path,
               int depth, std::string* plain) {
        const DatatypeInfo* t = depth < kMaxDepth ? types_.Find(type) : nullptr;
        return t ? Entry(*t, d, n, path, depth + 1, plain) : Base(type, d, n, plain);
    }

    json Entry(const DatatypeInfo& t, const uint8_t* d, size_t n, const std::string& path, int depth,
               std::string* plain) {
        if (depth >= kMaxDepth) return Bytes(d, n, plain);
        if (!t.dims.empty()) return Array(t, d, n, path, depth, plain);
        if (!t.members.empty()) return Struct(t, d, n, path, depth);
        if (!t.typeString.empty() && !SameName(t.typeString, t.name)) {
            return Named(t.typeString, d, n, path, depth, plain);
        }
        return Base(t.name, d, n, plain);
    }

    static json Bit(bool on, std::string* plain) {
        *plain = on ? "TRUE" : "FALSE";
        return on;
    }

    static json Base(const std::string& type, const uint8_t* d, size_t n, std::string* plain) {
        auto base = BaseOf(type, n);
        if (!base || (base->kind != Kind::kString && base->kind != Kind::kWString && n < base->width)) {
            return Bytes(d, n, plain);
        }
        switch (base->kind) {
            case Kind::kBool:
                return Bit(d[0] != 0, plain);
            case Kind::kSigned: {
                const uint32_t bits = base->width * 8;
                uint64_t raw = LoadLe(d, base->width);
                if (bits < 64 && (raw >> (bits - 1)) & 1) raw |= ~uint64_t{0} << bits;
                const auto v = static_cast<int64_t>(raw);
                *plain = std::to_string(v);
                return v;
            }
            case Kind::kUnsigned: {
                const uint64_t v = LoadLe(d, base->width);
                *plain = std::to_string(v);
                return v;
            }
            case Kind::kReal: {
                if (base->width == 4) {
                    float f;
                    std::memcpy(&f, d, 4);
                    *plain = RealText(f);
                    // The shortest text of the float, so that 1.2f reads 1.2 and not 1.2000000476837158.
                    return std::isfinite(f) ? json(std::strtod(plain->c_str(), nullptr)) : json(nullptr);
                }
                double v;
                std::memcpy(&v, d, 8);
                *plain = RealText(v);
                return std::isfinite(v) ? json(v) : json(nullptr);
            }
            case Kind::kString: {
                const size_t room = std::min<size_t>(n, size_t{base->capacity} + 1);
                const auto* c = reinterpret_cast<const char*>(d);
                const std::string text(c, strnlen(c, room));
                *plain = "'" + text + "'";
                return text;
            }
            case Kind::kWString: {
                const size_t room = std::min<size_t>(n / 2, size_t{base->capacity} + 1);
                std::vector<uint16_t> units;
                for (size_t i = 0; i < room; ++i) {
                    const auto u = static_cast<uint16_t>(LoadLe(d + 2 * i, 2));
                    if (u == 0) break;
                    units.push_back(u);
                }
                const std::string text = Utf8FromUtf16(units);
                *plain = "\"" + text + "\"";
                return text;
            }
            case Kind::kPointer: {
                char text[24];
                std::snprintf(text, sizeof text, "0x%llx",
                              static_cast<unsigned long long>(LoadLe(d, base->width)));
                *plain = text;
                return text;
            }
        }
        return Bytes(d, n, plain);
    }

    static json Bytes(const uint8_t* d, size_t n, std::string* plain) {
        *plain = n ? HexBytes(d, n) : "(no data)";
        return json{{"bytes", HexBytes(d, n)}};
    }

private:
    json Array(const DatatypeInfo& t, const uint8_t* d, size_t n, const std::string& path, int depth,
               std::string* plain) {
        const uint64_t count = ElementCount(t);
        const uint64_t elementSize = count ? t.size / count : 0;
        if (elementSize == 0) return Bytes(d, n, plain);
        std::vector<int64_t> index(t.dims.size());
        // A one-dimensional array of plain values is one leaf: [1, 2, 3].
        std::vector<std::string> texts;
        bool allPlain = t.dims.size() == 1;
        const size_t firstLeaf = leaves_->size();
        uint64_t next = 0;
        json value = Dimension(t, 0, &index, &next, elementSize, d, n, path, depth, &texts, &allPlain);
        if (allPlain) {
            leaves_->resize(firstLeaf);
            std::string text = "[";
            for (size_t i = 0; i < texts.size(); ++i) text += (i ? ", " : "") + texts[i];
            *plain = text + "]";
        }
        return value;
    }

    json Dimension(const DatatypeInfo& t, size_t dim, std::vector<int64_t>* index, uint64_t* next,
                   uint64_t elementSize, const uint8_t* d, size_t n, const std::string& path, int depth,
                   std::vector<std::string>* texts, bool* allPlain) {
        json out = json::array();
        const int64_t low = static_cast<int32_t>(t.dims[dim].lBound);
        for (uint32_t i = 0; i < t.dims[dim].elements; ++i) {
            (*index)[dim] = low + i;
            if (dim + 1 < t.dims.size()) {
                out.push_back(Dimension(t, dim + 1, index, next, elementSize, d, n, path, depth, texts, allPlain));
                continue;
            }
            const uint64_t offset = (*next)++ * elementSize;
            const std::string at = path + IndexText(*index);
            if (offset + elementSize > n) {
                out.push_back(nullptr);
                leaves_->push_back({at, nullptr, "(missing)"});
                *allPlain = false;
                continue;
            }
            std::string text;
            json element = Named(t.typeString, d + offset, elementSize, at, depth, &text);
            if (!text.empty()) {
                texts->push_back(text);
                leaves_->push_back({at, element, text});
            } else {
                *allPlain = false;
            }
            out.push_back(std::move(element));
        }
        return out;
    }

    json Struct(const DatatypeInfo& t, const uint8_t* d, size_t n, const std::string& path, int depth) {
        json out = json::object();
        for (const DatatypeInfo& m : t.members) {
            const std::string at = path + "." + m.name;
            std::string text;
            json value;
            if (m.flags & kPropertyFlag) {
                auto p = properties_.find(at);
                value = p == properties_.end() ? json(nullptr) : p->second.value;
                text = p == properties_.end() ? "(property, not read)" : p->second.text;
            } else if (m.flags & kBitFlag) {
                if (m.offs / 8 < n) {
                    value = Bit((d[m.offs / 8] >> (m.offs % 8)) & 1, &text);
                } else {
                    text = "(missing)";
                }
            } else if (uint64_t{m.offs} + m.size <= n) {
                value = Entry(m, d + m.offs, m.size, at, depth + 1, &text);
            } else {
                text = "(missing)";
            }
            if (!text.empty()) leaves_->push_back({at, value, text});
            out[m.name] = std::move(value);
        }
        return out;
    }

    static constexpr uint32_t kBitFlag = 0x20;
    static constexpr uint32_t kPropertyFlag = 0x40;

    const TypeTable& types_;
    const PropertyValues& properties_;
    std::vector<ValueLeaf>* leaves_;
};

// The text a JSON leaf stands for, as a person would type it.
std::optional<std::string> LeafInput(const json& in) {
    if (in.is_string()) return in.get<std::string>();
    if (in.is_boolean()) return in.get<bool>() ? "TRUE" : "FALSE";
    if (in.is_number()) return in.dump();
    return std::nullopt;
}

template <typename T>
bool ParseWhole(std::string_view text, T* value, int base = 10) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
    return !text.empty() && ec == std::errc() && ptr == end;
}

bool ParseWhole(std::string_view text, double* value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

class Encoder {
public:
    explicit Encoder(const TypeTable& types) : types_(types) {}

    std::optional<std::string> Named(const std::string& type, const json& in, uint8_t* d, size_t n,
                                     const std::string& path, int depth) {
        const DatatypeInfo* t = depth < kMaxDepth ? types_.Find(type) : nullptr;
        return t ? Entry(*t, in, d, n, path, depth + 1) : Base(type, in, d, n, path);
    }

    std::optional<std::string> Entry(const DatatypeInfo& t, const json& in, uint8_t* d, size_t n,
                                     const std::string& path, int depth) {
        if (depth >= kMaxDepth) return Where(path) + "its type is nested too deeply to be written";
        if (!t.dims.empty()) return Array(t, in, d, n, path, depth);
        if (!t.members.empty()) return Struct(t, in, d, n, path, depth);
        if (!t.typeString.empty() && !SameName(t.typeString, t.name)) {
            return Named(t.typeString, in, d, n, path, depth);
        }
        return Base(t.name, in, d, n, path);
    }

    static std::optional<std::string> Bit(const json& in, uint8_t* byte, unsigned bit, const std::string& path) {
        auto text = LeafInput(in);
        std::optional<bool> on;
        if (text) on = ParseBool(*text);
        if (!on) return Where(path) + Quoted(in) + " does not parse as BOOL (TRUE, FALSE, 1 or 0)";
        *byte = static_cast<uint8_t>(*on ? *byte | 1u << bit : *byte & ~(1u << bit));
        return std::nullopt;
    }

    static std::optional<std::string> Base(const std::string& type, const json& in, uint8_t* d, size_t n,
                                           const std::string& path) {
        auto text = LeafInput(in);
        if (!text) return Where(path) + type + " is a plain value, not " + in.dump();
        auto base = BaseOf(type, n);
        if (!base) {
            // A type without a text form takes its bytes in hex.
            auto bytes = ParseHexBytes(*text);
            if (!bytes || bytes->size() != n) {
                return Where(path) + type + " has no text form; give its " + std::to_string(n) +
                       " bytes in hex";
            }
            std::memcpy(d, bytes->data(), n);
            return std::nullopt;
        }
        if (base->kind != Kind::kString && base->kind != Kind::kWString && n < base->width) {
            return Where(path) + type + " needs " + std::to_string(base->width) + " bytes, the value has " +
                   std::to_string(n);
        }
        const std::string& t = *text;
        switch (base->kind) {
            case Kind::kBool: {
                auto on = ParseBool(t);
                if (!on) return Refused(path, t, type, "TRUE, FALSE, 1 or 0");
                d[0] = *on ? 1 : 0;
                return std::nullopt;
            }
            case Kind::kSigned: {
                const uint32_t bits = base->width * 8;
                const int64_t high = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
                const int64_t low = -high - 1;
                int64_t v = 0;
                if (!ParseWhole(t, &v) || v < low || v > high) {
                    return Refused(path, t, type,
                                   "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
                }
                StoreLe(d, base->width, static_cast<uint64_t>(v));
                return std::nullopt;
            }
            case Kind::kUnsigned: {
                const uint32_t bits = base->width * 8;
                const uint64_t high = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
                uint64_t v = 0;
                const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
                if (!(hex ? ParseWhole(std::string_view(t).substr(2), &v, 16) : ParseWhole(t, &v)) || v > high) {
                    return Refused(path, t, type, "a whole number from 0 to " + std::to_string(high));
                }
                StoreLe(d, base->width, v);
                return std::nullopt;
            }
            case Kind::kReal: {
                double v = 0;
                if (!ParseWhole(t, &v) || (base->width == 4 && std::isfinite(v) && std::fabs(v) > FLT_MAX)) {
                    return Refused(path, t, type, base->width == 4 ? "a number within +-3.4e38" : "a number");
                }
                if (base->width == 4) {
                    const auto f = static_cast<float>(v);
                    std::memcpy(d, &f, 4);
                } else {
                    std::memcpy(d, &v, 8);
                }
                return std::nullopt;
            }
            case Kind::kString: {
                const size_t room = std::min<size_t>(base->capacity, n ? n - 1 : 0);
                if (t.size() > room || t.find('\0') != std::string::npos) {
                    return Refused(path, t, type, "a text of at most " + std::to_string(room) + " characters");
                }
                std::memset(d, 0, std::min<size_t>(n, size_t{base->capacity} + 1));
                std::memcpy(d, t.data(), t.size());
                return std::nullopt;
            }
            case Kind::kWString: {
                const size_t room = std::min<size_t>(base->capacity, n / 2 ? n / 2 - 1 : 0);
                auto units = Utf16FromUtf8(t);
                if (!units || units->size() > room) {
                    return Refused(path, t, type, "a UTF-8 text of at most " + std::to_string(room) + " characters");
                }
                std::memset(d, 0, std::min<size_t>(n, (size_t{base->capacity} + 1) * 2));
                for (size_t i = 0; i < units->size(); ++i) StoreLe(d + 2 * i, 2, (*units)[i]);
                return std::nullopt;
            }
            case Kind::kPointer:
                return Where(path) + type + " is set by the program, not written as a value";
        }
        return Where(path) + type + " cannot be written";
    }

private:
    std::optional<std::string> Array(const DatatypeInfo& t, const json& in, uint8_t* d, size_t n,
                                     const std::string& path, int depth) {
        const uint64_t count = ElementCount(t);
        const uint64_t elementSize = count ? t.size / count : 0;
        if (elementSize == 0 || count * elementSize > n) return Where(path) + "its array layout does not fit its size";
        std::vector<int64_t> index;
        return Dimension(t, 0, 0, in, elementSize, d, path, depth, &index);
    }

    // Writes the elements in given for dimension dim, starting at the flat element first; index
    // holds the array's own indices of the enclosing dimensions, for the texts.
    std::optional<std::string> Dimension(const DatatypeInfo& t, size_t dim, uint64_t first, const json& in,
                                         uint64_t elementSize, uint8_t* d, const std::string& path, int depth,
                                         std::vector<int64_t>* index) {
        const std::string here = dim == 0 ? path : path + IndexText(*index);
        if (!in.is_array()) return Where(here) + "give an array as [a, b, ...], not " + in.dump();
        if (in.size() > t.dims[dim].elements) {
            return Where(here) + "has " + std::to_string(t.dims[dim].elements) + " elements, " +
                   std::to_string(in.size()) + " were given";
        }
        uint64_t stride = 1;
        for (size_t k = dim + 1; k < t.dims.size(); ++k) stride *= t.dims[k].elements;
        for (size_t i = 0; i < in.size(); ++i) {
            index->resize(dim + 1);
            (*index)[dim] = static_cast<int32_t>(t.dims[dim].lBound) + static_cast<int64_t>(i);
            const uint64_t flat = first + i * stride;
            auto fault = dim + 1 < t.dims.size()
                             ? Dimension(t, dim + 1, flat, in[i], elementSize, d, path, depth, index)
                             : Named(t.typeString, in[i], d + flat * elementSize, elementSize,
                                     path + IndexText(*index), depth);
            if (fault) return fault;
        }
        return std::nullopt;
    }

    std::optional<std::string> Struct(const DatatypeInfo& t, const json& in, uint8_t* d, size_t n,
                                      const std::string& path, int depth) {
        if (!in.is_object()) return Where(path) + "give a structure as {\"MEMBER\": value, ...}, not " + in.dump();
        for (const auto& [name, value] : in.items()) {
            const DatatypeInfo* m = FindMember(t, name);
            const std::string at = path + "." + name;
            if (!m) return Where(path) + "has no member " + name;
            if (m->flags & 0x40) return Where(at) + "is a property; write it on its own by its name";
            std::optional<std::string> fault;
            if (m->flags & 0x20) {
                if (m->offs / 8 >= n) return Where(at) + "lies outside the value";
                fault = Bit(value, d + m->offs / 8, m->offs % 8, at);
            } else if (uint64_t{m->offs} + m->size > n) {
                return Where(at) + "lies outside the value";
            } else {
                fault = Entry(*m, value, d + m->offs, m->size, at, depth + 1);
            }
            if (fault) return fault;
        }
        return std::nullopt;
    }

    static std::optional<bool> ParseBool(std::string_view t) {
        if (SameName(t, "TRUE") || t == "1") return true;
        if (SameName(t, "FALSE") || t == "0") return false;
        return std::nullopt;
    }
    static std::string Quoted(const json& in) {
        auto text = LeafInput(in);
        return "'" + (text ? *text : in.dump()) + "'";
    }
    static std::string Where(const std::string& path) { return path.empty() ? "" : path + ": "; }
    static std::string Refused(const std::string& path, const std::string& text, const std::string& type,
                               const std::string& want) {
        return Where(path) + "'" + text + "' does not parse as " + type + " (" + want + ")";
    }

    const TypeTable& types_;
};

}  // namespace

DecodedValue DecodeValue(const TypeTable& types, const std::string& typeName, bool bit,
                         const uint8_t* data, size_t size, const PropertyValues& properties) {
    DecodedValue out;
    std::string text;
    if (bit) {
        out.value = size ? Decoder::Bit(data[0] & 1, &text) : Decoder::Bytes(data, 0, &text);
    } else {
        Decoder decoder(types, properties, &out.leaves);
        out.value = decoder.Named(typeName, data, size, "", 0, &text);
    }
    if (!text.empty()) out.leaves.push_back({"", out.value, text});
    return out;
}

namespace {

void CollectProperties(const TypeTable& types, const DatatypeInfo* t, const std::string& path, int depth,
                       std::vector<PropertyMember>* out) {
    t = Resolve(types, t, depth);
    if (!t || depth >= kMaxDepth || !t->dims.empty()) return;
    for (const DatatypeInfo& m : t->members) {
        const std::string at = path + "." + m.name;
        if (m.flags & 0x40) {
            out->push_back({at, m.typeString, m.size});
        } else if (m.dims.empty() && !(m.flags & 0x20)) {
            const DatatypeInfo* inner = m.members.empty() ? types.Find(m.typeString) : &m;
            if (inner && inner != t) CollectProperties(types, inner, at, depth + 1, out);
        }
    }
}

}  // namespace

std::vector<PropertyMember> PropertyMembers(const TypeTable& types, const std::string& typeName) {
    std::vector<PropertyMember> out;
    CollectProperties(types, types.Find(typeName), "", 0, &out);
    return out;
}

std::optional<uint32_t> BaseTypeSize(const std::string& typeName) {
    auto base = BaseOf(typeName, 0);
    if (!base) return std::nullopt;
    if (base->kind == Kind::kString || base->kind == Kind::kWString) return (base->capacity + 1) * base->width;
    return base->width;
}

bool IsBaseType(const std::string& typeName) { return BaseOf(typeName, kPointerProbe).has_value(); }

bool IsComposite(const TypeTable& types, const std::string& typeName) {
    const DatatypeInfo* t = Resolve(types, types.Find(typeName), 0);
    return t && (!t->dims.empty() || !t->members.empty());
}

std::optional<std::string> EncodeValue(const TypeTable& types, const std::string& typeName, bool bit,
                                       const std::string& text, std::vector<uint8_t>* bytes) {
    if (bit) {
        if (bytes->empty()) return "the value has no bytes";
        (*bytes)[0] = 0;
        return Encoder::Bit(json(text), bytes->data(), 0, "");
    }
    json in = text;
    if (IsComposite(types, typeName)) {
        in = json::parse(text, nullptr, false);
        if (in.is_discarded()) {
            return "'" + text + "' does not parse as " + typeName +
                   " (give an array as [1, 2, 3] and a structure as {\"A\": 1, \"B\": \"text\"})";
        }
    }
    return Encoder(types).Named(typeName, in, bytes->data(), bytes->size(), "", 0);
}

}  // namespace oxqel::tool
