/*
 * Turns Linux calls for sockets, epoll, signals, files and processes into the few operations the
 * router needs. A listening socket yields accepted connections with their peer's credentials, the
 * poller tells which are ready, and single sends and receives move what they can without waiting.
 * The waiting variants count down to a deadline on the monotonic clock. Detaching and reporting
 * readiness share one pipe, so the report has an effect only after a detach, and only once.
 */
#include "os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "oxqel/internal/signals.h"

namespace oxqel::router::os {

namespace {

// To be read right after the failing call: a later one, such as close, may overwrite errno.
uint32_t Errno() { return static_cast<uint32_t>(errno); }

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 fail.
    if (path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The write end of the pipe to the waiting parent; -1 when not detached or once readiness was
// reported.
int ReadyPipe = -1;

}  // namespace

bool PrepareDeviceFolder(const std::string& folder, std::string* why) {
    if (mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
        *why = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is refused by the next check.
    if (lstat(folder.c_str(), &st) != 0) {
        *why = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    if (st.st_uid != getuid()) {
        *why = folder + " belongs to another user";
        return false;
    }
    // The umask may have narrowed mkdir's mode, and an existing folder has its own. A mode of
    // 02755 becomes 02770, and 01777 becomes 0770.
    const mode_t wanted = 0770 | (st.st_mode & S_ISGID);
    if ((st.st_mode & 07777) != wanted && chmod(folder.c_str(), wanted) != 0) {
        *why = "cannot set the mode of " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// Why a store file cannot be had, in the words oxreg uses.
std::string FileProblem(const std::string& path, int error) {
    if (error == ENOENT) return "no configuration store at " + path;
    if (error == EACCES || error == EPERM) return path + ": permission denied";
    return path + ": " + std::strerror(error);
}

}  // namespace

bool StoreFileReadable(const std::string& path, std::string* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = FileProblem(path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a file, so not a configuration store";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *why = FileProblem(path, errno);
        return false;
    }
    return true;
}

// A socket file whose listener has ended refuses the connection and so counts as no answer. A
// listener that does answer sees a connection that closes without sending.
bool SocketAnswers(const std::string& path) {
    uint32_t error = 0;
    const int fd = Connect(path, &error);
    if (fd < 0) return false;
    Close(fd);
    return true;
}

int Listen(const std::string& path, uint32_t* error) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return *error = Errno(), -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = Errno(), -1;
    // bind fails on an existing path, so the file goes first, even if a process still listens on
    // it.
    unlink(path.c_str());
    // bind creates the file with 0777 less the umask, hence 0660 from its first moment. The umask
    // belongs to the whole process and is put back at once.
    const mode_t old = umask(0117);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || chmod(path.c_str(), 0660) != 0 || listen(fd, SOMAXCONN) != 0) {
        *error = Errno();
        close(fd);
        return -1;
    }
    // The folder's group is the one the README lets users in by; without a set-group-id bit
    // on the folder the socket would carry this process's group instead.
    // Best effort: a daemon that is not in that group may not give the socket to it.
    const size_t slash = path.rfind('/');
    struct stat folder, socketFile;
    // The folder name keeps its slash, so a socket directly under the root has the folder "/" and
    // not an empty name. A path without a slash skips this step.
    if (slash != std::string::npos && stat(path.substr(0, slash + 1).c_str(), &folder) == 0 &&
        stat(path.c_str(), &socketFile) == 0 && socketFile.st_gid != folder.st_gid) {
        if (chown(path.c_str(), static_cast<uid_t>(-1), folder.st_gid) != 0) {
        }
    }
    return fd;
}

int Accept(int listener, PeerInfo* peer, uint32_t* error) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return *error = Errno(), -1;
    ucred cred{};
    socklen_t size = sizeof cred;
    // The kernel recorded these credentials when the peer connected; the peer does not send them
    // itself.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        *error = Errno();
        close(fd);
        return -1;
    }
    peer->uid = cred.uid;
    peer->gid = cred.gid;
    peer->pid = static_cast<uint32_t>(cred.pid);
    peer->mayControl = cred.uid == 0 || cred.uid == getuid();
    return fd;
}

int OpenSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t soft = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // On refusal the old soft limit goes back into the struct, so the result is what is in
        // force: with 1024 soft and 4096 hard, 4096 on success and 1024 otherwise.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

void ReturnLargeBlocksAtOnce() {
    // A fixed threshold also ends the allocator's habit of raising it after each large free.
    (void)mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void ReturnFreeMemory() { (void)malloc_trim(0); }

int Connect(const std::string& path, uint32_t* error) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return *error = Errno(), -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = Errno(), -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = Errno();
        close(fd);
        return -1;
    }
    return fd;
}

void Close(int fd) {
    if (fd >= 0) close(fd);
}

void Unlink(const std::string& path) { unlink(path.c_str()); }

