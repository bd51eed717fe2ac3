// Internal: the user-mode port's own work behind its calls: the receive thread (reading a
// connection in place or into a buffer of its own, and handing each read to RovReceive), the
// checks and the failure of a write, and starting, waking and stopping the thread. A friend of
// CRovR3Port; the lock order is in router/receive_thread.h.
#pragma once

#include <oxqel/router.h>

#include <cstddef>
#include <cstdint>

namespace oxqel {

struct R3PortCalls {
    // The receive thread's body. The thread's control block and receive connection come as
    // arguments: both outlive the thread, while the port's own fields may change under it.
    static void ReceiveLoop(CRovR3Port& port, RovThreadCtl* ctl, CDrvControl* drv);
    // Reads a connection that hands messages over in place; false when drv is not such a one.
    static bool ReceiveInPlace(CRovR3Port& port, RovThreadCtl& ctl, CDrvControl* drv);
    // Reads any other connection into the thread's own buffer.
    static void ReceiveCopied(CRovR3Port& port, RovThreadCtl& ctl, CDrvControl* drv);
    // Acts on one read result; false when the thread stops reading its connection.
    static bool HandleRead(CRovR3Port& port, RovThreadCtl& ctl, uint8_t* data, uint32_t n);
    // Whether the caller runs on the port's receive thread.
    static bool OnReceiveThread(const CRovR3Port& port);
    // The checks before every write; false with lastError set when none may be made.
    static bool MaySend(CRovR3Port& port);
    // Records a failed write.
    static void WriteFailed(CRovR3Port& port, uint32_t error);
    // Writes the frames of a flushed queue.
    static int WriteQueued(CRovR3Port& port, const uint8_t* frames, size_t size);
    // Hands one read result to RovReceive: a message, or a status as a notification.
    static void Deliver(CRovR3Port& port, RovCmd* cmd, uint32_t n);
    // Closes the connections; one the receive thread still reads closes when it is done.
    static void ReleaseConnections(CRovR3Port& port);
    static void StartReceiveThread(CRovR3Port& port);
    static void WakeReceiveThread(CRovR3Port& port);
    static void StopReceiveThread(CRovR3Port& port);
    // Stops the thread and waits for its end; false on the receive thread itself.
    static bool AwaitReceiveThread(CRovR3Port& port);
};

}  // namespace oxqel
