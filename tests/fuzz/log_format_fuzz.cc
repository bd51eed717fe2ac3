// The log message's format parser and the taking of arguments into a message.
// Input: mode (bit 0: the type list is taken from the input as it stands), the length of a
// string argument (8 bits) and its bytes, the count for a raw type list (8 bits), then the text.
// Properties: the parser reads only the given length, records at most 20 entries of the known
// kinds and changes the text only where %a becomes %s; a report with matching arguments builds a
// message whose arguments the tags of its format string describe exactly, within 304 bytes;
// unknown entries are refused before any value is taken.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/log.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

using oxqel::fuzz::Bytes;

// The kinds of value the variable arguments hold, as the message takes them.
enum class Arg { kInt, kUnsigned, kPointer, kDouble, kLongLong, kUnknown };

Arg KindOf(char entry) {
    if (entry != '\0' && std::strchr("*Xcdioux", entry)) return Arg::kInt;
    if (entry != '\0' && std::strchr("Qq", entry)) return Arg::kUnsigned;
    if (entry != '\0' && std::strchr("Ppas", entry)) return Arg::kPointer;  // a string serves both
    if (entry != '\0' && std::strchr("EGefg", entry)) return Arg::kDouble;
    if (entry == 'L') return Arg::kLongLong;
    return Arg::kUnknown;
}

struct Values {
    int i = -7;
    unsigned u = 0xDEADBEEF;
    const char* s = "";
    double d = 2.5;
    long long ll = 0x0102030405060708LL;
};

class Reporter : public CQelLog {
public:
    using CQelLog::AddArgsToLogMsg;
    using CQelLog::ParseFormatString;

    std::optional<CQelLogMessage> last;

protected:
    uint32_t QelLogMessage(CQelLogMessage& msg) override {
        last = msg;
        return 0;
    }
};

uint32_t AddArgs(const char* types, CQelLogMessage& msg, uint32_t count, ...) {
    va_list args;
    va_start(args, count);
    const uint32_t result = Reporter::AddArgsToLogMsg(types, msg, args, count);
    va_end(args);
    return result;
}

// The two ways values reach a message: a report of a format text, which takes as many values as
// its text asks for, and the type list directly, whose count can be cut.
struct ReportSink {
    static constexpr bool kCanCut = false;
    Reporter& reporter;
    const char* format;
    template <typename... Args>
    uint32_t operator()(uint32_t, Args... args) const {
        return reporter.QelReportLog(0x10u, format, args...);
    }
};
struct AddSink {
    static constexpr bool kCanCut = true;
    const char* types;
    CQelLogMessage& msg;
    template <typename... Args>
    uint32_t operator()(uint32_t count, Args... args) const {
        return AddArgs(types, msg, count, args...);
    }
};

// Values are passed in the exact type each entry takes: the first kMixed entries one by one,
// the rest as a run of one kind. Where a second kind would begin the count is cut, or, for a
// sink that cannot cut, nothing is called (nullopt).
constexpr size_t kMixed = 2;
constexpr uint32_t kMaxEntries = oxqel::kLogArgTypesMax;  // more are refused before any value

template <typename Sink, typename T, typename... Args>
std::optional<uint32_t> CallWithRun(const Sink& sink, uint32_t count, T v, Args... args) {
    return sink(count, args..., v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v);
}

template <typename Sink, typename... Args>
std::optional<uint32_t> CallWithRest(const Sink& sink, const char* types, uint32_t count,
                                     uint32_t k, const Values& v, Args... args) {
    if (k >= count || count > kMaxEntries) return sink(count, args...);
    const Arg kind = KindOf(types[k]);
    uint32_t j = k;
    while (j < count && KindOf(types[j]) == kind) ++j;
    // A run ending in an unknown entry is given whole: the refusal comes before any value.
    const uint32_t n = j == count || KindOf(types[j]) == Arg::kUnknown ? count : j;
    if (n != count && !Sink::kCanCut) return std::nullopt;
    switch (kind) {
        case Arg::kInt:
            return CallWithRun(sink, n, v.i, args...);
        case Arg::kUnsigned:
            return CallWithRun(sink, n, v.u, args...);
        case Arg::kPointer:
            return CallWithRun(sink, n, v.s, args...);
        case Arg::kDouble:
            return CallWithRun(sink, n, v.d, args...);
        case Arg::kLongLong:
            return CallWithRun(sink, n, v.ll, args...);
        case Arg::kUnknown:
            break;
    }
    return sink(count, args...);
}

template <typename Sink, typename... Args>
std::optional<uint32_t> CallTyped(const Sink& sink, const char* types, uint32_t count, uint32_t k,
                                  const Values& v, Args... args) {
    if constexpr (sizeof...(Args) < kMixed) {
        if (k < count && count <= kMaxEntries) {
            switch (KindOf(types[k])) {
                case Arg::kInt:
                    return CallTyped(sink, types, count, k + 1, v, args..., v.i);
                case Arg::kUnsigned:
                    return CallTyped(sink, types, count, k + 1, v, args..., v.u);
                case Arg::kPointer:
                    return CallTyped(sink, types, count, k + 1, v, args..., v.s);
                case Arg::kDouble:
                    return CallTyped(sink, types, count, k + 1, v, args..., v.d);
                case Arg::kLongLong:
                    return CallTyped(sink, types, count, k + 1, v, args..., v.ll);
                case Arg::kUnknown:
                    break;
            }
        }
    }
    return CallWithRest(sink, types, count, k, v, args...);
}

