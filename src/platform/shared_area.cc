// POSIX shared memory with a well-defined first and last process, through fcntl record locks on
// the shared-memory object itself; the kernel drops the locks of a process that dies.
#include "platform/shared_area.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "oxqel/internal/system_error.h"

namespace oxqel {
namespace {

// Lock bytes, far beyond the data; record locks may lie past the end of a file.
constexpr off_t kAttachLockByte = off_t(1) << 30;
constexpr off_t kHolderLockByte = kAttachLockByte + 1;
constexpr mode_t kAreaMode = 0660;
// The object begins with a word of its own before the caller's bytes: the forks begun by a
// holder whose child has not taken its hold yet; no process removes the name while it is not 0.
constexpr size_t kHeaderBytes = 64;
// Attaching starts again when a leaving process removed the name meanwhile; a bound, so that
// a pathological churn of processes cannot hold a caller for ever.
constexpr int kAttachAttempts = 100;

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

std::atomic_ref<uint32_t> ForksBegun(void* mapping) {
    return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(mapping));
}

struct Registry {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<SharedArea>> areas;
};

Registry& Areas() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

void CountForksBeforeFork() {
    Registry& registry = Areas();
    registry.mu.lock();
    for (auto& [name, weak] : registry.areas) {
        if (auto area = weak.lock()) area->CountForkBegun();
    }
}
void UnlockRegistryInParent() { Areas().mu.unlock(); }
void HoldAreasInChild() {
    Registry& registry = Areas();
    for (auto& [name, weak] : registry.areas) {
        if (auto area = weak.lock()) area->HoldInForkedChild();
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
    const size_t total = kHeaderBytes + bytes;
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kAreaMode);
        if (fd >= 0) {
            ::fchmod(fd, kAreaMode);  // the mode without the umask's say
        } else if (LastSystemError() == EEXIST) {
            fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && LastSystemError() == ENOENT) continue;  // removed between the two opens
        }
        if (fd < 0) return false;

        struct stat st;
        bool ok = Lock(fd, F_WRLCK, kAttachLockByte, true) && ::fstat(fd, &st) == 0;
        if (ok && st.st_nlink == 0) {
            // A process that left removed the name before this one held the attach lock:
            // this object is nobody's any more.
            ::close(fd);
            continue;
        }
        if (ok) {
            first_ = Lock(fd, F_WRLCK, kHolderLockByte, false);
            if (first_) {
                // Nobody holds the area: start again from zeros.
                ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(total)) == 0 &&
                     Lock(fd, F_RDLCK, kHolderLockByte, false);
            } else {
                ok = Lock(fd, F_RDLCK, kHolderLockByte, true) &&
                     (static_cast<size_t>(st.st_size) >= total ||
                      ::ftruncate(fd, static_cast<off_t>(total)) == 0);
            }
            Lock(fd, F_UNLCK, kAttachLockByte, false);
        }
        void* mapping =
            ok ? ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (mapping == MAP_FAILED) {
            ::close(fd);
            first_ = false;
            return false;
        }
        name_ = name;
        fd_ = fd;
        mapping_ = mapping;
        mapped_ = total;
        data_ = static_cast<uint8_t*>(mapping) + kHeaderBytes;
        size_ = bytes;
        shared_ = true;
        return true;
    }
    return false;
}

std::shared_ptr<SharedArea> SharedArea::Attach(const std::string& name, size_t bytes) {
    static std::once_flag fork_handlers;
    std::call_once(fork_handlers, [] {
        pthread_atfork(CountForksBeforeFork, UnlockRegistryInParent, HoldAreasInChild);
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
    if (shared_) {
        Leave();
        ::munmap(mapping_, mapped_);
    } else {
        std::free(data_);
    }
}

void SharedArea::Leave() {
    if (fd_ < 0) return;
    // Under the attach lock no other process is between opening the object and holding it; a
    // holder lock this process can make exclusive means that no other process holds it.
    if (Lock(fd_, F_WRLCK, kAttachLockByte, true) && Lock(fd_, F_WRLCK, kHolderLockByte, false) &&
        ForksBegun(mapping_).load() == 0) {
        ::shm_unlink(name_.c_str());
    }
    ::close(fd_);  // drops this process's locks
    fd_ = -1;
}

// A fork that fails leaves the count up: the name then stays, as a killed process leaves it.
void SharedArea::CountForkBegun() {
    if (fd_ >= 0) ForksBegun(mapping_).fetch_add(1);
}

void SharedArea::HoldInForkedChild() {
    if (fd_ < 0) return;
    Lock(fd_, F_RDLCK, kHolderLockByte, true);
    ForksBegun(mapping_).fetch_sub(1);
}

}  // namespace oxqel
