// Log strings: the receiving side of a log message. CQelLogString turns a message back into
// readable text: it fetches the format text of a message id from the string table of a module
// (LoadStringA), formats a format text with the message's encoded arguments (Format) and renders
// a time stamp as local date and time (TimeToString). It is a CStringA holding the text built so
// far, and a CQelLog only to reuse its format parser: it never sends anything (QelLogMessage
// answers 0x701).
//
// Formatting reads the arguments as the conversions of the format text say (the types of
// <oxqel/log.h>): 32-bit integers, doubles, 64-bit integers for %ll conversions, strings with
// their zero, blobs (%q, %Q) shown as 8 or 16 hexadecimal digits for 4 or 8 bytes and as an empty
// text otherwise. %a strings are converted from the OEM character set (code page 437) into the
// process's 8-bit character set. %p and %P show the 32-bit value as eight hexadecimal digits.
// Widths and precisions above 512 are taken as 512.
//
// Module string tables are read from the file as data; nothing of the module is loaded or run.
// The edition is the user's language (German when LC_ALL, else LC_MESSAGES, else LANG names
// German), falling back to the English one. docs/logger.md tells how a module gets its table.
//
// Threading: a CQelLogString belongs to one thread at a time; the caller's format text and
// argument bytes are only read.
#pragma once

#include <oxqel/export.h>
#include <oxqel/log.h>
#include <oxqel/strings.h>

#include <cstddef>
#include <cstdint>

class OXQEL_API CQelLogString : public CQelLog, public CStringA {
public:
    CQelLogString() = default;
    CQelLogString(const CQelLogString&) = default;
    CQelLogString(CQelLogString&&) = default;
    CQelLogString& operator=(const CQelLogString&) = default;
    CQelLogString& operator=(CQelLogString&&) = default;
    ~CQelLogString() override;

    // Replaces the text with format formatted with the arguments encoded at args, which must hold
    // every argument the format takes (a message built by this library does). On any failure the
    // text stays as it was. For received bytes use the form with a size.
    void Format(const char* format, char* args);
    // The same, reading at most size bytes at args. Returns 0, or, with the text unchanged:
    // 0x70B for a null format, one of 256 or more characters or with a conversion the parser
    // refuses; 0x70A for more values than one message holds; 0x705 when the arguments the
    // format takes run past size bytes (a string without its zero included).
    uint32_t Format(const char* format, const char* args, uint32_t size);

    // Appends the text of header.messageId from the string table of module: the edition of the
    // user's language, else the English one; for an id the table lacks, "Resource ID <id> not
    // found in module <module>!". Texts are cut to 255 characters. A module that cannot be
    // opened is looked for, when its name has a folder part (after the last '\' or '/'), by its
    // file name along the library search path (LD_LIBRARY_PATH, then the system's library
    // folders). Returns 0, or the system's error number of opening module (ENOENT, EACCES,
    // ENOEXEC for a file that is neither an ELF object nor a string table, EINVAL for a null
    // module), the text unchanged.
    uint32_t LoadStringA(const char* module, const QelLogHeader& header);

    // Replaces the text with the local date and time of time (100 ns units since 1601, UTC) by
    // the machine's time-zone rules (TZ, else /etc/localtime), in the date and time formats of
    // the user's locale (LC_ALL, LC_TIME, LANG): "<date> <time> <milliseconds, 3 digits> ms".
    void TimeToString(int64_t time);

    // Bytes of the text area that AddArgsWithConvert writes into: 17 per argument for the texts
    // of blobs, and room for every %a string converted.
    static constexpr size_t kTextAreaSize =
        oxqel::kLogArgTypesMax * 17 + 4 * oxqel::kLogArgsMax + oxqel::kLogArgTypesMax;

protected:
    // Decodes count arguments from args as types says (the entries of ParseFormatString) and
    // appends the values to list for formatting: 32-bit integers, doubles and 64-bit integers as
    // themselves, strings as pointers into args, blobs and %a strings as pointers to their texts
    // in textArea (kTextAreaSize bytes). Returns 0; 0x70B for an entry it does not take; 0x70A
    // when list refuses a value (more than 16 numbers) or textArea is full. The sized form also
    // answers 0x705 when an argument runs past size bytes.
    uint32_t AddArgsWithConvert(const char* types, CQelLogMessage& list, char* args, uint32_t count,
                                char* textArea);
    uint32_t AddArgsWithConvert(const char* types, CQelLogMessage& list, const char* args,
                                uint32_t size, uint32_t count, char* textArea);

private:
    uint32_t FormatWithin(const char* format, const char* args, size_t size);
    uint32_t AddArgs(const char* types, CQelLogMessage& list, const char* args, size_t size,
                     uint32_t count, char* textArea);
};
