// A received log message, taken apart and turned into text: the header's fields, the text from
// the format that travels as the first argument or from the message id's string in the
// configured module, and the arguments as the format's conversions read them. A message whose
// lengths or arguments do not add up is kept as a record of what is wrong with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oxqel/internal/log_string_args.h"

namespace oxqel::logger {

struct LogArgument {
    oxqel::LogArgValue::Kind kind;
    char entry;           // the conversion's entry: 'd', 'f', 'L', 's', 'q', ...
    int64_t integer = 0;  // 32- and 64-bit integers
    double real = 0;
    std::string bytes;  // a string (converted from OEM text for %a) or a blob's bytes
};

// The local process that holds the port a message came from.
struct SenderProcess {
    uint32_t pid = 0;
    std::string program;  // empty when it cannot be read
};

struct LogRecord {
    std::string source;                    // the sender's address, "net id:port"
    bool local = false;                    // the source is a port of this node's router
    std::optional<SenderProcess> process;  // of a local source, when the router lists its port
    size_t length = 0;                     // bytes of the log message received
    int64_t timeStamp = 0;
    uint32_t flags = 0;
    std::string device;
    uint32_t id = 0;
    std::string text;
    std::vector<LogArgument> args;  // when a format said what the arguments are
    std::string argBytes;           // otherwise the argument bytes in hexadecimal
    std::string problem;            // not empty: the message is malformed, and why
};

class LogDecoder {
public:
    // module: the file whose string table holds the texts of message ids; empty for none.
    explicit LogDecoder(std::string module) : module_(std::move(module)) {}

    // The record of the length bytes of a log message from source. Reads nothing beyond them.
    LogRecord Decode(const std::string& source, const uint8_t* message, size_t length) const;

private:
    std::string module_;
};

}  // namespace oxqel::logger
