// Writing lines: one write per line, so lines of concurrent writers of an appended file never
// interleave.
#include "log_output.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "oxqel/internal/clock.h"
#include "oxqel/internal/system_error.h"

namespace oxqel::logger {
namespace {

// Both Open and Reopen come through here. O_CREAT is what gives a rotated log its new file once
// the old one was renamed, and O_APPEND puts each write at the file's current end, even when
// another process has added to it in between.
int OpenForAppending(const std::string& file) {
    return open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

int64_t Now() { return oxqel::DefaultClock().Now100ns(); }

}  // namespace

bool LogOutput::Open(Kind kind, const std::string& file, LineFormat format, std::string* why) {
    kind_ = kind;
    format_ = format;
    file_ = file;
    if (kind == Kind::kFile) {
        fd_ = OpenForAppending(file);
        if (fd_ < 0) {
            *why = oxqel::SystemErrorText(oxqel::LastSystemError());
            return false;
        }
    } else if (kind == Kind::kSyslog) {
        openlog("oxlogger", LOG_PID, LOG_DAEMON);
    }
    return true;
}

LogOutput::~LogOutput() {
    // Standard output is left open: for it fd_ keeps its initial 1, which this object did not
    // open.
    if (kind_ == Kind::kFile && fd_ >= 0) close(fd_);
    if (kind_ == Kind::kSyslog) closelog();
}

void LogOutput::Record(const LogRecord& record) {
    // The priority matters for the system log only; the other outputs ignore it.
    Write(RecordLine(record, format_, Now()), record.problem.empty() ? LOG_INFO : LOG_WARNING);
}

void LogOutput::News(const std::string& news) { Write(NewsLine(news, format_, Now()), LOG_NOTICE); }

void LogOutput::Lost(uint64_t lost) {
    if (lost > 0) Write(LostLine(lost, format_, Now()), LOG_WARNING);
}

void LogOutput::Write(const std::string& line, int priority) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind_ == Kind::kSyslog) {
        // The line holds text from received messages, so it is passed as an argument: a % in it
        // must not be read as a conversion.
        syslog(priority, "%s", line.c_str());
        return;
    }
    // The newline is joined on before writing, as a second write for it could let another writer's
    // line in between.
    const std::string whole = line + "\n";
    size_t done = 0;
    // A short write goes on from where it stopped: if 30 of 80 bytes were taken, the next write
    // offers the remaining 50.
    while (done < whole.size()) {
        const ssize_t n = write(fd_, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk or a closed pipe loses the line, not the logger
        done += static_cast<size_t>(n);
    }
}

bool LogOutput::Reopen(std::string* why) {
    if (kind_ != Kind::kFile) return true;
    // Opened before the lock is taken, so a slow open holds up no writer and a failed one leaves
    // fd_ as it was.
    const int fresh = OpenForAppending(file_);
    if (fresh < 0) {
        *why = oxqel::SystemErrorText(oxqel::LastSystemError());
        return false;
    }
    // Write uses fd_ under the same lock, so no line can go to the descriptor between its closing
    // and its replacement.
    std::lock_guard<std::mutex> lock(mutex_);
    close(fd_);
    fd_ = fresh;
    return true;
}

}  // namespace oxqel::logger
