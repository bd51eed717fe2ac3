// The router's own system seam: Unix stream sockets, readiness polling, signals, the device
// folder, interface addresses. Everything the router and its tools ask of the system beyond the
// library's platform layer goes through here. Failures return false or -1 and leave the errno
// number in *error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link.h"

namespace oxqel::router::os {

// Creates the device folder (mode 0770) or checks an existing one: it must be a folder owned by
// this user; its mode is set to 0770, keeping a set-group-id bit (with which the socket takes
// the folder's group). On failure *why says what is wrong.
bool PrepareDeviceFolder(const std::string& folder, std::string* why);

// Whether a configuration store file given by name can be opened: it exists, is a file and may
// be read. On failure *why says what is wrong, naming the file.
bool StoreFileReadable(const std::string& path, std::string* why);

// Whether something accepts connections on the socket at path.
bool SocketAnswers(const std::string& path);

// A non-blocking listening socket bound at path, mode 0660, in the group of its folder where the
// system lets it; a stale socket file is replaced.
int Listen(const std::string& path, uint32_t* error);
// A non-blocking accepted connection with its peer's credentials, or -1 (EAGAIN: none waiting).
int Accept(int listener, PeerInfo* peer, uint32_t* error);
// A descriptor held in reserve (of /dev/null), or -1: at the descriptor limit, letting it go
// makes room to accept a waiting connection and close it.
int OpenSpareDescriptor();
// Raises this process's soft limit of open descriptors to its hard limit; returns the limit
// now in force.
uint64_t RaiseDescriptorLimit();
// Makes every large block (mailboxes and input buffers grown by a backlog) memory of its own,
// given back to the system as soon as it is freed, so that the daemon's size follows its
// backlog down again instead of keeping its largest one.
void ReturnLargeBlocksAtOnce();
// Gives the pages of freed memory back to the system.
void ReturnFreeMemory();
// A blocking connection to the socket at path, or -1.
int Connect(const std::string& path, uint32_t* error);
void Close(int fd);
void Unlink(const std::string& path);

// Non-blocking send and receive. Return the bytes moved, 0 for a closed peer on receive, or -1
// with *error (EAGAIN when nothing could be moved now).
long Send(int fd, const void* data, size_t size, uint32_t* error);
long Receive(int fd, void* data, size_t size, uint32_t* error);
// Sends every byte, waiting as needed, at most timeoutMs in all; false on failure or time-out.
bool SendAll(int fd, const void* data, size_t size, int timeoutMs);
// Waits until fd is readable (or closed); false on time-out.
bool WaitReadable(int fd, int timeoutMs);

// Readiness of many descriptors, each with a caller's pointer.
class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Readable while any descriptor it watches is ready, so one poller can watch another.
    int Fd() const { return fd_; }
    bool Add(int fd, void* tag, bool writable);
    // Watches fd for input (and hang-up) only when readable; closing and failure are always
    // reported, as readable.
    bool Modify(int fd, void* tag, bool readable, bool writable);
    void Remove(int fd);

    struct Ready {
        void* tag;
        bool readable;  // also set for a closed or failed descriptor
        bool writable;
    };
    // Fills up to max entries; returns their count, 0 on time-out, -1 on failure (EINTR too).
    int Wait(Ready* ready, int max, int timeoutMs);

private:
    int fd_;
};

// A descriptor that turns readable when SIGTERM or SIGINT arrives; the signals are blocked for
// the calling thread (call it before starting threads). -1 on failure.
int OpenTerminationSignals();
// Consumes the pending signal on that descriptor.
void DrainSignal(int fd);

// The first IPv4 address, other than loopback, of an interface that is up; false when none.
bool FirstInterfaceAddress(uint8_t address[4]);

uint32_t ProcessId();
uint32_t UserId();
uint64_t MonotonicMs();

// Whether the system log takes messages: something receives on its socket /dev/log.
bool SystemLogAnswers();
// A file opened for appending lines (created with mode 0640), or -1 with *error.
int OpenAppend(const std::string& path, uint32_t* error);
// Writes every byte at once or not at all, as far as the system lets; false on failure.
bool WriteAll(int fd, const std::string& text);

// Detaches from the terminal: returns in the daemon child; the parent waits until the child
// calls ReportReady (exit 0) or ends without (exit 1). Returns false when the fork failed.
bool Daemonize();
void ReportReady();

}  // namespace oxqel::router::os
