// Where oxlogger's lines go: standard output, a file (appended to, reopened on request so that
// a rotated file is let go), or the system log. Safe for use from several threads: the receive
// thread writes records, the main thread news and reopening.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "log_line.h"
#include "log_record.h"

namespace oxqel::logger {

class LogOutput {
public:
    enum class Kind { kStdout, kFile, kSyslog };

    // Opens the output; false with *why set when the file cannot be opened.
    bool Open(Kind kind, const std::string& file, LineFormat format, std::string* why);
    ~LogOutput();

    void Record(const LogRecord& record);
    void News(const std::string& news);
    // That lost messages were refused to the logger's port; nothing when lost is 0.
    void Lost(uint64_t lost);
    // Reopens the file by its name (after it was moved away); the old one stays in use when
    // that fails. Does nothing for the other outputs. False with *why set on failure.
    bool Reopen(std::string* why);

    Kind OutputKind() const { return kind_; }
    const std::string& File() const { return file_; }

private:
    void Write(const std::string& line, int priority);

    std::mutex mutex_;
    Kind kind_ = Kind::kStdout;
    LineFormat format_ = LineFormat::kText;
    std::string file_;
    int fd_ = 1;  // guarded by mutex_
};

}  // namespace oxqel::logger