// MSG_DONTWAIT keeps this from waiting even on a blocking descriptor from Connect, and
// MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal. Fewer bytes than asked may go
// out.
long Send(int fd, const void* data, size_t size, uint32_t* error) {
    const ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) *error = errno == EWOULDBLOCK ? EAGAIN : Errno();
    return n;
}

long Receive(int fd, void* data, size_t size, uint32_t* error) {
    const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0) *error = errno == EWOULDBLOCK ? EAGAIN : Errno();
    return n;
}

bool SendAll(int fd, const void* data, size_t size, int timeoutMs) {
    // Fixed once, so retries do not extend the total wait.
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // A full socket buffer or an interrupted call leads to a wait; other errors end the send.
        // Bytes already sent stay sent, so after false the peer may hold part of the data.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        const uint64_t now = MonotonicMs();
        if (now >= deadline) return false;
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(deadline - now));
    }
    return true;
}

bool WaitReadable(int fd, int timeoutMs) {
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const uint64_t now = MonotonicMs();
        // An interrupted poll goes on with the time left only. Past the deadline it polls with 0,
        // so input already there still counts, even with a time-out of 0.
        const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        const int n = poll(&pfd, 1, left);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

Poller::Poller() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}
Poller::~Poller() {
    if (fd_ >= 0) close(fd_);
}

bool Poller::Add(int fd, void* tag, bool writable) {
    epoll_event ev{};
    // Without EPOLLET the readiness is level-triggered: input left unread is reported again by the
    // next wait.
    ev.events = EPOLLIN | EPOLLRDHUP | (writable ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.ptr = tag;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool Poller::Modify(int fd, void* tag, bool readable, bool writable) {
    epoll_event ev{};
    // The mask and the tag are replaced as a whole, so both directions must be given each time.
    // The kernel reports EPOLLHUP and EPOLLERR even with an empty mask.
    ev.events = (readable ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u) |
                (writable ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.ptr = tag;
    return epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Poller::Remove(int fd) { epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }

int Poller::Wait(Ready* ready, int max, int timeoutMs) {
    epoll_event events[256];
    // Descriptors beyond 256 are not lost: they stay ready for a later call.
    if (max > 256) max = 256;
    const int n = epoll_wait(fd_, events, max, timeoutMs);
    for (int i = 0; i < n; ++i) {
        const uint32_t e = events[i].events;
        ready[i] = {events[i].data.ptr, (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
                    (e & EPOLLOUT) != 0};
    }
    return n;
}

int OpenTerminationSignals() {
    // Unlike send, write has no flag against SIGPIPE; ignored, a reader that is gone shows as
    // EPIPE.
    signal(SIGPIPE, SIG_IGN);
    return BlockedSignalsFd({SIGTERM, SIGINT}, true);
}

void DrainSignal(int fd) {
    signalfd_siginfo info;
    // Ends when a read yields no whole record, so the descriptor must be non-blocking or the last
    // read would wait.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}

bool FirstInterfaceAddress(uint8_t address[4]) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        // Interfaces may come without an address, so the pointer is tested before the family.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        const uint32_t host = ntohl(in->sin_addr.s_addr);
        if ((host >> 24) == 127) continue;
        address[0] = static_cast<uint8_t>(host >> 24);
        address[1] = static_cast<uint8_t>(host >> 16);
        address[2] = static_cast<uint8_t>(host >> 8);
        address[3] = static_cast<uint8_t>(host);
        found = true;
    }
    freeifaddrs(list);
    return found;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t UserId() { return static_cast<uint32_t>(getuid()); }

uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool SystemLogAnswers() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
    // Connecting a datagram socket succeeds only when a receiver is bound there, and sends
    // nothing.
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

int OpenAppend(const std::string& path, uint32_t* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) *error = static_cast<uint32_t>(errno);
    return fd;
}

bool WriteAll(int fd, const std::string& text) {
    // One write keeps an appended line in one piece. A short write counts as failure and is not
    // continued, though its part is in the file.
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Daemonize() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child > 0) {
        // The parent must drop its own write end, or the read below would not see end of file when
        // the child dies early.
        close(fds[1]);
        char ready = 0;
        const ssize_t n = read(fds[0], &ready, 1);
        _exit(n == 1 ? 0 : 1);
    }
    close(fds[0]);
    setsid();
    // From here relative paths resolve against the root, and the starting folder's file system is
    // not kept busy.
    if (chdir("/") != 0) {
    }
    ReadyPipe = fds[1];
    return true;
}

void ReportReady() {
    if (ReadyPipe < 0) return;
    // Until now the standard streams were the starter's, so start-up errors could still be seen
    // there.
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // With a standard stream closed at the start, devnull may itself be 0, 1 or 2 and must
        // then stay open.
        if (devnull > 2) close(devnull);
    }
    const char ready = 1;
    if (write(ReadyPipe, &ready, 1) != 1) {
    }
    close(ReadyPipe);
    ReadyPipe = -1;
}

}  // namespace oxqel::router::os
