// Taking a received log message apart: every length is checked against the bytes received
// before the part it announces is read.
#include "log_record.h"

#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/log_string.h>
#include <oxqel/texts.h>

#include <cstring>

#include "oxqel/internal/oem_text.h"
#include "oxqel/internal/system_error.h"

namespace oxqel::logger {
namespace {

constexpr size_t kHeaderSize = sizeof(QelLogHeader);

// The parser of the library's reports, for the arguments a format takes.
class FormatParser : public CQelLog {
public:
    // Works on a copy because the parser takes a writable buffer. types must have room for
    // kLogArgTypesMax entries, as the caller's array has; a result other than 0 means the format
    // was not parsed.
    static uint32_t Parse(const std::string& format, char* types, uint32_t& count) {
        std::string copy = format;
        return ParseFormatString(copy.data(), static_cast<unsigned int>(copy.size()), types, count);
    }
};

// Two lower-case digits a byte with spaces between: the bytes 10 and 255 give "0a ff", and no
// bytes give an empty string.
std::string Hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string ResultText(uint32_t code) { return QelGetResultText(code).GetString(); }

// Formats record.text from format and the argument bytes and decodes the arguments; false,
// with record.problem set, when they do not fit each other.
bool FormatArguments(LogRecord& record, const std::string& format, const char* args, size_t size,
                     const std::string& whose) {
    CQelLogString text;
    // Formatting comes first because its error is the test of whether the arguments fit; the
    // decoding below relies on that and ignores its own result.
    if (uint32_t err = text.Format(format.c_str(), args, static_cast<uint32_t>(size))) {
        record.problem = whose + " does not fit the arguments: " + ResultText(err);
        return false;
    }
    record.text.assign(text.GetString(), static_cast<size_t>(text.GetLength()));
    char types[oxqel::kLogArgTypesMax];
    uint32_t count = 0;
    // The text is already complete here, so a format that cannot be listed costs the record its
    // separate arguments but does not make the message malformed.
    if (FormatParser::Parse(format, types, count) != 0) return true;
    (void)oxqel::DecodeLogArgs(
        types, count, args, size, [&](const oxqel::LogArgValue& v) -> uint32_t {
            LogArgument a{v.kind, v.entry};
            // Filled whatever the kind is; kind tells a reader of the record which of integer,
            // real and bytes holds the value.
            a.integer = v.kind == oxqel::LogArgValue::Kind::kInt64 ? v.int64 : v.int32;
            a.real = v.real;
            a.bytes = v.entry == 'a' ? oxqel::OemToAnsi(v.bytes) : std::string(v.bytes);
            record.args.push_back(std::move(a));
            return 0;
        });
    return true;
}

}  // namespace

// Fills the record as it goes and returns at the first thing that is wrong, with problem set. A
// message refused after the header was read therefore still carries its device, id, flags and
// time. The order of the checks matters: each one makes the reads after it stay within length.
LogRecord LogDecoder::Decode(const std::string& source, const uint8_t* message,
                             size_t length) const {
    LogRecord record;
    record.source = source;
    record.length = length;
    // The smallest message has no arguments: 48 bytes of header and the terminator, 49 in all.
    // Below that the header fields must not be loaded.
    if (length < kHeaderSize + 1) {
        record.problem = "shorter than a log message: a header and its terminator take " +
                         std::to_string(kHeaderSize + 1) + " bytes";
        return record;
    }
    const uint32_t blockCount = oxqel::le::Load32(message + offsetof(QelLogHeader, blockCount));
    const uint32_t cbArgs = oxqel::le::Load32(message + offsetof(QelLogHeader, cbArgs));
    record.timeStamp =
        static_cast<int64_t>(oxqel::le::Load64(message + offsetof(QelLogHeader, timeStamp)));
    record.flags = oxqel::le::Load32(message + offsetof(QelLogHeader, logFlags));
    record.id = oxqel::le::Load32(message + offsetof(QelLogHeader, messageId));
    const auto* name = reinterpret_cast<const char*>(message + offsetof(QelLogHeader, deviceName));
    // A name that fills the whole field has no terminating 0, so the search stops at the field's
    // size.
    record.device.assign(name, strnlen(name, sizeof(QelLogHeader::deviceName)));
    if (blockCount != 0) {
        record.problem = "a notification stream of " + std::to_string(blockCount) +
                         " blocks, not a log message (its block count must be 0)";
        return record;
    }
    // Added in 64 bits because cbArgs comes from the sender: in 32 bits 4294967295 + 49 would wrap
    // to 48 and could pass for a small length. With 12 argument bytes the length must be 61. From
    // here on cbArgs can be relied on as the bound of the arguments.
    if (uint64_t{cbArgs} + kHeaderSize + 1 != length) {
        record.problem = "its " + std::to_string(cbArgs) + " argument bytes do not add up to its " +
                         std::to_string(length) + " bytes (header 48, terminator 1)";
        return record;
    }
    if (message[length - 1] != 0) {
        record.problem = "its last byte is not the terminating 0";
        return record;
    }
    const auto* args = reinterpret_cast<const char*>(message + kHeaderSize);
    if (record.id == 0) {
        // The format text travels as the first argument.
        const size_t formatLength = strnlen(args, cbArgs);
        // strnlen gives cbArgs when it finds no 0. The message's own terminator lies just past the
        // arguments and does not count as the format's end, so a message with id 0 and no
        // arguments ends here too.
        if (formatLength == cbArgs) {
            record.problem = "message id 0, but no format text ends within its arguments";
            return record;
        }
        const std::string format(args, formatLength);
        // The arguments start after the format's own 0. With the format "x=%d" and cbArgs 9, they
        // start at offset 5 and 9 - 4 - 1 = 4 bytes are left for the integer.
        FormatArguments(record, format, args + formatLength + 1, cbArgs - formatLength - 1,
                        "the format text");
        return record;
    }
    const std::string hex = Hex(message + kHeaderSize, cbArgs);
    // Without a module nothing says how the arguments are laid out, so they are kept as
    // hexadecimal beside the bare id.
    if (module_.empty()) {
        record.text = "message id " + std::to_string(record.id);
        record.argBytes = hex;
        return record;
    }
    CQelLogString loaded;
    // The string is looked up by the id in this header; the other fields stay zero.
    QelLogHeader header{};
    header.messageId = record.id;
    // An unreadable module is no fault of the message: the reason goes into text and problem stays
    // empty, so the line is not logged as a warning.
    if (uint32_t err = loaded.LoadStringA(module_.c_str(), header)) {
        record.text = "message id " + std::to_string(record.id) + " (the module " + module_ +
                      " cannot be read: " + oxqel::SystemErrorText(err) + ")";
        record.argBytes = hex;
        return record;
    }
    FormatArguments(record, loaded.GetString(), args, cbArgs,
                    "the text of message id " + std::to_string(record.id));
    return record;
}

}  // namespace oxqel::logger
