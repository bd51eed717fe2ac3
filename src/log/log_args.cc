// The format-text parser and the taking of variable arguments into a log message.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/log.h>

#include <cstdint>
#include <string_view>

using namespace oxqel;

namespace {

// More entries than this end the walk early; the 17th tagged argument is refused by the message.
constexpr uint32_t kParseStopAfter = 16;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A set of characters, tested in one step.
class CharSet {
public:
    constexpr explicit CharSet(std::string_view chars) {
        // The cast matters where char is signed: a character above 127 would otherwise give a
        // negative index.
        for (char c : chars) member_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return member_[static_cast<unsigned char>(c)]; }

private:
    bool member_[256] = {};
};

// Each character in this set or the next must also be in one of the kArg sets below. Otherwise the
// parser would record an entry that AddArgsToLogMsg refuses.
constexpr CharSet kTakes64("Xiux");
constexpr CharSet kTakesPlain("EGPQacdefgopqs");
constexpr CharSet kArgInt32("*Xcdioux");
constexpr CharSet kArgPointer("Pp");
constexpr CharSet kArgDouble("EGefg");
constexpr CharSet kArgBlob("Qq");
constexpr CharSet kArgString("as");

enum class Conversion { kNone, kTake, kTake64, kRefuse };

// How a conversion character is recorded; entry is set for kTake.
Conversion Classify(char c, bool mark64, char& entry) {
    if (c == '%') return Conversion::kNone;
    // Tested before the plain set because only these conversions may carry the 64-bit mark: "%llx"
    // is taken as 64-bit, while "%llf" is refused.
    if (kTakes64(c)) {
        entry = c;
        return mark64 ? Conversion::kTake64 : Conversion::kTake;
    }
    if (kTakesPlain(c)) {
        entry = c;
        return mark64 ? Conversion::kRefuse : Conversion::kTake;
    }
    return Conversion::kRefuse;
}

}  // namespace

uint32_t CQelLog::ParseFormatString(char* format, unsigned int length, char* types,
                                    uint32_t& count) {
    // Cleared before any return, so the count is valid even when the text is empty or the pointers
    // are refused.
    count = 0;
    if (length == 0) return kErrNoError;
    if (!format || !types) return kQelErrInvalidParamValues;

    auto record = [&](char entry) {
        if (count >= kLogArgTypesMax) return false;  // never past the list
        types[count++] = entry;
        return true;
    };

    unsigned int i = 0;
    while (i < length) {
        if (format[i] == '%') {
            ++i;
            // Flags, width and precision; each star takes an argument of its own.
            while (i < length && !IsAsciiLetter(format[i]) && format[i] != '%') {
                // In "%*d" the star is recorded before the 'd', matching the order in which the
                // caller passes width and value.
                if (format[i] == '*' && !record('*')) return kQelErrInvalidParamValues;
                ++i;
            }
            // A text that ends inside a conversion is refused, as in "50%", while "50%%" passes
            // and records nothing.
            if (i >= length) return kQelErrInvalidParamValues;

            bool mark64 = false;
            // A single l is skipped without effect, so "%lu" is recorded as 'u', and only "%llu"
            // sets the mark and becomes 'L'. An l that ends the text is not skipped and is refused
            // by Classify.
            if (format[i] == 'l' && i + 1 < length) {
                ++i;
                if (format[i] == 'l' && i + 1 < length) {
                    ++i;
                    mark64 = true;
                }
            }
            char entry = 0;
            switch (Classify(format[i], mark64, entry)) {
                case Conversion::kNone:
                    break;
                case Conversion::kTake:
                    // Recorded before the format is changed, so the list still says 'a' where the
                    // text now says 's'.
                    if (!record(entry)) return kQelErrInvalidParamValues;
                    if (entry == 'a') format[i] = 's';  // an OEM string, formatted as any string
                    break;
                case Conversion::kTake64:
                    if (!record('L')) return kQelErrInvalidParamValues;
                    break;
                case Conversion::kRefuse:
                    return kQelErrInvalidParamValues;
            }
        }
        ++i;
        // Ends with success, so whatever follows in the text is neither recorded nor checked.
        if (count > kParseStopAfter) return kErrNoError;
    }
    return kErrNoError;
}

uint32_t CQelLog::AddArgsToLogMsg(const char* types, CQelLogMessage& msg, va_list args,
                                  uint32_t count) {
    if (count > kLogArgTypesMax || (count > 0 && !types)) return kQelErrInvalidParamValues;
    // Takes one argument per entry, in list order. Nothing here can check the real argument types,
    // so an entry that does not match shifts or garbles the ones after it.
    for (uint32_t k = 0; k < count; ++k) {
        const char entry = types[k];
        bool added;
        if (kArgInt32(entry)) {
            // Also covers 'c' and '*', since a char passed through an ellipsis arrives as an int.
            added = msg.Add(va_arg(args, int));
        } else if (kArgPointer(entry)) {
            // Pointers travel in the 32-bit encoding: the value's low 32 bits.
            auto value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            added = msg.Add(static_cast<int>(static_cast<uint32_t>(value)));
        } else if (kArgDouble(entry)) {
            // A float needs no case of its own because it is promoted to double in a variable
            // argument list.
            added = msg.Add(va_arg(args, double));
        } else if (entry == 'L') {
            added = msg.Add(va_arg(args, long long));
        } else if (kArgBlob(entry)) {
            uint8_t bytes[4];
            // The number is added as a block of four bytes, lowest first: 0x11223344 gives 44 33
            // 22 11.
            le::Store32(bytes, va_arg(args, unsigned int));
            added = msg.Add(static_cast<unsigned char>(sizeof bytes), bytes);
        } else if (kArgString(entry)) {
            added = msg.Add(va_arg(args, const char*));
        } else {
            return kQelErrInvalidParamValues;
        }
        // Arguments added so far stay in the message. ReportV returns this error without
        // delivering it.
        if (!added) return kQelErrNoMemory;
    }
    return kErrNoError;
}
