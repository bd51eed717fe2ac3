// The receive thread of a user-mode port (CRovR3Port): its control block, and which of the
// port's receive connections the thread reads as the port connects, lets go and connects again.
//
// Lock order, outermost first; none is taken while a later one is held:
//   1. RovThreadCtl::lock     the test and clearing of `connected`, one step with the release of
//                             the connections
//   2. the reconnection list's lock (router/reconnect.cc), taken under 1 to ask for a
//      reconnection
//   3. SendQueue's lock       a queue's write, which takes 4
//   4. RovThreadCtl::inUse    shared by every send and by a caller borrowing the receive
//                             connection (router/own_answer.h), exclusive while a connection is
//                             closed
//   5. ReceiveThread's lock   which connection the thread reads
//   6. the device's locks (router/device_handle.h)
// A caller that has borrowed the receive connection holds none of these while it runs the port's
// handlers on the answer it took: closing the connection waits until it gives it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/event.h"
#include "platform/thread.h"
#include "router/send_queue.h"

class CDrvControl;

namespace oxqel {

class DeviceHandle;

// The router device of a receive connection that hands messages over in place (the socket
// driver), or null for any other driver.
DeviceHandle* InPlaceDevice(CDrvControl* drv);

// Which receive connection the thread reads. A connection the port lets go while the thread
// reads it may still hold the message the thread is delivering, so it closes when the thread is
// done with it; a handler that connects the port again hands the new connection over to the
// thread, which reads it once the handler has returned.
class ReceiveThread {
public:
    enum class State {
        kNone,        // no thread reads
        kReading,     // the thread reads the port's receive connection
        kRetired,     // it reads a connection the port has let go
        kHandedOver,  // as kRetired, and reads the port's new connection next
        kOrphaned,    // as kRetired, and the port is gone: the thread ends without touching it
    };

    // A thread starts reading drv.
    void Started(CDrvControl* drv);
    // The port lets drv go: true when the thread reads it and takes it over (it closes when the
    // thread is done with it); false when the caller closes it. A connection handed over and
    // not yet read is dropped here too (false).
    [[nodiscard]] bool Release(CDrvControl* drv);
    // A handler on the thread (or standing in for it) connected drv: the thread reads it next.
    void HandOver(CDrvControl* drv);
    // The port is gone while its thread runs: the thread owns the control block now.
    void Orphan();
    // The thread's check after each message: whether it goes on reading the same connection.
    bool KeepReading() const;
    // The thread is done with its connection: the one it reads next, or null when it ends;
    // *retired receives a connection the thread took over, to be closed now.
    CDrvControl* Next(CDrvControl** retired);
    bool Running() const;
    bool Orphaned() const;
    // The connection a running thread reads, or null.
    CDrvControl* Reading() const;

private:
    mutable std::mutex lock_;
    State state_ = State::kNone;  // guarded by lock_, as are the two below
    CDrvControl* reading_ = nullptr;
    CDrvControl* next_ = nullptr;  // kHandedOver only
};

}  // namespace oxqel

// The receive thread's control block, one per port.
struct RovThreadCtl {
    std::unique_ptr<oxqel::Event> readEvent;  // the copying reader's completed reads
    std::unique_ptr<oxqel::Event> stopEvent;  // stops the copying reader
    std::unique_ptr<oxqel::Thread> thread;
    std::mutex lock;
    std::shared_mutex inUse;
    oxqel::ReceiveThread receive;
    oxqel::SendQueue queue;
    // The low-latency mode's spin time: the process's setting, read at each connect, unless the
    // port was given one of its own (ownSpinUs not negative).
    std::atomic<uint32_t> processSpinUs{0};
    std::atomic<int64_t> ownSpinUs{-1};
    // Automatic reconnection (router/reconnect.h): whether it is on, what the last registration
    // asked for, and the owner's renewal. Set before the port is waiting or by the
    // reconnection thread.
    std::atomic<bool> reconnect{false};
    uint16_t wantedPort = 0;  // the number asked for, 0 for any free one
    uint32_t portArg = 80;
    // The receive thread of a port registered again tells the router's state first, as the
    // router tells a change.
    std::atomic<bool> announce{false};
    // A write found the router's end of the sending connection closed; cleared when the port
    // connects again.
    std::atomic<bool> sendLost{false};
    std::function<bool()> renew;
    std::function<void()> cancelRenew;
};
