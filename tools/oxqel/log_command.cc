/*
 * Shows the end of a log file and then follows it by name through appends, truncation and
 * replacement. LogFollower holds the open file, the offset read so far and the unfinished last
 * line; Start must succeed before Update is called. Both read through ReadNew, which cuts the
 * bytes into lines, and pass them by Shown, which asks KindOfLine, on to Emit. LogCommand watches
 * the folder with inotify and calls Update on each wake-up, until the stop descriptor is readable
 * or the count is reached.
 */
#include "log_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "oxqel/internal/log_kind.h"

namespace oxqel::cli {

namespace {

// The kind of the log message a line of the logger holds; nullopt for the logger's own lines
// and anything else. Text lines name it after the bracket that ends their device and source
// ("] error: "; in lines of earlier loggers the flags, "] 0x14: "); JSON lines in "kind" (or
// earlier in "flags").
std::optional<LogKind> KindOfLine(const std::string& line) {
    if (!line.empty() && line[0] == '{') {
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object
        // and so ends as nullopt below.
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("text")) return std::nullopt;
        if (j.contains("kind") && j["kind"].is_string())
            return LogKindFromName(j["kind"].get<std::string>());
        if (j.contains("flags") && j["flags"].is_number_unsigned())
            return LogKindOf(j["flags"].get<uint32_t>());
        return std::nullopt;
    }
    // In "[PLC 851] 0x14: hi" the bracket closes at 8, the word starts at 10 and the colon is at
    // 14, leaving "0x14", which is read as flags 20.
    const size_t open = line.find('[');
    const size_t close = open == std::string::npos ? open : line.find("] ", open);
    if (close == std::string::npos) return std::nullopt;
    const size_t start = close + 2, colon = line.find(": ", start);
    if (colon == std::string::npos) return std::nullopt;
    const std::string word = line.substr(start, colon - start);
    // At most ten characters means at most eight hex digits, so stoul neither throws nor exceeds
    // 32 bits.
    if (word.size() > 2 && word.compare(0, 2, "0x") == 0 && word.size() <= 10 &&
        word.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        return LogKindOf(static_cast<uint32_t>(std::stoul(word.substr(2), nullptr, 16)));
    }
    return LogKindFromName(word);
}

class LogFollower {
public:
    // Keeps references to out and options, so both must outlive the follower.
    LogFollower(const Output& out, const LogOptions& options)
        : out_(out), options_(options), level_(LogKindFromName(options.level)) {}
    ~LogFollower() {
        if (fd_ >= 0) close(fd_);
    }

    // Opens the file and shows its last lines; false after reporting why not.
    bool Start(int* exitCode) {
        if (!Open()) {
            *exitCode = out_.Fail("log: cannot open " + options_.file, std::strerror(errno));
            return false;
        }
        // The whole file is read, but no more than the wanted number of lines is kept. Lines are
        // filtered before they are counted, so 10 means ten lines that pass the level. They do not
        // add to shown_, as --count is for new lines only.
        std::deque<std::string> last;
        ReadNew([&](const std::string& line) {
            if (!Shown(line)) return;
            last.push_back(line);
            if (last.size() > options_.lines) last.pop_front();
        });
        for (const std::string& line : last) Emit(line);
        return true;
    }

    // Takes what was appended; true when the count is reached.
    bool Update() {
        struct stat now {};
        // While the name is missing, as between a rename and the new file, stat fails and the old
        // descriptor is read on. With no file open, any file found under the name counts as new,
        // so a failed Open is tried again at the next update.
        const bool replaced = stat(options_.file.c_str(), &now) == 0 &&
                              (fd_ < 0 || now.st_ino != inode_ || now.st_dev != device_);
        if (replaced) {
            if (fd_ >= 0) {
                Drain();  // the rest of the old file first, then the new one from its start
                close(fd_);
                fd_ = -1;
            }
            // An unfinished line of the old file must not be joined to the first line of the new
            // one.
            partial_.clear();
            (void)Open();
        }
        if (fd_ >= 0) Drain();
        return Done();
    }

