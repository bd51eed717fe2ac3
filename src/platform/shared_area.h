// Memory shared by every process that attaches it under the same name (POSIX shared memory).
//
// The first process is well defined: every process that holds an area keeps a shared lock on
// it until it detaches or exits, and an attaching process that finds no such lock (under an
// attach lock that orders attaching processes) is the first, and clears the area. So the area
// is all zeros whenever no process held it before, even after a process was killed.
//
// The last process to leave cleanly (Leave, at its exit or when its attachment goes) removes
// the name, under the same attach lock: an attaching process that opened the object just
// before finds it without a name once it holds the lock, and starts again with a new one. A
// killed process cannot remove the name; the next attach clears the object and takes it on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace oxqel {

class SharedArea {
public:
    // Attaches the area of the given name (a POSIX shared-memory name, "/name") with at least
    // bytes bytes; one attachment per name and process, shared by every caller. When shared
    // memory is unavailable the area is private to the process (is_shared() false).
    static std::shared_ptr<SharedArea> Attach(const std::string& name, size_t bytes);

    // Leaves, then unmaps.
    ~SharedArea();
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;

    void* data() const { return data_; }
    size_t size() const { return size_; }
    bool is_shared() const { return shared_; }
    // True when this process found no other holder and cleared the area.
    bool was_first() const { return first_; }

    // Gives up this process's hold; the memory stays mapped for the process's last uses. When
    // no other process holds the area, its name is removed, so that nothing is left behind.
    void Leave();

    // Around fork: the child takes a hold of its own before the parent may leave (the child
    // inherits the mapping but not the lock).
    void CountForkBegun();
    void HoldInForkedChild();

private:
    SharedArea() = default;
    bool AttachShared(const std::string& name, size_t bytes);

    std::string name_;
    int fd_ = -1;  // while this process holds the area
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool shared_ = false;
    bool first_ = false;
};

// The name of the library's data area: OX_SHM_NAME when set (a leading '/' is added when it
// lacks one), else "/oxqel-data-area".
std::string DataAreaName();

}  // namespace oxqel
