// CQelLog: the report forms, which build a message in their own frame and deliver it.
#include <oxqel/error_codes.h>
#include <oxqel/log.h>

#include <cstring>
#include <initializer_list>

using namespace oxqel;

namespace {

// The length of a usable format text, or false for a null or overlong one.
bool FormatLength(const char* format, size_t& length) {
    if (!format) return false;
    // Looks at no more than one character past the limit. A count of kLogFormatTextMax + 1
    // therefore means too long, and an unterminated text is not read beyond that point.
    length = strnlen(format, kLogFormatTextMax + 1);
    return length <= kLogFormatTextMax;
}

}  // namespace

CQelLog::~CQelLog() = default;

// The report forms end in this call and return its result, so with this body a report that was
// built without error still returns kQelErrServiceNotSupported.
uint32_t CQelLog::QelLogMessage(CQelLogMessage&) { return kQelErrServiceNotSupported; }

const char* CQelLog::QelGetDeviceName() { return "Unknown Device"; }

template <typename T>
uint32_t CQelLog::ReportValues(uint32_t flags, uint32_t id, std::initializer_list<T> values) {
    CQelLogMessage msg(flags, id);
    // The first value the message refuses ends the report, and nothing is delivered, not even the
    // values already added.
    for (T v : values)
        if (!msg.Add(v)) return kQelErrNoMemory;
    return QelLogMessage(msg);
}

// The format must be writable, because ParseFormatString can change it in place. For "Axis %d at
// %f" it lists 'd' and 'f', and AddArgsToLogMsg then takes an int and a double in that order.
uint32_t CQelLog::ReportV(CQelLogMessage& msg, bool formatFirst, char* format, va_list args) {
    size_t length;
    if (!FormatLength(format, length)) return kQelErrInvalidParamValues;
    // Taken before parsing, so the copy keeps any %a as written.
    if (formatFirst && !msg.Add(static_cast<const char*>(format))) return kQelErrNoMemory;
    char types[kLogArgTypesMax];
    uint32_t count = 0;
    // The test treats any result other than 0 as an error and so relies on kErrNoError being 0.
    if (uint32_t err = ParseFormatString(format, static_cast<unsigned int>(length), types, count))
        return err;
    if (uint32_t err = AddArgsToLogMsg(types, msg, args, count)) return err;
    return QelLogMessage(msg);
}

// A constant format text is parsed from a copy in this frame.
uint32_t CQelLog::ReportCopyV(CQelLogMessage& msg, bool formatFirst, const char* format,
                              va_list args) {
    size_t length;
    // Checked before the copy, since the buffer holds kLogFormatTextMax characters plus the
    // terminator and no more.
    if (!FormatLength(format, length)) return kQelErrInvalidParamValues;
    char copy[kLogFormatTextMax + 1];
    std::memcpy(copy, format, length);
    copy[length] = '\0';
    // The copy lives until ReportV returns, and delivery happens inside that call.
    return ReportV(msg, formatFirst, copy, args);
}

// The two unnamed numbers are not used. What is delivered is the caller's message with the
// arguments added.
uint32_t CQelLog::QelReportLog(CQelLogMessage& msg, uint32_t, uint32_t, char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = ReportV(msg, false, format, args);
    va_end(args);
    return result;
}

uint32_t CQelLog::QelReportLog(CQelLogMessage& msg, uint32_t, uint32_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = ReportCopyV(msg, false, format, args);
    va_end(args);
    return result;
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, char* format, ...) {
    CQelLogMessage msg(flags, id);
    va_list args;
    va_start(args, format);
    // With formatFirst false the text itself is not put into the message. It only tells which
    // types the arguments have.
    uint32_t result = ReportV(msg, false, format, args);
    va_end(args);
    return result;
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, const char* format, ...) {
    CQelLogMessage msg(flags, id);
    va_list args;
    va_start(args, format);
    uint32_t result = ReportCopyV(msg, false, format, args);
    va_end(args);
    return result;
}

uint32_t CQelLog::QelReportLog(uint32_t flags, char* format, ...) {
    // Here the text travels as the message's first argument and the id is 0, so the flag for
    // resource text is cleared whatever the caller passed.
    CQelLogMessage msg(flags & ~kLogFlagResourceText, 0);
    va_list args;
    va_start(args, format);
    uint32_t result = ReportV(msg, true, format, args);
    va_end(args);
    return result;
}

// A string literal selects this overload, and the copy keeps the parser from writing into constant
// memory.
uint32_t CQelLog::QelReportLog(uint32_t flags, const char* format, ...) {
    CQelLogMessage msg(flags & ~kLogFlagResourceText, 0);
    va_list args;
    va_start(args, format);
    uint32_t result = ReportCopyV(msg, true, format, args);
    va_end(args);
    return result;
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id) {
    CQelLogMessage msg(flags, id);
    return QelLogMessage(msg);
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, int32_t a) {
    // The parameter types already say what is added, so these forms need no format text and no
    // parsing.
    return ReportValues(flags, id, {a});
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, int32_t a, int32_t b) {
    return ReportValues(flags, id, {a, b});
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, int32_t a, int32_t b, int32_t c) {
    return ReportValues(flags, id, {a, b, c});
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, double a) {
    return ReportValues(flags, id, {a});
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, double a, double b) {
    return ReportValues(flags, id, {a, b});
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, double a, double b, double c) {
    return ReportValues(flags, id, {a, b, c});
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, long a) {
    return QelReportLog(flags, id, static_cast<int32_t>(a));
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, long a, long b) {
    return QelReportLog(flags, id, static_cast<int32_t>(a), static_cast<int32_t>(b));
}

uint32_t CQelLog::QelReportLog(uint32_t flags, uint32_t id, long a, long b, long c) {
    return QelReportLog(flags, id, static_cast<int32_t>(a), static_cast<int32_t>(b),
                        static_cast<int32_t>(c));
}
