#include "log_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

namespace oxqel::tool {

namespace {

class LogFollower {
public:
    LogFollower(const Output& out, const LogOptions& options) : out_(out), options_(options) {}
    ~LogFollower() {
        if (fd_ >= 0) close(fd_);
    }

    // Opens the file and shows its last lines; false after reporting why not.
    bool Start(int* exitCode) {
        if (!Open()) {
            *exitCode = out_.Fail("log: cannot open " + options_.file, std::strerror(errno));
            return false;
        }
        std::deque<std::string> last;
        ReadNew([&](const std::string& line) {
            last.push_back(line);
            if (last.size() > options_.lines) last.pop_front();
        });
        for (const std::string& line : last) Emit(line);
        return true;
    }

    // Takes what was appended; true when the count is reached.
    bool Update() {
        struct stat now {};
        const bool replaced = stat(options_.file.c_str(), &now) == 0 &&
                              (fd_ < 0 || now.st_ino != inode_ || now.st_dev != device_);
        if (replaced) {
            if (fd_ >= 0) {
                Drain();  // the rest of the old file first, then the new one from its start
                close(fd_);
                fd_ = -1;
            }
            partial_.clear();
            (void)Open();
        }
        if (fd_ >= 0) Drain();
        return Done();
    }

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
        inode_ = st.st_ino;
        device_ = st.st_dev;
        offset_ = 0;
        return true;
    }

    void Drain() {
        ReadNew([&](const std::string& line) {
            if (!Done()) {
                Emit(line);
                ++shown_;
            }
        });
    }

    template <typename Take>
    void ReadNew(Take take) {
        struct stat st {};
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
            while ((end = partial_.find('\n', start)) != std::string::npos) {
                take(partial_.substr(start, end - start));
                start = end + 1;
            }
            partial_.erase(0, start);
        }
    }

    void Emit(const std::string& line) const {
        if (!out_.Json()) {
            out_.Line(line);
            return;
        }
        // A logger writing JSON lines is passed on as it is; plain lines are wrapped.
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        out_.Print(parsed.is_object() ? parsed : nlohmann::json{{"line", line}});
    }

    const Output& out_;
    const LogOptions& options_;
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
    if (folder.empty()) folder = ".";
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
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
        char events[4096];
        (void)!read(watch, events, sizeof events);
        if (follower.Update()) break;
    }
    close(watch);
    return result;
}

}  // namespace oxqel::tool
