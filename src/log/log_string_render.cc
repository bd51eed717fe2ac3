// Rendering a parsed format text conversion by conversion, each through the C formatter with a
// conversion text of our own making and exactly one value.
#include "log/log_string_render.h"

#include <oxqel/byte_order.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "oxqel/internal/log_string_args.h"

namespace oxqel {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The flags, width and precision of one conversion.
struct Field {
    std::string flags;
    int width = -1;      // none
    int precision = -1;  // none
};

// Reads the values in the order they were stored.
class ValueCursor {
public:
    ValueCursor(const char* types, uint32_t count, const uint8_t* values)
        : types_(types), count_(count), values_(values) {}

    uint32_t Left() const { return count_ - next_; }
    char Entry() const { return types_[next_]; }
    const uint8_t* Take() {
        const uint8_t* at = values_ + offset_;
        offset_ += LogValueWidth(types_[next_++]);
        return at;
    }
    int32_t TakeInt32() { return static_cast<int32_t>(le::Load32(Take())); }

private:
    const char* types_;
    uint32_t count_;
    const uint8_t* values_;
    uint32_t next_ = 0;
    size_t offset_ = 0;
};

int Clamp(int64_t v) { return static_cast<int>(std::min<int64_t>(v, kLogFieldMax)); }

// Flags, then a width, then a period and a precision; a star takes its number from the values
// (a negative width is the '-' flag, a negative precision none). Characters out of this order,
// and unknown ones, are left out.
Field ReadField(std::string_view region, ValueCursor& values) {
    Field f;
    enum { kFlags, kWidth, kPrecision } part = kFlags;
    for (char c : region) {
        if (part == kFlags && std::strchr("-+ #0", c)) {
            if (f.flags.find(c) == std::string::npos) f.flags += c;
            continue;
        }
        if (part == kFlags) part = kWidth;
        if (c == '*') {
            const int64_t v = values.TakeInt32();
            if (part == kPrecision) {
                f.precision = v < 0 ? -1 : Clamp(v);
            } else {
                if (v < 0 && f.flags.find('-') == std::string::npos) f.flags += '-';
                f.width = Clamp(v < 0 ? -v : v);
            }
        } else if (c >= '0' && c <= '9') {
            int& n = part == kPrecision ? f.precision : f.width;
            n = Clamp(int64_t{n < 0 ? 0 : n} * 10 + (c - '0'));
        } else if (c == '.' && part == kWidth) {
            part = kPrecision;
            f.precision = 0;
        }
    }
    return f;
}

// The conversion text for conversion with the field's parts that suit it.
std::string ConversionText(const Field& f, std::string_view allowedFlags, bool precision,
                           std::string_view length, char conversion) {
    std::string text = "%";
    for (char c : f.flags)
        if (allowedFlags.find(c) != std::string_view::npos) text += c;
    if (f.width >= 0) text += std::to_string(f.width);
    if (precision && f.precision >= 0) text += "." + std::to_string(f.precision);
    text += length;
    text += conversion;
    return text;
}

template <typename T>
void Append(std::string& out, const std::string& conversion, T value) {
    char small[64];
    const int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n), '\0');
    std::snprintf(big.data(), big.size() + 1, conversion.c_str(), value);
    out += big;
}

const char* TextOf(const uint8_t* slot) {
    const char* text;
    std::memcpy(&text, slot, sizeof text);
    return text;
}

// One conversion with its value; false when the entry is not of the conversion's kind.
bool RenderConversion(std::string& out, const Field& f, char conversion, ValueCursor& values) {
    const char entry = values.Entry();
    switch (conversion) {
        case 'd':
        case 'i':
            if (entry == 'L') {
                Append(out, ConversionText(f, "-+ 0", true, "ll", conversion),
                       static_cast<long long>(le::Load64(values.Take())));
            } else {
                Append(out, ConversionText(f, "-+ 0", true, "", conversion), values.TakeInt32());
            }
            return true;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (entry == 'L') {
                Append(out, ConversionText(f, "-#0", true, "ll", conversion),
                       static_cast<unsigned long long>(le::Load64(values.Take())));
            } else {
                Append(out, ConversionText(f, "-#0", true, "", conversion),
                       static_cast<unsigned int>(values.TakeInt32()));
            }
            return true;
        case 'p':
        case 'P': {
            Field hex = f;
            if (hex.precision < 0) hex.precision = 8;
            Append(out, ConversionText(hex, "-#0", true, "", conversion == 'p' ? 'x' : 'X'),
                   static_cast<unsigned int>(values.TakeInt32()));
            return true;
        }
        case 'c':
            Append(out, ConversionText(f, "-", false, "", 'c'), values.TakeInt32());
            return true;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            double v;
            std::memcpy(&v, values.Take(), sizeof v);
            Append(out, ConversionText(f, "-+ #0", true, "", conversion), v);
            return true;
        }
        case 's':
        case 'q':
        case 'Q':
            Append(out, ConversionText(f, "-", true, "", 's'), TextOf(values.Take()));
            return true;
        default:
            return false;
    }
}

// Whether the entry the parser recorded fits the conversion character read now.
bool EntryFits(char entry, char conversion) {
    if (entry == conversion) return true;
    if (entry == 'L') return std::strchr("iuxX", conversion) != nullptr;
    return entry == 'a' && conversion == 's';
}

// Whether the next entries are stars stars and, when taken says so, one for conversion.
bool EntriesFit(ValueCursor cursor, uint32_t stars, uint32_t taken, char conversion) {
    if (cursor.Left() < taken) return false;
    for (uint32_t s = 0; s < stars; ++s) {
        if (cursor.Entry() != '*') return false;
        (void)cursor.Take();
    }
    return taken == stars || EntryFits(cursor.Entry(), conversion);
}

}  // namespace

size_t LogValueWidth(char entry) {
    LogArgValue::Kind kind;
    if (!LogArgKindOf(entry, kind)) return 0;
    switch (kind) {
        case LogArgValue::Kind::kInt32:
            return 4;
        case LogArgValue::Kind::kDouble:
        case LogArgValue::Kind::kInt64:
            return 8;
        default:
            return sizeof(const char*);
    }
}

std::string RenderLogFormat(std::string_view format, const char* types, uint32_t count,
                            const uint8_t* values) {
    std::string out;
    ValueCursor cursor(types, count, values);
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        // The same walk as the parser's: flags, width and precision up to a letter or '%', then
        // one or two 'l' when something follows them.
        size_t k = i + 1;
        while (k < format.size() && !IsAsciiLetter(format[k]) && format[k] != '%') ++k;
        if (k >= format.size()) break;
        const std::string_view region = format.substr(i + 1, k - i - 1);
        if (format[k] == 'l' && k + 1 < format.size()) {
            ++k;
            if (format[k] == 'l' && k + 1 < format.size()) ++k;
        }
        const char conversion = format[k];
        // The stars, then the conversion's own value, must be what the parser recorded here.
        const auto stars = static_cast<uint32_t>(std::count(region.begin(), region.end(), '*'));
        const uint32_t taken = stars + (conversion == '%' ? 0 : 1);
        if (!EntriesFit(cursor, stars, taken, conversion)) break;
        const Field field = ReadField(region, cursor);
        if (conversion == '%') {
            out += '%';
        } else if (!RenderConversion(out, field, conversion, cursor)) {
            break;
        }
        i = k + 1;
    }
    if (i < format.size()) out.append(format.substr(i));
    return out;
}

}  // namespace oxqel
