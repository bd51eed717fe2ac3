// Log messages for the runtime's logger: a fixed 48-byte header (time stamp, flags, name of the
// sending device, message id) followed by typed, encoded arguments. The text of a report is never
// formatted here: the message id names a string resource of the receiver, or the format text
// travels as the first argument.
//
// CQelLogMessage builds one message in a fixed buffer inside the object; nothing is allocated.
// CQelLog is the base of everything that reports: its QelReportLog forms build a message in their
// own frame and hand it to the virtual QelLogMessage, which a sending class overrides. Neither
// class has shared state; a message belongs to one thread at a time.
#pragma once

#include <oxqel/export.h>
#include <oxqel/services.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The first 48 bytes of a log message, little-endian and packed. Its first 24 bytes have the
// shape of a notification stream with one block of one item; blockCount, itemCount and handle
// stay 0 and cbArgs stands where the item's size would.
struct __attribute__((packed)) QelLogHeader {
    uint32_t blockCount;
    int64_t timeStamp;  // 100-nanosecond intervals since 1 January 1601, universal time
    uint32_t itemCount;
    uint32_t handle;
    uint32_t cbArgs;  // argument bytes after the header
    uint32_t logFlags;
    char deviceName[16];  // zero-padded; a 16-character name has no terminating zero
    uint32_t messageId;   // a string resource of the receiver; 0 when the format text is argument 1
};
static_assert(sizeof(QelLogHeader) == 48);
static_assert(offsetof(QelLogHeader, timeStamp) == 4 && offsetof(QelLogHeader, cbArgs) == 20 &&
              offsetof(QelLogHeader, logFlags) == 24 && offsetof(QelLogHeader, deviceName) == 28 &&
              offsetof(QelLogHeader, messageId) == 44);

namespace oxqel {

inline constexpr size_t kLogMessageBufferSize = 304;  // header and a 256-byte argument area
inline constexpr size_t kLogArgsMax = 254;            // argument bytes one message can hold
inline constexpr size_t kLogFormatStringSize = 33;    // 16 two-character tags and a zero
inline constexpr size_t kLogArgTypesMax = 20;         // entries of an argument type list
inline constexpr size_t kLogFormatTextMax = 256;      // longest format text a report takes
// Cleared by the report form that sends its format text as the first argument.
inline constexpr uint32_t kLogFlagResourceText = 0x40;

}  // namespace oxqel

// One log message in a fixed 304-byte buffer, with a short format string that records the tag of
// every tagged argument ("%d", "%s", ...). Arguments take at most 254 bytes, so the bytes after
// the last argument are always zero and the terminator byte is always sent.
class OXQEL_API CQelLogMessage {
public:
    CQelLogMessage();
    CQelLogMessage(uint32_t flags, uint32_t id);
    // Copies carry the buffer, the format string and the positions, rebased onto their own buffer.
    CQelLogMessage(const CQelLogMessage& other);
    CQelLogMessage& operator=(const CQelLogMessage& other);

    // Each Add appends one argument and returns true, or returns false and changes nothing when
    // it does not fit (or its pointer is null where one is needed).
    bool Add(char c);                          // 1 byte, tag "%c"
    bool Add(unsigned char n, const void* p);  // blob: the length n, then n bytes; tag "%q"
    bool Add(int v);                           // 32-bit integer, tag "%d"
    bool Add(long v);                          // 64-bit integer (long is 64 bits here), tag "%p"
    bool Add(long long v);                     // 64-bit integer, tag "%p"
    bool Add(double v);                        // IEEE 754 double, tag "%f"
    bool Add(const char* s);                   // the characters and their zero, tag "%s"
    // Untagged adds for argument lists formatted locally; they leave the format string alone.
    bool Add(const void* p);              // the pointer value, 8 bytes on this platform
    bool Add(const void* p, uint32_t n);  // n bytes copied unchanged

    QelLogHeader* GetQelLogHeader();
    const QelLogHeader* GetQelLogHeader() const;
    operator QelNotificationStream&();
    operator QelNotificationStream*();
    uint8_t* GetDataAddr();  // start of the argument area
    uint8_t* GetDataPtr();   // the same address, from the buffer's layout
    // Bytes to send: header, arguments and the terminator byte.
    unsigned int GetDataSize() const;
    const char* GetFormatString() const;