// The arguments a message carries are exactly what the tags of its format string describe.
void CheckMessage(const CQelLogMessage& msg) {
    const QelLogHeader* h = msg.GetQelLogHeader();
    const auto* bytes = reinterpret_cast<const uint8_t*>(h);
    const size_t size = msg.GetDataSize();
    FUZZ_CHECK(size >= sizeof(QelLogHeader) + 1 && size <= oxqel::kLogMessageBufferSize);
    FUZZ_CHECK(bytes[size - 1] == 0);
    const uint32_t cbArgs = oxqel::le::Load32(bytes + offsetof(QelLogHeader, cbArgs));
    FUZZ_CHECK(cbArgs == size - sizeof(QelLogHeader) - 1);

    const std::string_view tags(msg.GetFormatString());
    FUZZ_CHECK(tags.size() < oxqel::kLogFormatStringSize && tags.size() % 2 == 0);
    const uint8_t* arg = bytes + sizeof(QelLogHeader);
    size_t left = cbArgs;
    for (size_t t = 0; t < tags.size(); t += 2) {
        FUZZ_CHECK(tags[t] == '%');
        size_t n = 0;
        switch (tags[t + 1]) {
            case 'c':
                n = 1;
                break;
            case 'd':
                n = 4;
                break;
            case 'p':
            case 'f':
                n = 8;
                break;
            case 'q':
                FUZZ_CHECK(left >= 1);
                n = 1 + size_t{arg[0]};
                break;
            case 's':
                n = strnlen(reinterpret_cast<const char*>(arg), left) + 1;
                break;
            default:
                FUZZ_CHECK(!"an unknown tag");
        }
        FUZZ_CHECK(n <= left);
        arg += n;
        left -= n;
    }
    FUZZ_CHECK(left == 0);
}

void CheckParse(const Bytes& text) {
    // Exactly the given length, without a terminator behind it.
    const std::unique_ptr<uint8_t[]> block = oxqel::fuzz::ExactCopy(text);
    char* format = reinterpret_cast<char*>(block.get());
    char types[oxqel::kLogArgTypesMax];
    uint32_t count = 99;
    const uint32_t r = Reporter::ParseFormatString(
        text.empty() ? nullptr : format, static_cast<unsigned>(text.size()), types, count);
    FUZZ_CHECK(r == 0 || r == oxqel::kQelErrInvalidParamValues);
    FUZZ_CHECK(count <= oxqel::kLogArgTypesMax);
    for (uint32_t k = 0; k < count; ++k) FUZZ_CHECK(KindOf(types[k]) != Arg::kUnknown);
    for (size_t i = 0; i < text.size(); ++i) {
        const char before = static_cast<char>(text[i]);
        FUZZ_CHECK(format[i] == before || (before == 'a' && format[i] == 's'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    oxqel::fuzz::FuzzInput in(data, size);
    const uint8_t mode = in.U8();
    const Bytes stringArg = in.Take(in.U8());
    const uint8_t rawCount = in.U8();
    const Bytes text = in.Rest();

    const std::string string(stringArg.begin(), stringArg.end());
    Values values;
    values.s = string.c_str();

    CheckParse(text);

    if (mode & 1) {
        // The type list as it stands, count and all.
        const std::string types(text.begin(), text.end());
        CQelLogMessage msg(0, 1);
        const uint32_t r = *CallTyped(
            AddSink{types.c_str(), msg}, types.c_str(),
            std::min<uint32_t>(rawCount, static_cast<uint32_t>(types.size())), 0, values);
        FUZZ_CHECK(r == 0 || r == oxqel::kQelErrNoMemory || r == oxqel::kQelErrInvalidParamValues);
        CheckMessage(msg);
        return 0;
    }

    // A report of the text up to its first zero, with values of the types its conversions take.
    const std::string format(text.begin(), std::find(text.begin(), text.end(), 0));
    std::string parsed = format;
    char types[oxqel::kLogArgTypesMax];
    uint32_t count = 0;
    const bool usable = format.size() <= oxqel::kLogFormatTextMax &&
                        Reporter::ParseFormatString(
                            parsed.data(), static_cast<unsigned>(parsed.size()), types, count) == 0;
    Reporter reporter;
    const std::optional<uint32_t> called =
        CallTyped(ReportSink{reporter, format.c_str()}, types, usable ? count : 0, 0, values);
    if (!called) return 0;
    const uint32_t r = *called;
    FUZZ_CHECK(r == 0 || r == oxqel::kQelErrNoMemory || r == oxqel::kQelErrInvalidParamValues);
    FUZZ_CHECK((r == 0) == reporter.last.has_value());
    if (!usable) FUZZ_CHECK(r != 0);
    if (reporter.last) CheckMessage(*reporter.last);
    return 0;
}