    // A count of 0 is reached at once, so the command then ends after the last lines.
    bool Done() const { return options_.count && shown_ >= *options_.count; }

private:
    bool Open() {
        fd_ = open(options_.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) != 0) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) return false;
        // Inode and device together identify the file, whatever its name becomes.
        inode_ = st.st_ino;
        device_ = st.st_dev;
        offset_ = 0;
        return true;
    }

    void Drain() {
        ReadNew([&](const std::string& line) {
            // One read can bring more lines than the count still allows; the surplus is taken in
            // but not shown.
            if (!Done() && Shown(line)) {
                Emit(line);
                ++shown_;
            }
        });
    }

    template <typename Take>
    void ReadNew(Take take) {
        struct stat st {};
        // Having read 5000 bytes and finding 200, it starts again at 0; otherwise pread would find
        // nothing until the file had grown past 5000.
        if (fstat(fd_, &st) == 0 && st.st_size < offset_) {  // cut (copy-truncate rotation)
            offset_ = 0;
            partial_.clear();
        }
        char buffer[65536];
        ssize_t n;
        while ((n = pread(fd_, buffer, sizeof buffer, offset_)) > 0) {
            offset_ += n;
            partial_.append(buffer, static_cast<size_t>(n));
            size_t start = 0, end;
            // Text after the last newline waits in partial_: "ab" and later "c\nd" give the line
            // "abc" and keep "d".
            while ((end = partial_.find('\n', start)) != std::string::npos) {
                take(partial_.substr(start, end - start));
                start = end + 1;
            }
            partial_.erase(0, start);
        }
    }

    // Whether a line passes the level: a log message of that kind or worse, or any other line.
    bool Shown(const std::string& line) const {
        if (!level_) return true;
        const std::optional<LogKind> kind = KindOfLine(line);
        // Relies on the LogKind values rising with severity: at level warning an error passes and
        // a message does not.
        return !kind || *kind >= *level_;
    }

    void Emit(const std::string& line) const {
        if (!out_.Json()) {
            out_.Line(line);
            return;
        }
        // A logger writing JSON lines is passed on as it is; plain lines are wrapped.
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        // A line such as "42" is valid JSON but no object, so it is wrapped too and every document
        // printed is an object.
        out_.Print(parsed.is_object() ? parsed : nlohmann::json{{"line", line}});
    }

    const Output& out_;
    const LogOptions& options_;
    const std::optional<LogKind> level_;
    int fd_ = -1;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    off_t offset_ = 0;
    std::string partial_;
    unsigned shown_ = 0;
};

}  // namespace

int LogCommand(const Output& out, const LogOptions& options, int stopFd) {
    LogFollower follower(out, options);
    int exitCode = kExitOk;
    if (!follower.Start(&exitCode)) return exitCode;
    if (!options.follow || follower.Done()) return kExitOk;

    // The folder is watched, so that a new file of the same name is seen.
    std::filesystem::path folder = std::filesystem::path(options.file).parent_path();
    // A bare file name has no parent path, and inotify needs a folder to watch.
    if (folder.empty()) folder = ".";
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(),
                                       IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        // Saved because close may change errno before it is reported.
        const int e = errno;
        if (watch >= 0) close(watch);
        return out.Fail("log: cannot watch " + folder.string(), std::strerror(e));
    }
    pollfd fds[2] = {{watch, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int result = kExitOk;
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            result = out.Fail("log: waiting for lines", std::strerror(errno));
            break;
        }
        if (fds[1].revents) break;
        // The events are read only to empty the queue, or poll would return at once again. Their
        // content does not matter: changes to other files in the folder wake the loop too, and
        // Update looks at the file itself.
        char events[4096];
        (void)!read(watch, events, sizeof events);
        if (follower.Update()) break;
    }
    close(watch);
    return result;
}

void AddLogCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        LogOptions log;
        bool noFollow = false;
        unsigned count = 0;
    };
    auto options = std::make_shared<Options>();
    auto* log = app.add_subcommand(
        "log", "The logger's last lines, then each new one until --count or Ctrl-C");
    log->add_option("FILE", options->log.file, "The file oxlogger writes")->required();
    log->add_option("-n,--lines", options->log.lines, "Lines to show from the end first")
        ->capture_default_str();
    log->add_flag("--no-follow", options->noFollow, "Show the last lines and end");
    auto* count = log->add_option("--count", options->count, "Stop after N new lines");
    log->add_option("--level", options->log.level,
                    "Only log messages of this kind or worse (the logger's own lines always): "
                    "message, warning, error")
        ->check(CLI::IsMember({"message", "warning", "error"}));
    log->callback([&chosen, options, count] {
        options->log.follow = !options->noFollow;
        // count() tells how often the option was given, so --count 0 differs from no --count.
        if (count->count()) options->log.count = options->count;
        // Makes main block the signals and pass their descriptor as stopFd.
        chosen.needsStop = true;
        chosen.local = [options](const Output& o, int stopFd) {
            return LogCommand(o, options->log, stopFd);
        };
    });
}

}  // namespace oxqel::cli
