// POSIX shared memory with a well-defined first process, through fcntl record locks on the
// shared-memory object itself; the kernel drops the locks of a process that dies.
#include "platform/shared_area.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxqel {
namespace {

// Lock bytes, far beyond the data; record locks may lie past the end of a file.
constexpr off_t kAttachLockByte = off_t(1) << 30;
constexpr off_t kHolderLockByte = kAttachLockByte + 1;
constexpr mode_t kAreaMode = 0660;

bool Lock(int fd, short type, off_t byte, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl);
    } while (rc != 0 && LastSystemError() == EINTR);
    return rc == 0;
}

struct Registry {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<SharedArea>> areas;
};

Registry& Areas() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

void LockRegistryBeforeFork() { Areas().mu.lock(); }
void UnlockRegistryInParent() { Areas().mu.unlock(); }
void RelockAreasInChild() {
    Registry& registry = Areas();
    for (auto& [name, weak] : registry.areas) {
        if (auto area = weak.lock()) area->RelockAfterFork();
    }
    registry.mu.unlock();
}

}  // namespace

std::string DataAreaName() {
    const char* env = std::getenv("OX_SHM_NAME");
    if (!env || !*env) return "/oxqel-data-area";
    return *env == '/' ? std::string(env) : "/" + std::string(env);
}

bool SharedArea::AttachShared(const std::string& name, size_t bytes) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kAreaMode);
    if (fd >= 0) {
        ::fchmod(fd, kAreaMode);  // the mode without the umask's say
    } else if (LastSystemError() == EEXIST) {
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) return false;

    bool ok = Lock(fd, F_WRLCK, kAttachLockByte, true);
    if (ok) {
        first_ = Lock(fd, F_WRLCK, kHolderLockByte, false);
        if (first_) {
            // Nobody holds the area: start again from zeros.
            ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
                 Lock(fd, F_RDLCK, kHolderLockByte, false);
        } else {
            struct stat st;
            ok = Lock(fd, F_RDLCK, kHolderLockByte, true) && ::fstat(fd, &st) == 0 &&
                 (static_cast<size_t>(st.st_size) >= bytes || ::ftruncate(fd, static_cast<off_t>(bytes)) == 0);
        }
        Lock(fd, F_UNLCK, kAttachLockByte, false);
    }
    void* data = ok ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        ::close(fd);
        first_ = false;
        return false;
    }
    fd_ = fd;
    data_ = data;
    size_ = bytes;
    return true;
}

std::shared_ptr<SharedArea> SharedArea::Attach(const std::string& name, size_t bytes) {
    static std::once_flag fork_handlers;
    std::call_once(fork_handlers, [] {
        pthread_atfork(LockRegistryBeforeFork, UnlockRegistryInParent, RelockAreasInChild);
    });

    Registry& registry = Areas();
    std::lock_guard<std::mutex> lock(registry.mu);
    auto it = registry.areas.find(name);
    if (it != registry.areas.end()) {
        if (auto area = it->second.lock(); area && area->size_ >= bytes) return area;
    }
    std::shared_ptr<SharedArea> area(new SharedArea);
    if (area->AttachShared(name, bytes)) {
        registry.areas[name] = area;
        return area;
    }
    // No shared memory here: the process still gets a zeroed area of its own.
    area->data_ = std::calloc(bytes, 1);
    area->size_ = area->data_ ? bytes : 0;
    return area;
}

SharedArea::~SharedArea() {
    if (fd_ >= 0) {
        ::munmap(data_, size_);
        ::close(fd_);  // drops this process's lock
    } else {
        std::free(data_);
    }
}

void SharedArea::RelockAfterFork() {
    if (fd_ >= 0) Lock(fd_, F_RDLCK, kHolderLockByte, true);
}

}  // namespace oxqel