    // False, and the field unchanged, for a null name or one longer than 16 characters.
    bool SetDeviceName(const char* name);
    void SetTimeStamp(int64_t time);

private:
    size_t FormatLength() const;
    bool Fits(size_t bytes, size_t formatRoom) const;
    void Append(const void* bytes, size_t n, const char* tag);
    void Rebase(const CQelLogMessage& other);

    uint8_t buffer_[oxqel::kLogMessageBufferSize];
    uint8_t* pos_;    // where the next argument goes
    uint8_t* data_;   // the argument area
    uint8_t* limit_;  // the buffer's last byte
    char format_[oxqel::kLogFormatStringSize];
};

// Base of everything that reports to the logger. The QelReportLog forms return 0 or a code:
// 0x70B for a null format text, one longer than 256 characters or a conversion they do not take;
// 0x70A when an argument does not fit (more than 254 bytes, more than 16 tagged arguments);
// otherwise the result of QelLogMessage. Format texts are printf-style; each conversion takes
// its value from the variable arguments: integers, characters and pointers as 32-bit integers
// (a pointer keeps its low 32 bits), floating values as doubles, %ll conversions as 64-bit
// integers, %s and %a as zero-terminated 8-bit strings. A writable format text has each %a
// rewritten to %s in place; a constant one is read from a copy.
class OXQEL_API CQelLog {
public:
    virtual ~CQelLog();

    // Appends to msg what it already holds; the two numbers are not used.
    uint32_t QelReportLog(CQelLogMessage& msg, uint32_t, uint32_t, char* format, ...);
    uint32_t QelReportLog(CQelLogMessage& msg, uint32_t, uint32_t, const char* format, ...);
    // A new message (flags, id) with the arguments of format.
    uint32_t QelReportLog(uint32_t flags, uint32_t id, char* format, ...);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, const char* format, ...);
    // A new message (flags without 0x40, id 0): the format text itself, then its arguments.
    uint32_t QelReportLog(uint32_t flags, char* format, ...);
    uint32_t QelReportLog(uint32_t flags, const char* format, ...);
    // A new message (flags, id) with no arguments, or with 32-bit integers or doubles. Write an
    // id of zero as 0u here: a plain 0 also reads as a null format text.
    uint32_t QelReportLog(uint32_t flags, uint32_t id);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, int32_t a);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, int32_t a, int32_t b);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, int32_t a, int32_t b, int32_t c);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, double a);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, double a, double b);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, double a, double b, double c);
    // The integer forms for C++ long values, which would otherwise fit the int32_t and the
    // double forms equally: each value is sent as a 32-bit integer, its low 32 bits.
    uint32_t QelReportLog(uint32_t flags, uint32_t id, long a);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, long a, long b);
    uint32_t QelReportLog(uint32_t flags, uint32_t id, long a, long b, long c);

protected:
    // Delivers a built message, which lives only until this returns. The base sends nothing and
    // returns 0x701 (service not supported).
    virtual uint32_t QelLogMessage(CQelLogMessage& msg);
    // The name that sending classes put into deviceName; the base answers "Unknown Device".
    virtual const char* QelGetDeviceName();

    // Records one type character per argument that the first length characters of format
    // consume, at most 20 (types holds 20 entries), and rewrites each %a to %s. Returns 0, or
    // 0x70B for a conversion it does not take or a text that ends inside a conversion.
    static uint32_t ParseFormatString(char* format, unsigned int length, char* types,
                                      uint32_t& count);
    // Takes count values from args as types says and appends them to msg. Returns 0; 0x70B for an
    // unknown entry (or count above 20); 0x70A when msg refuses a value. Nothing is undone.
    static uint32_t AddArgsToLogMsg(const char* types, CQelLogMessage& msg, va_list args,
                                    uint32_t count);

private:
    uint32_t ReportV(CQelLogMessage& msg, bool formatFirst, char* format, va_list args);
    uint32_t ReportCopyV(CQelLogMessage& msg, bool formatFirst, const char* format, va_list args);
    // A new message (flags, id) holding values, delivered.
    template <typename T>
    uint32_t ReportValues(uint32_t flags, uint32_t id, std::initializer_list<T> values);
};
